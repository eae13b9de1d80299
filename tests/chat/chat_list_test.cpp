// The conversation list in headless frames: following the end, the jump
// button, keeping the view while scrolled up, laying out only what is seen;
// the copy button and the work-item card's click area.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ui/chat/chat_list.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/ui_test_util.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

class ChatList : public testing::AppFixture {
 protected:
  void SetUp() override {
    Make();
    SetClipboard(&clip_);
    thread_.ServerID = "srv";
    thread_.Data = Json{{"id", "th"}};
    app_->selected = thread_.Key();
    history_.Loaded = true;
    for (int i = 0; i < 40; ++i) AddTurn(i);
  }
  void TearDown() override { SetClipboard(nullptr); }

  void AddTurn(int i) {
    const std::string n = std::to_string(i);
    Json t = {{"id", "t" + n}, {"status", "completed"}};
    t["items"] = Json::array(
        {{{"type", "userMessage"}, {"id", "u" + n}, {"content", Json::array({{{"type", "text"}, {"text", "вопрос " + n}}})}},
         {{"type", "agentMessage"}, {"id", "a" + n}, {"text", "ответ " + n}}});
    history_.Turns.push_back(std::move(t));
  }

  // One frame of the list in an 800 x 600 box; its areas serve the next.
  void Frame(std::vector<PointerEvent> events = {}) {
    h_.NextFrame(std::move(events));
    h_.requests = {};
    Ctx ctx = h_.Make(kBox);
    ctx.cs = Constraints::Exact(kBox);
    ctx.now = clock_.Now();
    std::shared_lock lock(core_->Mu);
    messages(*app_, ctx, thread_, &history_);
    areas_ = h_.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  }
  const Area* AreaOf(const void* tag) const {
    for (const Area& a : areas_) {
      if (a.tag == tag) return &a;
    }
    return nullptr;
  }
  static PointerEvent Wheel(float notches) {
    PointerEvent e;
    e.kind = PointerEvent::kScroll;
    e.pos = {400, 300};
    e.scroll_y = notches;
    return e;
  }
  static PointerEvent Move(Point p) {
    PointerEvent e;
    e.kind = PointerEvent::kMove;
    e.pos = p;
    return e;
  }
  static std::vector<PointerEvent> ClickAt(Point p) { return {testing::Press(p), testing::Release(p)}; }
  static Point Centre(const Area& a) { return {(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2}; }
  ChatView& V() { return chatView(*app_); }

  static constexpr Size kBox{800, 600};
  KitHarness h_;
  MemoryClipboard clip_;
  core::Thread thread_;
  core::History history_;
  std::vector<Area> areas_;
};

TEST_F(ChatList, FollowsTheEndAndLaysOutOnlyWhatIsSeen) {
  Frame();
  EXPECT_TRUE(V().list.followEnd);
  EXPECT_EQ(AreaOf(&V().jumpLatestBtn), nullptr);
  // 80 rows; a few fill the box.
  EXPECT_GT(V().list.laidOut, 0u);
  EXPECT_LT(V().list.laidOut, 30u);
  // A new answer at the end stays in view: the last row is laid out.
  AddTurn(40);
  Frame();
  EXPECT_TRUE(V().list.heights.contains("agent|t40|a40||"));
}

// The scroll bar follows every change of the rows, and a frame updates its
// sums only for the rows that changed, however many there are.
TEST_F(ChatList, TheScrollBarUpdatesOnlyTheRowsThatChanged) {
  for (int i = 40; i < 400; ++i) AddTurn(i);
  app_->ownMessage.allHistory = true;  // every turn: 800 rows
  Frame();
  ASSERT_EQ(V().list.summed, 800u);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<PointerEvent> events;
    size_t most;  // rows the frame may update
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, {}, 0},
      {"a turn appended", [&] { AddTurn(400); }, {}, 2},
      {"the last answer grew",
       [&] { history_.Turns.back()["items"][1]["text"] = "ответ\n\nещё строка\n\nи ещё одна"; }, {}, 2},
      {"scrolled up", [] {}, {Wheel(3)}, 12},
      {"scrolled far up", [] {}, {Wheel(20)}, 80},
      {"a turn appended while scrolled up", [&] { AddTurn(401); }, {}, 2},
      {"back at the end", [] {}, {Wheel(-100)}, 80},
  };
  auto barRect = [&] {
    const Area* bar = AreaOf(&V().list.barTag);
    return bar != nullptr ? std::make_tuple(bar->rect.x0, bar->rect.y0, bar->rect.x1, bar->rect.y1)
                          : std::make_tuple(0.f, 0.f, 0.f, 0.f);
  };
  for (const Case& c : cases) {
    c.change();
    Frame(c.events);
    EXPECT_LE(V().list.summed, c.most) << c.name;
    const auto kept = barRect();
    EXPECT_NE(std::get<3>(kept), 0.f) << c.name;
    // The same frame with the sums made afresh.
    V().list.sumsIDs = 0;
    Frame();
    EXPECT_EQ(kept, barRect()) << c.name;
  }
}

TEST_F(ChatList, JumpButtonShowsOnScrollAndBringsBackTheEnd) {
  Frame();
  bool cancelled = false;
  app_->ownMessage.cancel = [&] { cancelled = true; };
  app_->ownMessage.pending = std::make_shared<Chan<OwnMessageResult>>(1);
  Frame({Wheel(3)});
  EXPECT_FALSE(V().list.followEnd);
  EXPECT_FALSE(app_->chatList.followEnd);
  EXPECT_TRUE(h_.requests.now) << "the button shows without waiting for input";
  const Area* jump = AreaOf(&V().jumpLatestBtn);
  ASSERT_NE(jump, nullptr);
  EXPECT_LT(jump->rect.y1, float(kBox.h));

  // Rows that arrive while scrolled up leave the view where it is.
  const std::string first = V().list.firstID;
  ASSERT_FALSE(first.empty());
  AddTurn(40);
  Frame();
  EXPECT_EQ(V().list.firstID, first);
  EXPECT_FALSE(V().list.followEnd);

  Frame(ClickAt(Centre(*AreaOf(&V().jumpLatestBtn))));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(app_->ownMessage.pending);
  EXPECT_FALSE(app_->ownMessage.cancel);
  Frame();
  EXPECT_TRUE(V().list.followEnd);
  EXPECT_TRUE(app_->chatList.followEnd);
  EXPECT_EQ(AreaOf(&V().jumpLatestBtn), nullptr);
}

TEST_F(ChatList, ScrollingBackDownToTheEndFollowsAgain) {
  Frame();
  Frame({Wheel(2)});
  ASSERT_FALSE(V().list.followEnd);
  Frame({Wheel(-10)});
  EXPECT_TRUE(V().list.followEnd);
  EXPECT_TRUE(h_.requests.now);
  // Others send the list back through App::chatList.
  Frame({Wheel(2)});
  ASSERT_FALSE(V().list.followEnd);
  app_->chatList.followEnd = true;
  Frame();
  EXPECT_TRUE(V().list.followEnd);
}

TEST_F(ChatList, DraggingTheScrollIndicatorScrolls) {
  Frame();
  const Area* bar = AreaOf(&V().list.barTag);
  ASSERT_NE(bar, nullptr);
  const Point at = Centre(*bar);
  EXPECT_GT(at.y, 300) << "at the end, the indicator stands at the bottom";
  Frame({testing::Press(at), Move({at.x, at.y - 200})});
  EXPECT_FALSE(V().list.followEnd);
  Frame({Move({at.x, at.y + 400}), testing::Release({at.x, at.y + 400})});
  EXPECT_TRUE(V().list.followEnd);
  EXPECT_FALSE(V().list.dragging);
}

TEST_F(ChatList, AShortConversationNeverLeavesTheEnd) {
  history_.Turns.resize(1);
  Frame();
  Frame({Wheel(5)});
  EXPECT_TRUE(V().list.followEnd);
  EXPECT_EQ(AreaOf(&V().jumpLatestBtn), nullptr);
}

TEST_F(ChatList, CopyButtonCopiesAndShowsItForTwoSeconds) {
  const std::string key = "k|user|1";
  const std::string text = "  текст с пробелами \n";
  auto frame = [&](std::vector<PointerEvent> events = {}) {
    h_.NextFrame(std::move(events));
    h_.requests = {};
    Ctx ctx = h_.Make({400, 100});
    ctx.now = clock_.Now();
    const Dims d = copyMessageButton(*app_, ctx, key, text);
    areas_ = h_.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
    return d;
  };
  frame();
  messageCopyButton& b = *V().messageCopyButtons.at(key);
  frame(ClickAt({14, 14}));
  EXPECT_EQ(clip_.clipboard.data, text);
  EXPECT_EQ(clip_.clipboard.type, "application/text");
  EXPECT_EQ(b.copiedUntil, clock_.Now() + std::chrono::seconds(2));
  // The pointer leaves; the button asks for the frame that ends the copied state.
  frame({Move({300, 90})});
  clock_.Advance(std::chrono::milliseconds(1500));
  frame();
  ASSERT_TRUE(h_.requests.at.has_value());
  EXPECT_EQ(*h_.requests.at, b.copiedUntil);
  // A second press restarts the two seconds.
  clock_.Advance(std::chrono::milliseconds(400));
  frame(ClickAt({14, 14}));
  EXPECT_EQ(clip_.writes, 2);
  EXPECT_EQ(b.copiedUntil, clock_.Now() + std::chrono::seconds(2));
  frame({Move({300, 90})});
  clock_.Advance(std::chrono::milliseconds(1000));
  frame();
  EXPECT_EQ(*h_.requests.at, b.copiedUntil);
  clock_.Advance(std::chrono::milliseconds(1000));
  frame();
  EXPECT_FALSE(h_.requests.at.has_value()) << "idle again, nothing more to redraw";

  // Blank text: no button and no state.
  h_.NextFrame();
  Ctx ctx = h_.Make({400, 100});
  EXPECT_EQ(copyMessageButton(*app_, ctx, "k|agent|2", " \n\t").size.w, 0);
  EXPECT_FALSE(V().messageCopyButtons.contains("k|agent|2"));
}

// An answer of megabytes lays out its start and its end, at line breaks,
// over a note; its copy button copies all of it. (That the end shows is
// checked through the link with a streamed answer.)
TEST_F(ChatList, AHugeAnswerShowsItsStartAndEndAndCopiesWhole) {
  std::string text;
  for (int i = 0; text.size() < 3 * kShownAnswerBytes; ++i) text += "строка " + std::to_string(i) + "\n";
  text += "последняя";
  history_.Turns.push_back(Json{{"id", "tx"},
                                {"status", "completed"},
                                {"items", Json::array({{{"type", "agentMessage"}, {"id", "big"}, {"text", text}}})}});
  Frame();
  Frame();
  std::vector<PlacedText> runs;
  h_.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);
  std::string drawn;
  for (const PlacedText& r : runs) drawn += r.text + "\n";
  const std::string key = app_->selected + "|agent|big";
  ASSERT_TRUE(V().agentTexts.contains(key));
  const agentText& t = V().agentTexts.at(key);
  EXPECT_NE(drawn.find("Показаны начало и конец ответа: " + std::to_string(t.shown >> 10) + " КБ из " +
                       std::to_string(text.size() >> 10) + " КБ"),
            std::string::npos)
      << drawn.substr(drawn.size() > 300 ? drawn.size() - 300 : 0);
  // The end's cut stands on a step: up to a step less than the bound.
  EXPECT_LE(t.shown, kShownAnswerBytes);
  EXPECT_GT(t.shown, kShownAnswerBytes - kShownTailStep - 64);
  ASSERT_TRUE(V().messageCopyButtons.contains(key));
  const Area* copy = AreaOf(&V().messageCopyButtons.at(key)->click);
  ASSERT_NE(copy, nullptr);
  Frame(ClickAt(Centre(*copy)));
  EXPECT_EQ(clip_.clipboard.data, text);
}

// An answer that is a long table of rows of mixed heights, scrolled up a
// notch a frame from its end: the rows coming in from above are measured at
// heights other than those reckoned for them, yet the rows in view move by
// the notch alone.
TEST_F(ChatList, ScrolledUpThroughALongTableTheRowsInViewMoveByTheNotchAlone) {
  std::string text = "| Ряд | Текст |\n|---|---|";
  const std::string words = "слово ещё одно слово и длинноеслово для переноса строк в ячейке таблицы ответа";
  for (int r = 0; r < 600; ++r) {
    text += "\n| r" + std::to_string(r) + " | " + (r % 5 == 2 ? words + " " + words + " " + words : "ok") + " |";
  }
  history_.Turns.back()["items"][1]["text"] = text;
  WireMarkdown(*app_);
  for (int frames = 0; frames == 0 || h_.requests.now; ++frames) {
    ASSERT_LT(frames, 20);
    Frame();
  }
  // The rows drawn: the y of the line whose cells read "r" and a number, by row.
  const auto drawn = [&] {
    std::vector<PlacedText> runs;
    h_.ops.Replay(nullptr, Rect{0, 0, float(kBox.w), float(kBox.h)}, &runs);
    std::map<float, std::map<float, std::string>> lines;
    for (const PlacedText& t : runs) lines[t.at.y][t.at.x] += t.text;
    std::map<int, float> rows;
    for (const auto& [y, line] : lines) {
      std::string s;
      for (const auto& [x, part] : line) s += part;
      if (s.size() > 1 && s[0] == 'r' && std::isdigit(static_cast<unsigned char>(s[1]))) rows[std::stoi(s.substr(1))] = y;
    }
    return rows;
  };
  std::map<int, float> last = drawn();
  ASSERT_FALSE(last.empty());
  std::set<float> moves;
  for (int notch = 0; notch < 40; ++notch) {
    Frame({Wheel(1)});
    const std::map<int, float> now = drawn();
    ASSERT_FALSE(now.empty());
    for (const auto& [r, y] : now) {
      if (last.contains(r)) moves.insert(y - last.at(r));
    }
    last = now;
  }
  EXPECT_FALSE(V().list.followEnd);
  ASSERT_FALSE(moves.empty());
  EXPECT_GT(*moves.begin(), 0.f);
  EXPECT_NEAR(*moves.begin(), *moves.rbegin(), 0.01f) << "rows in view jumped";
}

// A turn's error of a megabyte shows a few lines; its copy button copies it whole.
TEST_F(ChatList, AHugeTurnErrorShowsAFewLinesAndCopiesWhole) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "строка " + std::to_string(i) + "\n";
  text += "последняя";
  history_.Turns.push_back(Json{{"id", "tx"}, {"status", "failed"}, {"error", {{"message", text}}}, {"items", Json::array()}});
  Frame();
  Frame();
  std::vector<PlacedText> runs;
  h_.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);
  int lines = 0;
  for (const PlacedText& r : runs) lines += r.text.find("строка") != std::string::npos;
  EXPECT_GE(lines, 2);
  EXPECT_LE(lines, 6);
  const std::string key = app_->selected + "|error|tx";
  ASSERT_TRUE(V().messageCopyButtons.contains(key));
  const Area* copy = AreaOf(&V().messageCopyButtons.at(key)->click);
  ASSERT_NE(copy, nullptr);
  Frame(ClickAt(Centre(*copy)));
  EXPECT_EQ(clip_.clipboard.data, "Ошибка выполнения: " + text);
}

TEST_F(ChatList, AHugeAnswerIsCutNearItsHalvesWhateverItsBreaks) {
  // Words with no line break but the one before the last words; one word
  // with none at all; a code block open past a closed one. Each shows about
  // half of the bound from the start and up to half from the end, the code
  // block's end after its opening line.
  std::string words;
  while (words.size() < 3 * kShownAnswerBytes) words += "слово ";
  words += "\n\nпоследние слова";
  const std::string word(3 * kShownAnswerBytes, 'w');
  std::string code = "```\nначало\n```\n\n~~~py\n";
  while (code.size() < 3 * kShownAnswerBytes) code += "x = f(x)  # шаг\n  ```\n";
  const std::pair<const std::string*, std::string> texts[] = {{&words, ""}, {&word, ""}, {&code, "~~~py\n"}};
  for (const auto& [text, fence] : texts) {
    SCOPED_TRACE(text->substr(0, 8));
    history_.Turns.clear();
    history_.Turns.push_back(Json{{"id", "tx"},
                                  {"status", "completed"},
                                  {"items", Json::array({{{"type", "agentMessage"}, {"id", "big"}, {"text", *text}}})}});
    Frame();
    const agentText& t = V().agentTexts.at(app_->selected + "|agent|big");
    EXPECT_LE(t.shown, kShownAnswerBytes);
    EXPECT_GE(t.shown, kShownAnswerBytes - kShownTailStep - 2 * kShownCutSlack);
    ASSERT_EQ(t.parts.size(), 3u);
    EXPECT_TRUE(text->starts_with(t.parts[0].Text));
    EXPECT_TRUE(t.parts[2].Text.starts_with(fence));
    EXPECT_TRUE(text->ends_with(t.parts[2].Text.substr(fence.size())));
  }
}

// A huge answer streamed on: the end shown keeps its start and only grows
// between steps of its cut, so it is laid out as a growing text; at a step
// it moves forward, within the bound. It is code: the end shows after the
// opening line of the fenced code block it starts in, as the text read
// afresh up to there has it.
TEST_F(ChatList, AHugeAnswerStreamedOnGrowsTheEndItShows) {
  std::string text = "```\n";
  for (int i = 0; text.size() < 2 * kShownAnswerBytes; ++i) {
    text += "строка " + std::to_string(i) + "\n";
    if (i == 9800) text += "```\n\n~~~py\n";
  }
  history_.Turns.push_back(Json{{"id", "tx"},
                                {"status", "inProgress"},
                                {"items", Json::array({{{"type", "agentMessage"}, {"id", "big"}, {"text", text}}})}});
  Frame();
  const std::string key = app_->selected + "|agent|big";
  std::string end = V().agentTexts.at(key).parts.at(2).Text.substr(V().agentTexts.at(key).fence.size());
  size_t endAt = text.size() - end.size(), grew = 0, moved = 0;
  std::set<std::string> fences;
  for (int i = 0; i < 4 * int(kShownTailStep / 1000); ++i) {
    for (int k = 0; k < 40; ++k) text += "дельта " + std::to_string(i) + "\n";
    history_.Turns.back()["items"][0]["text"] = text;
    Frame();
    const agentText& t = V().agentTexts.at(key);
    ASSERT_EQ(t.parts.size(), 3u);
    ASSERT_TRUE(t.parts[2].Text.starts_with(t.fence));
    const std::string now = t.parts[2].Text.substr(t.fence.size());
    EXPECT_TRUE(text.ends_with(now));
    size_t read = 0;
    EXPECT_EQ(t.fence, markdownOpenFence(std::string_view(text).substr(0, text.size() - now.size()), {}, read));
    fences.insert(t.fence);
    EXPECT_LE(t.shown, kShownAnswerBytes);
    EXPECT_GE(now.size(), kShownAnswerBytes / 2 - kShownTailStep - kShownCutSlack);
    if (now.starts_with(end)) {
      ++grew;
    } else {
      ++moved;
      EXPECT_GE(text.size() - now.size(), endAt + kShownTailStep - kShownCutSlack);
    }
    end = now;
    endAt = text.size() - now.size();
  }
  EXPECT_GE(moved, 2u);
  EXPECT_GT(grew, 10 * moved);
  EXPECT_EQ(fences, (std::set<std::string>{"```\n", "~~~py\n"}));
}

TEST_F(ChatList, WorkItemCardTakesClicksOnlyWithDetails) {
  const Json sleep = {{"type", "sleep"}, {"id", "s1"}, {"durationMs", 1000}};
  const Json plan = {{"type", "plan"}, {"id", "p1"}, {"text", "шаг"}};
  auto draw = [&](const Json& item, std::vector<PointerEvent> events = {}) {
    h_.NextFrame(std::move(events));
    Ctx ctx = h_.Make({700, 400});
    ctx.now = clock_.Now();
    chatRow row;
    row.kind = "tool";
    row.item = &item;
    toolCardBody(*app_, ctx, row);
    areas_ = h_.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  };
  draw(sleep);
  EXPECT_EQ(AreaOf(&V().toolToggles["s1"]), nullptr);
  draw(plan);
  const Area* a = AreaOf(&V().toolToggles["p1"]);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cursor, Cursor::kDefault);
  draw(plan, ClickAt(Centre(*a)));
  EXPECT_TRUE(V().toolOpen["p1"]);
}

TEST_F(ChatList, MessageFooters) {
  int images = 0;
  V().hooks.userImages = [&](Ctx&, const chatRow&) {
    ++images;
    return Dims{};
  };
  const Json turn = {{"id", "t"}, {"status", "completed"}, {"startedAt", 1766000000}};
  const Json earlier = {{"type", "agentMessage"}, {"id", "a1"}, {"text", "сначала"}};
  const Json answer = {{"type", "agentMessage"}, {"id", "a2"}, {"text", "итог"}};
  const Json picture = {{"type", "userMessage"}, {"id", "u1"}, {"content", Json::array({{{"type", "image"}}})}};
  h_.NextFrame();
  Ctx ctx = h_.Make({700, 400});
  std::shared_lock lock(core_->Mu);
  chatRow a;
  a.kind = "agent";
  a.turn = &turn;
  a.item = &earlier;
  chatRowView(*app_, ctx, a);
  a.item = &answer;
  a.answer = true;
  chatRowView(*app_, ctx, a);
  // Only the answer reads aloud, under the dialogue key, "|" and the item id.
  const auto& speak = voiceUi(*app_).read.buttons;
  ASSERT_EQ(speak.size(), 1u);
  EXPECT_EQ(speak.begin()->first, app_->selected + "|a2");
  EXPECT_TRUE(V().messageCopyButtons.contains(app_->selected + "|agent|a1"));

  // A user message with only an image: the images, no copy button.
  chatRow u;
  u.kind = "user";
  u.turn = &turn;
  u.item = &picture;
  EXPECT_GT(chatRowView(*app_, ctx, u).size.h, 12);
  EXPECT_EQ(images, 1);
  EXPECT_FALSE(V().messageCopyButtons.contains(app_->selected + "|user|u1"));
}

TEST_F(ChatList, RowFrameInsetsAndUnknownKinds) {
  h_.NextFrame();
  Ctx ctx = h_.Make({700, 400});
  chatRow bogus;
  bogus.kind = "bogus";
  EXPECT_EQ(chatRowView(*app_, ctx, bogus).size.h, 12) << "only the 6 dp insets above and below";
  chatRow error;
  error.kind = "error";
  error.text = "Ошибка выполнения: boom";
  EXPECT_GT(chatRowView(*app_, ctx, error).size.h, 12);
  chatRow info;
  info.kind = "info";
  info.text = "Контекст сжат";
  const Dims d = chatRowView(*app_, ctx, info);
  EXPECT_EQ(d.size.w, 700) << "the divider spans the row";
}

}  // namespace
}  // namespace nolt::ui

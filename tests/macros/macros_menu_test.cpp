// The slash menu through the real composer: rows, keys, refusals and the
// dismissed state; the fork step choices and the MCP texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_send.h"
#include "ui/macros/macros_ui.h"

namespace nolt::ui {
namespace {

// Drives the slash menu by feeding text and key events to a real app and then reading the menu's
// state and the areas it drew. The fixture opens one dialogue so that typing reaches its composer.
// Type and Key run a frame with the event, and most tests run one more before checking the result.
// State guarded by the app's or the core's mutex is touched in short blocks that release it before
// the next frame. The last two tests call the fork and MCP helpers without an app.
class SlashMenuTest : public testing::ChatFixture {
 protected:
  // The menu is wired before the dialogue opens, and the closing frame draws the composer before
  // the first event is sent.
  void SetUp() override {
    ChatFixture::SetUp();
    WireMacros(*app_);
    AddServer("s1", true);
    key_ = AddThread("s1", "a", "Первый");
    app_->openThread(key_);
    Frame();
  }
  // Text is inserted at the caret, not put in place of what is there: "/" followed by "re" leaves
  // "/re" in the composer.
  void Type(const std::string& text) { app_->RunFrame(Size{1120, 740}, 1, {}, {}, {TextEvent{text}}); }
  // Sends press and release in one frame. The parameter type is qualified because inside the class
  // the plain name Key means this method.
  void Key(nolt::ui::Key k) { Frame({}, {KeyEvent{k, true, 0}, KeyEvent{k, false, 0}}); }
  // The second frame lets the effects of the key settle before a test looks at them.
  void Enter() {
    Key(Key::kReturn);
    Frame();
  }
  // Marks Claude's rows, since the reference list can hold two rows called "/compact".
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& r : app_->slash.rows) out.push_back(r.Name + (r.Provider == "Claude" ? " (Claude)" : ""));
    return out;
  }
  // at() throws when the selection is out of range, so a bad index fails the test instead of
  // reading past the rows.
  std::string Selected() { return app_->slash.rows.at(app_->slash.selected).Name; }
  // Locks app_->mu itself, so it must not be called while the caller holds that mutex.
  std::string SendErr() {
    std::lock_guard lock(app_->mu);
    return app_->sendErr;
  }

  std::string key_;
};

TEST_F(SlashMenuTest, FiltersAndWrapsTheSelection) {
  Type("/");
  Frame();
  ASSERT_TRUE(app_->slash.open);
  EXPECT_EQ(Names(), (std::vector<std::string>{"/compact", "/review", "/model", "/reasoning", "/status", "/skills",
                                               "/fork", "/goal", "/mcp", "/fast"}));
  EXPECT_TRUE(Shows("Команды"));
  // The filter now works on "/re" and keeps the catalogue's order, with /review before /reasoning.
  Type("re");
  Frame();
  EXPECT_EQ(Names(), (std::vector<std::string>{"/review", "/reasoning"}));
  EXPECT_EQ(Selected(), "/review");
  Key(Key::kDown);
  EXPECT_EQ(Selected(), "/reasoning");
  // With two rows the index goes 0, 1, 0 on two Downs, and Up from 0 goes back to 1, so both ends
  // wrap.
  Key(Key::kDown);
  EXPECT_EQ(Selected(), "/review");
  Key(Key::kUp);
  EXPECT_EQ(Selected(), "/reasoning");
  // The keys went to the menu, not to the editor's caret.
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->composer.Text(), "/re");
}

// At the default window size the open menu leaves room for several rows to
// choose from: the message list gives up its share while it is open.
TEST_F(SlashMenuTest, ShowsEnoughRowsToChooseFromAtTheDefaultSize) {
  Type("/");
  Frame();
  ASSERT_TRUE(app_->slash.open);
  int shown = 0;
  for (const Area& a : app_->FrameInput().areas()) {
    for (const auto& [id, button] : app_->slash.buttons) {
      // An area belongs to a row when its tag is the address of that row's button. The comparison
      // adds 1 for a match at least 40 high and 0 otherwise, so slivers of rows are not counted.
      shown += a.tag == &button && a.rect.y1 - a.rect.y0 >= 40;
    }
  }
  EXPECT_GE(shown, 4);
}

// At twice the scale in the smallest window (720 x 480 dp, or what of it a
// 1400 x 900 screen holds) the open menu still shows whole rows to choose
// from, with the subagents strip shown too: the task bar, the strip and the
// selector row give way while it is open.
TEST_F(SlashMenuTest, ShowsRowsToChooseFromAtTwiceTheScaleInTheSmallestWindow) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.Scale = 2;
  }
  {
    std::lock_guard lock(app_->mu);
    app_->composer.SetText("/");
  }
  // The height of each row's area, clipped to what shows.
  auto rows = [&](Size window) {
    app_->RunFrame(window, 1, {}, {});
    // Only the second frame's areas are read; the first gives the layout a chance to settle after
    // the change of window or history.
    app_->RunFrame(window, 1, {}, {});
    std::map<std::string, float> out;
    for (const Area& a : app_->FrameInput().areas()) {
      for (const auto& [id, button] : app_->slash.buttons) {
        if (a.tag == &button && a.rect.y1 > a.rect.y0) out[id] = a.rect.y1 - a.rect.y0;
      }
    }
    return out;
  };
  // A very tall window gives the uncut height of each row, which the small windows are measured
  // against.
  const std::map<std::string, float> tall = rows(Size{1400, 2400});
  ASSERT_GE(tall.size(), 3u);
  // The scale is 2, so 1400 x 900 is 700 x 450 dp and 1440 x 960 is 720 x 480 dp.
  struct Case {
    Size window;
    bool strip;
    int rows;  // whole rows at least
  } cases[] = {{{1400, 900}, false, 1}, {{1400, 900}, true, 1}, {{1440, 960}, true, 2}};
  for (const Case& c : cases) {
    {
      std::unique_lock lock(core_->Mu);
      core::History& h = core_->Histories[key_];
      h.Loaded = true;
      // Each case starts from an empty list, so the strip appears only if this case adds its turn.
      h.Turns.clear();
      h.Revision += 1;  // as every writer of the turns does
      if (c.strip) {
        // One completed spawnAgent call that names a receiver is enough for the strip to have an
        // agent.
        h.Turns.push_back(Json{{"id", "t1"},
                               {"status", "completed"},
                               {"items", Json::array({Json{{"id", "spawn"},
                                                           {"type", "collabAgentToolCall"},
                                                           {"tool", "spawnAgent"},
                                                           {"status", "completed"},
                                                           {"receiverThreadIds", Json::array({"sub-1"})}}})}});
      }
    }
    const std::map<std::string, float> shown = rows(c.window);
    ASSERT_TRUE(app_->slash.open);
    // Confirms that the strip's state is what the case asks for; otherwise a passing row count
    // would not say which layout it was measured in.
    EXPECT_EQ(!app_->sub.agents.empty(), c.strip);
    // A row is whole if it is within one pixel of its height in the tall window, which allows for
    // rounding. at() throws if a row was not seen there.
    const auto full = std::ranges::count_if(shown, [&](const auto& row) { return row.second >= tall.at(row.first) - 1; });
    EXPECT_GE(full, c.rows) << c.window.w << "x" << c.window.h << (c.strip ? " with the strip" : "");
  }
}

TEST_F(SlashMenuTest, EnterRefusalsLeaveTheTextAndSendNothing) {
  struct Case {
    const char* text;
    // Arguments are refused before the name is looked at: the unknown command gives the unknown
    // message alone but the argument message when "now" follows it.
    std::string_view message;
  } cases[] = {
      {"/review main", kSlashFormArgs},
      {"/nosuchcommand", kSlashUnknown},
      {"/nosuchcommand now", kSlashFormArgs},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(app_->mu);
      // SetText replaces the whole text, so nothing from the case before is left.
      app_->composer.SetText(c.text);
    }
    Frame();
    Enter();
    EXPECT_EQ(app_->slash.message, c.message) << c.text;
    EXPECT_TRUE(app_->slash.open) << c.text;
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->composer.Text(), c.text);
    // No entry for the dialogue means that no message was handed over for sending.
    EXPECT_FALSE(St().sending.contains(key_));
  }
}

TEST_F(SlashMenuTest, ReferenceRowsGiveTheirReason) {
  Type("/compact");
  Frame();
  app_->slash.reference = true;
  // The flag was set by hand, so the rows are rebuilt here. The query also finds "/autocompact",
  // so reference rows match inside the name and not just at its start.
  filterSlashRows(*app_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"/compact", "/autocompact (Claude)", "/compact (Claude)"}));
  // Index 2 is Claude's /compact, a row that can be read about but not run.
  app_->slash.selected = 2;
  Enter();
  EXPECT_EQ(app_->slash.message, "/compact · Claude: " + app_->slash.rows[2].Reason);
  EXPECT_TRUE(app_->slash.open);
}

TEST_F(SlashMenuTest, EscapeThenEnterSendsNothingUntilTheTextChanges) {
  Type("/status");
  Frame();
  ASSERT_TRUE(app_->slash.open);
  Key(Key::kEscape);
  EXPECT_FALSE(app_->slash.open);
  Enter();
  // The composer still holds "/status", so Enter must not send it as an ordinary message; it
  // reports the dismissal instead.
  EXPECT_EQ(SendErr(), kSlashDismissed);
  EXPECT_FALSE(app_->slash.open);
  // Changing the text lifts the dismissal, even though "/statusx" is another word.
  Type("x");
  Frame();
  EXPECT_TRUE(app_->slash.open);
}

TEST_F(SlashMenuTest, RowsShowWhyTheyCannotRun) {
  Type("/");
  Frame();
  {
    std::lock_guard lock(app_->mu);
    // Marks a message as being sent in this dialogue, which has to block each row whatever its
    // command.
    St().sending[key_] = true;
  }
  Frame();
  for (const auto& row : app_->slash.rows) {
    // slashReason is called here with the core's lock held for reading; app_->mu has been released
    // by then.
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(slashReason(*app_, row), kSlashSending) << row.Name;
  }
  EXPECT_TRUE(Shows(" · Дождитесь передачи сообщения"));
  {
    std::lock_guard lock(app_->mu);
    // Removed so that the next reason seen can come only from the handoff.
    St().sending.erase(key_);
  }
  {
    std::lock_guard lock(app_->mu);
    app_->runtimeHandoff.pending[key_] = std::make_shared<modelHandoff>();
  }
  std::shared_lock lock(core_->Mu);
  // Goes through the whole catalogue, not just the filtered rows, and needs no new frame because
  // slashReason is asked directly.
  for (const auto& row : app_->slash.catalog.Commands) EXPECT_EQ(slashReason(*app_, row), kSlashHandoff) << row.ID;
}

TEST(SlashForkTurns, OffersCompletedTurnsWithTheirPositions) {
  core::History h;
  h.Loaded = true;
  // The ids are Json so that one of them can be a number. That last turn is completed but still
  // not offered, because its id is not a string.
  for (auto [id, status] : std::initializer_list<std::pair<Json, const char*>>{{"t1", "completed"},
                                                                               {"t2", "inProgress"},
                                                                               {"t3", "completed"},
                                                                               {"t4", "interrupted"},
                                                                               {"t5", "completed"},
                                                                               {Json(7), "completed"}}) {
    h.Turns.push_back(Json{{"id", id}, {"status", status}});
  }
  std::string turn;
  std::map<std::string, Clickable> clicks;
  EXPECT_EQ(slashForkTurns(&h, turn, false, clicks).size(), 4u);  // the label and steps 1, 3, 5
  EXPECT_EQ(clicks.size(), 3u);
  // Skipped turns still count towards the numbering, so t3 is step 3 and not step 2.
  EXPECT_TRUE(clicks.contains("t1") && clicks.contains("t3") && clicks.contains("t5"));
  core::History unloaded;
  // A history that is not loaded gives two widgets and no steps, whatever clicks still holds.
  EXPECT_EQ(slashForkTurns(&unloaded, turn, false, clicks).size(), 2u);
  // Building the list does not choose a turn; the choice stays empty until something is clicked.
  EXPECT_TRUE(turn.empty());
}

TEST(SlashMcp, StateTexts) {
  EXPECT_EQ(mcpRuntimeText("connected"), "Подключён");
  EXPECT_EQ(mcpAuthText("bearerToken"), "Токен настроен");
  // An empty state and an unknown one share a text, so a state this menu does not know shows as
  // missing data and not as a raw word.
  EXPECT_EQ(mcpRuntimeText(""), "Подключение: нет данных");
  EXPECT_EQ(mcpRuntimeText("weird"), "Подключение: нет данных");
  EXPECT_EQ(mcpAuthText("weird"), "Авторизация: нет данных");
  // Without a catalogue there is still a label and one line under it.
  EXPECT_EQ(slashMcpWidgets(std::nullopt).size(), 2u);
  // Stale stays set in both checks, so both counts are 3; what changes is that the loading line
  // gives way to the "not found" line.
  SlashMcpCatalog loading{.Loading = true, .Stale = true};
  EXPECT_EQ(slashMcpWidgets(loading).size(), 3u);  // label, loading, stale; no "not found"
  loading.Loading = false;
  EXPECT_EQ(slashMcpWidgets(loading).size(), 3u);  // label, stale, "not found"
}

}  // namespace
}  // namespace nolt::ui

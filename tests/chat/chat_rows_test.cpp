// The conversation row model: which items become rows, work groups and
// stages, anchors, requests, the 60-turn window, and its text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "core/core_keys.h"
#include "ui/chat/chat_rows.h"

namespace nolt::ui {
namespace {

// Builds turns from small Json items, runs chatRows over them through Model, and checks which rows
// come out, in what order and with what fields; the text helpers are called directly. Model lends
// its members by pointer, so the rows it returns point into its turns and hold only while those
// stay in place. Unfolding takes two passes: unfoldAll reads the group names from the folded rows,
// and the next rows() shows what the groups hold. The dialogue key has a NUL inside and is pieced
// together, since a plain literal would end at that byte.
const std::string kKey = std::string("srv") + '\0' + "th";

// The extra fields are laid over the base, so a type or id among them would replace the one given.
Json item(const std::string& type, const std::string& id, Json extra = Json::object()) {
  Json j = {{"type", type}, {"id", id}};
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j;
}
Json reasoning(const std::string& id, const std::string& summary) {
  return item("reasoning", id, {{"summary", Json::array({summary})}});
}
Json agent(const std::string& id, const std::string& text) { return item("agentMessage", id, {{"text", text}}); }
Json user(const std::string& id, const std::string& text) {
  return item("userMessage", id, {{"content", Json::array({{{"type", "text"}, {"text", text}}})}});
}
Json cmd(const std::string& id) { return item("commandExecution", id, {{"command", "ls"}}); }
// The status defaults to a finished turn; tests of running or failed turns have to name theirs.
Json turn(const std::string& id, std::vector<Json> items, const std::string& status = "completed") {
  Json t = {{"id", id}, {"status", status}, {"items", Json::array()}};
  for (Json& i : items) t["items"].push_back(std::move(i));
  return t;
}

// A dialogue's history and fold states, and the rows built over them.
struct Model {
  std::vector<Json> turns;
  // Loaded, not loading and without an error, so a fresh Model shows its turns or the empty
  // dialogue's note.
  chatHistory history{nullptr, true, false, {}};
  std::map<std::string, bool> stageOpen, workFold;
  chatRowSources sources;
  // Passes a null history, which must read as a dialogue still loading.
  bool noHistory = false;

  std::vector<chatRow> rows(bool all = false) {
    // Set on each call, so a test may replace history as a whole, with a null turns pointer, and
    // still get this Model's turns.
    history.turns = &turns;
    chatRowInput in;
    in.key = kKey;
    in.history = noHistory ? nullptr : &history;
    in.all = all;
    in.stageOpen = &stageOpen;
    in.workFold = &workFold;
    in.sources = &sources;
    return chatRows(in);
  }
  // Every group of these turns unfolded.
  void unfoldAll() {
    // Works on the rows of the last sixty turns only, and has to run after turns is filled:
    // without rows there are no group names to mark.
    for (const chatRow& r : rows()) {
      if (r.kind == "work") workFold[r.group] = false;
    }
  }
};

// Joins the kinds in row order, so a single comparison checks both which rows there are and how
// they are ordered.
std::string kinds(const std::vector<chatRow>& rows) {
  std::string s;
  for (const chatRow& r : rows) {
    if (!s.empty()) s += ",";
    s += r.kind;
  }
  return s;
}

std::string group(const std::string& turn, const std::string& ref) { return kKey + "|" + turn + "|" + ref; }

TEST(ChatRows, LoadingShowsTranscriptAndOneLoadingRowOnly) {
  Model m;
  // The earlier transcript stands above the loading or error row and does not depend on the
  // history at all.
  m.sources.priorRuntimeRows = [](const std::string&) {
    return std::vector<handoffRow>{{"Claude", "раньше"}};
  };
  // The error is set while loading is still true; the loading row wins and the error has to wait.
  m.history = chatHistory{nullptr, false, true, "ошибка загрузки"};
  EXPECT_EQ(kinds(m.rows()), "handoffHistory,loading");
  m.noHistory = true;
  EXPECT_EQ(kinds(m.rows()), "handoffHistory,loading");
  // Not loading any more: the error shows.
  m.noHistory = false;
  m.history.loading = false;
  EXPECT_EQ(kinds(m.rows()), "handoffHistory,error");
}

TEST(ChatRows, KeepsTheLastSixtyTurnsUnlessAllAreAsked) {
  Model m;
  // Each turn holds one user message, so here the number of rows equals the number of turns.
  for (int i = 0; i < 61; ++i) m.turns.push_back(turn("t" + std::to_string(i), {user("u" + std::to_string(i), "x")}));
  std::vector<chatRow> rows = m.rows();
  ASSERT_EQ(rows.size(), 60u);
  // Of t0 to t60 the oldest one is dropped.
  EXPECT_EQ(StrAt(*rows.front().turn, "id"), "t1");
  EXPECT_EQ(m.rows(true).size(), 61u);
  // Anchors are looked up over the kept turns only.
  size_t seen = 0;
  m.sources.executorAnchors = [&seen](const std::string&, const std::vector<const Json*>& turns) {
    seen = turns.size();
    return anchorMap<core::ExecutorApproval>{};
  };
  m.rows();
  EXPECT_EQ(seen, 60u);
}

TEST(ChatRows, WorkGroupsFoldStagesAndCounts) {
  struct Case {
    const char* name;
    std::vector<Json> items;
    bool unfold;
    std::map<std::string, bool> stageOpen;
    const char* kinds;
  };
  // A stage's key ends in the id of the reasoning that opens it.
  const std::string s1 = group("t", "r1"), s2 = group("t", "r2");
  // A folded group is one work row whatever it holds. Unfolded, a stage shows its tools only while
  // open, so r1, c1, r2, c2 gives two rows closed and four open, while a command before any stage
  // shows at once. An item can close a group without having a row: a blank message between c1 and
  // c2 leaves two work rows and nothing between them.
  const std::vector<Case> cases = {
      {"blank reasoning changes nothing; folded", {reasoning("r0", " "), cmd("c1"), agent("a", "ok")}, false, {},
       "work,agent"},
      {"same, unfolded", {reasoning("r0", " "), cmd("c1"), agent("a", "ok")}, true, {}, "tool,agent"},
      {"two stages closed", {reasoning("r1", "A"), cmd("c1"), reasoning("r2", "B"), cmd("c2")}, true, {},
       "stage,stage"},
      {"two stages open",
       {reasoning("r1", "A"), cmd("c1"), reasoning("r2", "B"), cmd("c2")},
       true,
       {{s1, true}, {s2, true}},
       "stage,tool,stage,tool"},
      {"compaction stays in the group", {cmd("c1"), item("contextCompaction", "cc"), cmd("c2")}, true, {},
       "tool,tool,tool"},
      {"compaction after a message is info", {agent("a", "hi"), item("contextCompaction", "cc")}, true, {},
       "agent,info"},
      {"blank agent message closes the group", {cmd("c1"), agent("a", "  "), cmd("c2")}, false, {}, "work,work"},
      {"unknown item closes the group", {cmd("c1"), item("mystery", "m"), cmd("c2")}, false, {}, "work,work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.turns = {turn("t", c.items)};
    m.stageOpen = c.stageOpen;
    // Comes after turns is set, because the group names are read from the rows those turns make.
    if (c.unfold) m.unfoldAll();
    EXPECT_EQ(kinds(m.rows()), c.kinds);
  }
}

TEST(ChatRows, StageSummaryAndNumbering) {
  Model m;
  // The answer splits the work in two: r1, c1, r2, c2 before it and r3, c3 after it.
  m.turns = {turn("t", {reasoning("r1", "**A** title\nmore"), cmd("c1"), reasoning("r2", "## B"), cmd("c2"),
                        agent("a", "done"), reasoning("r3", "C"), cmd("c3")})};
  std::vector<chatRow> folded = m.rows();
  ASSERT_EQ(kinds(folded), "work,agent,work");
  // A reference into folded, which therefore has to outlive the checks below.
  const workSummary& w = *folded[0].work;
  EXPECT_EQ(w.stages, 2);
  EXPECT_EQ(w.tools, 2);
  EXPECT_EQ(w.currentStage, 2);
  // The thesis is that of the group's latest stage, with the heading marks taken off.
  EXPECT_EQ(w.thesis, "B");
  // Stage numbers run on across the groups of a turn.
  EXPECT_EQ(folded[2].work->currentStage, 3);
  EXPECT_EQ(folded[2].work->thesis, "C");
  m.unfoldAll();
  std::vector<chatRow> rows = m.rows();
  ASSERT_EQ(kinds(rows), "stage,stage,agent,stage");
  EXPECT_TRUE(rows[0].first);
  // The first row of an unfolded group still carries the summary that the folded row had.
  EXPECT_EQ(rows[0].work.get() != nullptr, true);
  EXPECT_EQ(rows[0].stageKey, group("t", "r1"));
  EXPECT_EQ(rows[0].group, group("t", "r1"));
  // The row keeps the summary as it was sent, marks and further lines included; only the thesis is
  // cut down.
  EXPECT_EQ(rows[0].text, "**A** title\nmore");
  EXPECT_EQ(rows[1].stage, 2);
  EXPECT_FALSE(rows[1].first);
  EXPECT_EQ(rows[3].stage, 3);
}

TEST(ChatRows, ItemsWithoutIdAreReferencedByPosition) {
  Model m;
  Json c = cmd("");
  // Removes the field altogether, so this is an item without an id and not one whose id is blank.
  c.erase("id");
  m.turns = {turn("t", {Json("not an object"), agent("a", "x"), c})};
  std::vector<chatRow> rows = m.rows();
  ASSERT_EQ(kinds(rows), "agent,work");
  // The position counts objects only: the string in front is passed over, the answer is 0 and the
  // command is 1, although it sits at index 2 of the array.
  EXPECT_EQ(rows[1].group, group("t", "1"));
}

TEST(ChatRows, ActiveLiveAndAnswer) {
  const std::string sr2 = group("t", "r2");
  {
    SCOPED_TRACE("live turn ending with work");
    Model m;
    m.turns = {turn("t", {reasoning("r1", "A"), cmd("c1"), reasoning("r2", "B"), cmd("c2"), Json(7)}, "inProgress")};
    // Both stages are open so that their tools have rows whose flags can be checked.
    m.stageOpen = {{group("t", "r1"), true}, {sr2, true}};
    std::vector<chatRow> folded = m.rows();
    ASSERT_EQ(kinds(folded), "work");
    EXPECT_TRUE(folded[0].active);
    // The group is active because the turn is running and nothing but the stray number follows its
    // last command.
    EXPECT_TRUE(folded[0].work->active);
    m.unfoldAll();
    std::vector<chatRow> rows = m.rows();
    ASSERT_EQ(kinds(rows), "stage,tool,stage,tool");
    // Being active belongs to the last stage and its tool; the earlier stage of the same group is
    // over.
    EXPECT_FALSE(rows[0].active);
    EXPECT_FALSE(rows[1].active);
    EXPECT_TRUE(rows[2].active);
    EXPECT_TRUE(rows[3].active);
    // Only the last object item is live; the trailing number does not count.
    EXPECT_FALSE(rows[1].live);
    EXPECT_TRUE(rows[3].live);
  }
  {
    SCOPED_TRACE("live turn ending with a message");
    Model m;
    m.turns = {turn("t", {cmd("c1"), agent("a", "partial")}, "inProgress")};
    std::vector<chatRow> rows = m.rows();
    ASSERT_EQ(kinds(rows), "work,agent");
    // A message after the command ends the group's activity, even though the turn itself is still
    // running.
    EXPECT_FALSE(rows[0].active);
    EXPECT_FALSE(rows[0].work->active);
    // A running turn has no answer yet: more may follow this message.
    EXPECT_FALSE(rows[1].answer);
  }
  {
    SCOPED_TRACE("finished turn");
    Model m;
    m.turns = {turn("t", {agent("a1", "first"), cmd("c1"), agent("a2", "last")})};
    std::vector<chatRow> rows = m.rows();
    ASSERT_EQ(kinds(rows), "agent,work,agent");
    // Only the last message of a finished turn is its answer; one with work after it is not.
    EXPECT_FALSE(rows[0].answer);
    EXPECT_TRUE(rows[2].answer);
    EXPECT_FALSE(rows[1].active);
  }
}

TEST(ChatRows, NoticesRequestsAnchorsAndTheEmptyDialogue) {
  Model m;
  Json failed = turn("t2", {user("u2", "go")}, "failed");
  // The error is a bare string here, and the notice is expected without the blanks around it.
  failed["error"] = "  boom  ";
  m.turns = {turn("t1", {user("u1", "hi"), agent("a1", "ok")}), failed};
  // These outlive the rows, which hold pointers to the requests rather than copies.
  core::Request mine, other;
  mine.ServerID = "srv";
  mine.Params = {{"threadId", "sub"}};
  other.ServerID = "srv";
  other.Params = {{"threadId", "elsewhere"}};
  m.sources.pendingRequests = [&] { return std::vector<const core::Request*>{&mine, &other}; };
  // A subagent thread resolves to this dialogue.
  m.sources.requestDialogue = [](const core::Request& r) {
    // The other request resolves to a different dialogue, so it must get no row although it is
    // pending on the same server.
    return StrAt(r.Params, "threadId") == "sub" ? kKey : std::string("x");
  };
  m.sources.executorAnchors = [](const std::string&, const std::vector<const Json*>&) {
    anchorMap<core::ExecutorApproval> a;
    // Three kinds of place: turn and item id put the card before that item's row, turnEnd puts it
    // after the turn's last row, and the empty key puts it at the very end, below the requests.
    a["t1:a1"].push_back({nullptr, "before-a1"});
    a["turnEnd:t1"].push_back({nullptr, "end-t1"});
    a[""].push_back({nullptr, "after"});
    return a;
  };
  m.sources.guiAnchors = [](const std::string&, const std::vector<const Json*>&) {
    anchorMap<core::GUISession> a;
    // Same place as an executor card; the gui card is expected first.
    a["t1:a1"].push_back({nullptr, "gui-a1"});
    return a;
  };
  std::vector<chatRow> rows = m.rows();
  ASSERT_EQ(kinds(rows), "user,gui,executor,agent,executor,user,error,request,executor");
  EXPECT_EQ(rows[1].cardID, "gui-a1");
  EXPECT_EQ(rows[2].cardID, "before-a1");
  EXPECT_EQ(rows[4].cardID, "end-t1");
  EXPECT_EQ(rows[6].text, "Ошибка выполнения: boom");
  // The notice row points at the failed turn in the model's own list, not at the local it was
  // copied from.
  EXPECT_EQ(rows[6].turn, &m.turns[1]);
  EXPECT_EQ(rows[7].req, &mine);
  EXPECT_EQ(rows[8].cardID, "after");

  Model empty;
  std::vector<chatRow> none = empty.rows();
  ASSERT_EQ(kinds(none), "info");
  EXPECT_EQ(none[0].text, "Сообщений пока нет. Напишите первую задачу ниже.");
  // An error takes the place of the empty dialogue's note rather than joining it.
  empty.history.error = "не удалось";
  EXPECT_EQ(kinds(empty.rows()), "error");
}

TEST(ChatRows, TurnNotice) {
  struct Case {
    Json turn;
    std::string want;
  };
  // The reason may be a bare string or the message of an object, and is trimmed. A blank one
  // counts as no reason given, and a completed turn gives no notice even with an error in it.
  const std::vector<Case> cases = {
      {{{"status", "failed"}, {"error", "  word  "}}, "Ошибка выполнения: word"},
      {{{"status", "failed"}, {"error", {{"message", " bad "}}}}, "Ошибка выполнения: bad"},
      {{{"status", "failed"}, {"error", {{"message", ""}}}}, "Ошибка выполнения. Codex не сообщил причину."},
      {{{"status", "interrupted"}}, "Ответ прерван. Codex не сообщил причину."},
      {{{"status", "interrupted"}, {"error", "stop"}}, "Ответ прерван: stop"},
      {{{"status", "completed"}, {"error", "ignored"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(turnNotice(c.turn), c.want) << c.turn.dump();
}

TEST(ChatRows, UserTextAndReasoningSummary) {
  const Json textAndImage = {{"content", Json::array({{{"type", "text"}, {"text", "привет"}}, {{"type", "image"}}})}};
  EXPECT_EQ(userText(textAndImage), "привет");
  const Json onlyImage = {{"content", Json::array({{{"type", "localImage"}, {"path", "/a.png"}}})}};
  // Images leave no mark in the text, while other parts, as the mention below, stand on a line of
  // their own as their type in brackets.
  EXPECT_EQ(userText(onlyImage), "");
  const Json other = {{"content", Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "mention"}}})}};
  EXPECT_EQ(userText(other), "a\n[mention]");

  const Json summary = {{"summary", Json::array({"first", {{"text", "second"}}, 3})}};
  // Strings and objects with a text both count; the number is passed over without leaving a blank
  // line.
  EXPECT_EQ(reasoningSummary(summary), "first\nsecond");
  EXPECT_EQ(reasoningSummary({{"summary", "not a list"}}), "");
}

// A user's message shows when it was sent: its own start, else its turn's,
// never the turn's completion while a start is known.
TEST(ChatRows, StageThesisAndUserMessageTime) {
  // The first line that is not blank is taken, its heading, bold and code marks are removed, and
  // the rest is dropped. A line of marks alone, as below, leaves nothing.
  EXPECT_EQ(stageThesis("\n  \n## **Plan** the `work`\nrest"), "Plan the work");
  EXPECT_EQ(stageThesis("---"), "");
  EXPECT_EQ(stageThesis(""), "");
  const Json item = {{"type", "userMessage"}, {"startedAtMs", 9500}};
  // The item's 9500 milliseconds become 9 seconds, cut and not rounded, and win over the turn's
  // times. Without an item the turn's startedAt comes before createdAt, and completedAt serves
  // only when no start is known. Fractions are cut, a number sent as text is read, and no time at
  // all gives 0.
  const struct {
    const Json* item;
    Json turn;
    int64_t want;
  } cases[] = {
      {&item, {{"completedAt", 40}, {"startedAt", 12}}, 9},
      {nullptr, {{"completedAt", 40}, {"startedAt", 12}, {"createdAt", 5}}, 12},
      {nullptr, {{"status", "inProgress"}, {"startedAt", 12}}, 12},
      {nullptr, {{"createdAt", 5.9}}, 5},
      {nullptr, {{"completedAt", "17"}}, 17},
      {nullptr, Json::object(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(userMessageTime(c.item, c.turn), c.want) << c.turn.dump();
}

TEST(ChatRows, TailLines) {
  std::string many;
  for (int i = 1; i <= 1000; ++i) many += "line" + std::to_string(i) + "\n";
  const std::string tail = tailLines(many + "\n\n", 400);
  // The blank lines at the end do not count: of 1000 lines the first 600 go, and the mark stands
  // on its own line in their place.
  EXPECT_TRUE(tail.starts_with("…\nline601\n"));
  EXPECT_TRUE(tail.ends_with("\nline1000"));

  // A single line is far below the line limit but is still cut for length; here the mark follows
  // the text instead of standing above it.
  EXPECT_EQ(tailLines(std::string(500, 'x'), 400), std::string(400, 'x') + "…");
  // A long Cyrillic line is cut before the character that would cross 400 bytes.
  std::string cyr;
  // Each letter takes two bytes, and the "a" put in front shifts them all by one, so the limit
  // falls inside a letter: 1 + 199 * 2 = 399 bytes fit, and the next letter would end at 401.
  for (int i = 0; i < 300; ++i) cyr += "ж";
  const std::string cut = tailLines("a" + cyr, 400);
  EXPECT_TRUE(ValidUtf8(cut));
  EXPECT_EQ(cut, "a" + cyr.substr(0, 398) + "…");
}

TEST(ChatRows, OwnRowIdentity) {
  Json t = {{"id", "t"}};
  Json i = {{"id", 5}};
  chatRow r;
  r.kind = "agent";
  r.turn = &t;
  r.item = &i;
  r.group = "g";
  r.text = "x";
  // The item's id is the number 5, not a string, so its place between the bars stays empty.
  EXPECT_EQ(ownRowID(r), "agent|t||g|x");
  core::Request req;
  req.ServerID = "s";
  req.ID = RawJson::FromValid("7");
  req.Method = std::string(core::kMethodCommandApproval);
  // A reason of 1,048,576 characters: the exact comparison below fails if any of it gets into the
  // identity.
  req.Params = Json{{"threadId", "t"}, {"itemId", "i"}, {"reason", std::string(1 << 20, 'r')}};
  req.MakeCallbackKey();
  chatRow q;
  q.kind = "request";
  q.req = &req;
  EXPECT_EQ(ownRowID(q), std::string("request|s") + '\0' + "7");  // small, however large the params
}

}  // namespace
}  // namespace nolt::ui

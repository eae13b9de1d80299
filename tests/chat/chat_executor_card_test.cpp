// Executor approval cards: their places among a dialogue's turn items, what
// a waiting, a disguised and an expired request show, and that a rejection
// stays possible after an unconfirmed "approve always"; the outcome card that
// opens on the full command, the details text, the SYSTEM PowerShell output
// and its reloads, the auto-run card and its revocation, and the card records
// that go with their approvals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "chat/chat_fixture.h"
#include "core/executor/executor.h"
#include "remote/executor/executor_checks.h"
#include "support/eventually.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/kit/kit_a11y.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using nolt::testing::Eventually;

// Builds executor approvals by hand and checks what the cards make of them, from pure functions
// for timeline places, command words and texts up to drawn frames and clicks. This helper gives a
// pending request whose job and approval carry the same action hash, so tests that change the
// operation and store the result set both hashes again. Fixture tests store approvals under
// Core::Mu and draw a frame, which creates a button record for each card. They then find buttons
// by the addresses of that record's members and read or set its state under the app's mutex.
core::ExecutorApproval approval(const std::string& id, int64_t created, int64_t expires, std::string op_id = "") {
  core::ExecutorApproval a;
  a.ServerID = "s1";
  a.Generation = 1;
  a.Job.ID = "job-" + id;
  a.Job.OperationID = std::move(op_id);
  a.Job.ExecutorID = "pc";
  a.Job.ThreadID = "t1";
  a.Job.Operation = executor::Operation{.Kind = "exec", .Argv = {"git", "status"}};
  a.Job.RequestHash = executor::ActionHash(a.Job.Operation);
  a.Job.State = "awaiting_approval";
  a.Job.CreatedAt = created;
  a.Approval.ID = id;
  a.Approval.JobID = a.Job.ID;
  a.Approval.ExecutorID = "pc";
  a.Approval.RequestHash = a.Job.RequestHash;
  a.Approval.State = "pending";
  a.Approval.ExpiresAt = expires;
  a.Executor = core::ExecutorTarget{"pc", "ПК", "windows", "online", true};
  a.ExecRulesVersion = 1;
  return a;
}

// The result maps an anchor to its cards: "T1:m" means before item m of turn T1, "turnEnd:T2"
// after the last item of T2. An operation ID found in a command decides first, and the creation
// time is used only when no command carries it.
TEST(ExecutorTimeline, CardsFollowTheirCommandOrTheirTime) {
  // Turns count startedAt in seconds and items count startedAtMs in milliseconds, so the turn and
  // its first item begin at the same moment. Item c has no time of its own and can be matched only
  // by its command.
  const Json t1 = {{"id", "T1"},
                   {"startedAt", 1000},
                   {"items", Json::array({{{"id", "u"}, {"type", "userMessage"}, {"startedAtMs", 1'000'000}},
                                          {{"id", "c"},
                                           {"type", "commandExecution"},
                                           {"command", "nolt exec --operation-id op-7 -- git status"}},
                                          {{"id", "m"}, {"type", "agentMessage"}, {"startedAtMs", 1'500'000}}})}};
  // Here the command is an argument array and the ID is joined with "=", so both forms of the
  // option and both forms of a command are covered.
  const Json t2 = {{"id", "T2"},
                   {"startedAt", 2000},
                   {"items", Json::array({{{"id", "x"},
                                           {"type", "commandExecution"},
                                           {"command", Json::array({"run", "--operation-id=op-9"})}}})}};
  const std::vector<const Json*> turns = {&t1, &t2};
  struct Case {
    core::ExecutorApproval a;
    std::string anchor;
  };
  const Case cases[] = {
      {approval("by-command", 5000, 0, "op-7"), "T1:m"},     // right after the command that started it
      {approval("last-item", 5000, 0, "op-9"), "turnEnd:T2"},  // the command is its turn's last item
      {approval("by-time", 1200, 0), "T1:m"},                  // created between the two items
      {approval("late", 3000, 0), "turnEnd:T2"},
      {approval("unmatched-id", 1200, 0, "op-1"), "T1:m"},
  };
  // The first row shows that the ID outranks time: created at 5000 it would land after T2, yet it
  // follows its command in T1. The last row names an ID no command has, so its time of 1200 s puts
  // it between the items at 1000 s and 1500 s.
  for (const Case& c : cases) {
    const auto map = executorTimelineBefore(turns, {&c.a});
    ASSERT_EQ(map.size(), 1u) << c.a.Approval.ID;
    EXPECT_EQ(map.begin()->first, c.anchor) << c.a.Approval.ID;
  }
  const core::ExecutorApproval lone = approval("none", 1, 0);
  // With no turns there is nothing to attach to, and the card is kept under an empty anchor, not
  // lost.
  EXPECT_EQ(executorTimelineBefore({}, {&lone}).begin()->first, "");
}

// Quoted pieces join the text they touch, so "c d"e is one word. The shell signs ; | > < & ( ) end
// a word and are themselves dropped, and a quote left open runs to the end of the text.
TEST(ExecutorTimeline, CommandTokensFollowQuotesEscapesAndUnicodeBlanks) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"nolt exec --operation-id op-7 -- git status", {"nolt", "exec", "--operation-id", "op-7", "--", "git", "status"}},
      {"a \"\" b ''", {"a", "b"}},                      // empty quotes make no word
      {"x\\", {"x\\"}},                                // a pending escape at the end stays a backslash
      {"\\", {"\\"}},
      {"a\\ b \"c d\"e", {"a b", "c de"}},             // an escaped blank, a quoted one
      {"'a\\b' \"a\\\"b\"", {"a\\b", "a\"b"}},      // a backslash is plain inside single quotes only
      {"\"'\" '\"'", {"'", "\""}},
      {"id;ls|wc>f<g&h(i)j", {"id", "ls", "wc", "f", "g", "h", "i", "j"}},
      {"a\u00a0b\u2003c\u3000d\te\nf", {"a", "b", "c", "d", "e", "f"}},  // Unicode white space ends words
      {"нет\\ пробела «да»", {"нет пробела", "«да»"}},
      {"'open quote", {"open quote"}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(executorCommandTokens(c.text), c.words) << c.text;
}

class ExecutorCardTest : public testing::ChatFixture {
 protected:
  // The three requests are timed from the fixture's clock, not the system's, so the remaining time
  // on a card is exact. All three keep the state "pending"; the last differs only in that its
  // expiry passed a second ago.
  void SetUp() override {
    ChatFixture::SetUp();
    WireExecutorCards(*app_);
    AddServer("s1", true);
    key_ = AddThread("s1", "t1", "Диалог");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
    std::unique_lock lock(core_->Mu);
    // The approvals carry generation 1, and the host has to match: a card from another generation
    // no longer takes input, as AutoRunCardAsksBeforeRevoking shows.
    core_->hosts["s1"]->Generation = 1;
    core::History h;
    h.Loaded = true;
    h.Turns.push_back(Json{{"id", "T1"}, {"status", "completed"}, {"startedAt", now - 100}, {"items", Json::array()}});
    core_->Histories[key_] = h;
    core::ExecutorApproval wait = approval("wait", now - 50, now + 250);
    core::ExecutorApproval hidden = approval("hidden", now - 40, now + 42);
    // U+202E makes the following characters display right to left, so the name would look like
    // "reportexe.txt" while it really ends in .exe. The operation changed after approval() hashed
    // it, hence the new hash in both places on the next line.
    hidden.Job.Operation.Argv = {"rm", "report\u202Etxt.exe"};
    hidden.Job.RequestHash = hidden.Approval.RequestHash = executor::ActionHash(hidden.Job.Operation);
    core::ExecutorApproval old = approval("old", now - 30, now - 1);
    for (core::ExecutorApproval* a : {&wait, &hidden, &old}) core_->ExecutorApprovals[a->Key()] = *a;
    {
      // The app's mutex is taken while Core::Mu is held, as in ExecutorOutcomeTest::SetUp. Taking
      // the two in the opposite order elsewhere could deadlock.
      std::lock_guard ui(app_->mu);
      app_->selected = key_;
    }
  }
  std::string key_;
};

// A card's button that holds the keyboard focus shows the ring; a disabled
// or blocked one never does.
TEST(ExecutorButtons, TheFocusedButtonShowsItsRing) {
  testing::KitHarness h;
  Clickable click;
  // Focus is recognised by the address of the Clickable, the same one that is passed to
  // execButton.
  h.kit.focusTag = &click;
  const struct {
    bool enabled, blocked;
    size_t rings;
  } cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
  for (const auto& c : cases) {
    // Without the reset, the ring drawn for the first case would still be counted in the later
    // ones.
    h.ops.Reset();
    Ctx ctx = h.Make({400, 100});
    if (c.blocked) ctx = ctx.Blocked();
    execButton(ctx, click, "Отклонить", false, c.enabled);
    EXPECT_EQ(h.OpsOf(OpKind::kPaint).size(), c.rings) << c.enabled << c.blocked;
  }
}

// A disabled card button is still read as a button, disabled and out of
// the tab order, not as the text drawn on it.
TEST(ExecutorButtons, ADisabledButtonIsReadAsOne) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    testing::KitHarness h;
    Clickable click;
    Ctx ctx = h.Make({400, 100});
    execButton(ctx, click, "Разрешить управление", false, enabled);
    std::vector<PlacedNode> nodes;
    std::vector<PlacedRun> runs;
    // This replay collects only the semantic nodes and text runs, from which the accessibility
    // tree is built.
    h.ops.Replay(nullptr, Rect{0, 0, 400, 100}, nullptr, &nodes, &runs);
    const AccessTree t = BuildTree(nodes, runs, {400, 100}, nullptr);
    // A single node means that the label did not become a separate text node next to its button.
    ASSERT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].tag, &click);
    EXPECT_EQ(t.nodes[0].sem.role, Role::kButton);
    EXPECT_EQ(t.nodes[0].sem.name, "Разрешить управление");
    EXPECT_EQ((t.nodes[0].sem.states & kStateDisabled) != 0, !enabled);
    EXPECT_EQ(t.nodes[0].focusable, enabled);
  }
}

TEST_F(ExecutorCardTest, WaitingDisguisedAndExpiredRequests) {
  Frame();
  const std::string texts = Texts();
  // The timer belongs to the request with 42 seconds left. The same card draws the direction
  // override as a visible escape and warns about it, and the last text comes from the expired
  // request.
  for (const char* want : {"Осталось 0:42", "«Разрешать всегда» — только эта команда",
                           "rm \"report\\u{202E}txt.exe\"",
                           "В действии есть скрытые или управляющие символы",
                           "Срок подтверждения истёк · команда не запускалась"}) {
    EXPECT_NE(texts.find(want), std::string::npos) << want;
  }
}

TEST_F(ExecutorCardTest, RejectionStaysAfterAnUnconfirmedApproveAlways) {
  // Copied out so that the read lock is released before the frame and the decisions below run.
  const core::ExecutorApproval wait = [&] {
    std::shared_lock lock(core_->Mu);
    return core_->ExecutorApprovals.at(core::ExecutorApprovalKey("s1", "hidden"));
  }();
  Frame();
  std::shared_ptr<execApprovalButtons> b;
  {
    std::lock_guard lock(app_->mu);
    // The frame above created this record, and at() throws if no card was drawn for the request.
    // Holding the shared pointer keeps the record usable whatever happens to the map.
    b = app_->execApprovalBtns.at(wait.Key());
    // Set by hand to the state left by an "approve always" whose saving was never confirmed. In
    // that state another approval is ignored, but a rejection still goes through.
    b->alwaysUnknown = true;
  }
  Frame();
  EXPECT_NE(Texts().find("Сохранение не подтверждено"), std::string::npos);
  decideExecutorApproval(*app_, wait, "approve");
  {
    std::lock_guard lock(app_->mu);
    EXPECT_FALSE(b->busy) << "an approval is dropped";
  }
  // The rejection reaches the core, which answers that the detached core has
  // no connection.
  decideExecutorApproval(*app_, wait, "reject");
  // The answer arrives from a task, so the test polls. The predicate takes the app's mutex itself,
  // which is why the lock for the final check is taken only afterwards.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(app_->mu);
    return !b->busy && !b->err.empty();
  }));
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(b->err, core::kExecNoLink);
}

// Times in these texts are local: pinned to UTC for the test.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv. An empty
    // optional records that the variable was not set at all, which is different from being set to
    // nothing.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library keeps its own zone state, and tzset makes it read TZ again.
    tzset();
  }
  void TearDown() override {
    // An unset variable has to be removed again, not set to an empty string, or later tests in the
    // process would run with a different zone setting.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

using ExecutorTexts = UtcZone;

TEST_F(ExecutorTexts, DetailsAutoRunStatusClockAndSystemResult) {
  // 2026-12-18 08:17:02 UTC, expiring a minute later.
  core::ExecutorApproval a = approval("ap-1", 1797581822, 1797581882);
  a.Approval.Revision = 3;
  a.Approval.RequestHash = "sha256:ab";
  a.Executor.Name = "ПК\u200B";
  a.Job.Operation = executor::Operation{.Kind = "exec", .Argv = {"git", "status"}, .Cwd = "C:\\src"};
  // The zero-width space in the executor's name comes out as a visible escape. The JSON body holds
  // only the fields that were set, so there is no timeout or text in it.
  EXPECT_EQ(executorApprovalDetails(a),
            "Задание job-ap-1 · версия запроса 3\n"
            "Исполнитель ПК\\u{200B} · ID pc\n"
            "Создано 18.12 08:17:02 · истекает 08:18:02\n"
            "Хэш запроса: sha256:ab\n"
            "{\n  \"kind\": \"exec\",\n  \"argv\": [\n    \"git\",\n    \"status\"\n  ],\n  \"cwd\": \"C:\\\\src\"\n}");
  // A script is shown once, under its header line.
  a.Job.Operation = executor::Operation{.Kind = "system-powershell", .TimeoutSeconds = 120, .Text = "a\\u{202E}\r\nb"};
  const std::string details = executorApprovalDetails(a);
  EXPECT_NE(details.find("\nSYSTEM · фоновый PowerShell · без окна и UAC · таймаут 120 с\na\\u{005C}u{202E}\r\nb"),
            std::string::npos)
      << details;

  EXPECT_EQ(execClock(1797581822), "08:17");
  // Zero means that there is no time, so nothing is shown instead of the start of 1970.
  EXPECT_EQ(execClock(0), "");

  const Palette& p = kDarkPalette;
  struct Case {
    std::string state, result, text;
    Color color;
  };
  // A job state of "succeeded" is not enough for green: a non-zero exit code turns it into an
  // error. A null or absent exit code only leaves the number out, and the state then decides the
  // text.
  const Case cases[] = {
      {"succeeded", R"({"exitCode":3})", "Ошибка · код 3", p.Red},
      {"succeeded", R"({"exitCode":0})", "Завершено · код 0", p.Green},
      {"succeeded", "", "Завершено", p.Green},
      {"failed", R"({"exitCode":2})", "Ошибка · код 2", p.Red},
      {"failed", R"({"exitCode":null})", "Ошибка", p.Red},
      {"cancelled", "", "Отменено", p.Muted},
      {"unknown", "", "Результат неизвестен", p.Muted},
      {"dispatched", "", "Выполняется", p.Link},
  };
  for (const Case& c : cases) {
    executor::Job job;
    job.State = c.state;
    // An empty string in the table leaves the job without a result, which is a different case from
    // a result whose exitCode is null.
    if (!c.result.empty()) job.Result = RawJson::FromValid(c.result);
    const execStatus st = execAutoStatus(p, job);
    EXPECT_EQ(st.text, c.text) << c.state << " " << c.result;
    EXPECT_EQ(st.color, c.color) << c.state << " " << c.result;
  }

  core::SystemPowerShellResult r{.ExitCode = 0, .Stdout = "", .Stderr = "oops\u200B", .Truncated = true, .TimedOut = true};
  // The notes are joined in one line after the code, even when the code is 0. Both stream headings
  // are printed even if a stream is empty, so the reader sees that nothing was written to it.
  EXPECT_EQ(systemPowerShellResultText(r),
            "Код завершения: 0 · таймаут · вывод обрезан до 64 КиБ на поток\nstdout:\n\nstderr:\noops\\u{200B}");
  r = core::SystemPowerShellResult{.ExitCode = 1, .Stdout = "x\r\n", .Cancelled = true};
  // The output keeps its own line break and the separator is added after it, which gives the blank
  // line before the stderr heading.
  EXPECT_EQ(systemPowerShellResultText(r), "Код завершения: 1 · отменено\nstdout:\nx\r\n\nstderr:\n");
}

// Cards of closed requests in a dialogue whose one turn started before them.
class ExecutorOutcomeTest : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    WireExecutorCards(*app_);
    AddServer("s1", true);
    key_ = AddThread("s1", "t1", "Диалог");
    now_ = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
    std::unique_lock lock(core_->Mu);
    core_->hosts["s1"]->Generation = 1;
    core::History h;
    h.Loaded = true;
    h.Turns.push_back(Json{{"id", "T1"}, {"status", "completed"}, {"startedAt", now_ - 100}, {"items", Json::array()}});
    core_->Histories[key_] = h;
    std::lock_guard ui(app_->mu);
    app_->selected = key_;
  }
  // Makes a request that was already decided. Its expiry also lies in the past, so the cards show
  // that a closed request reports its outcome and not an expired deadline.
  core::ExecutorApproval Closed(const std::string& id, executor::Operation op, const std::string& state,
                                const std::string& job_state) {
    core::ExecutorApproval a = approval(id, now_ - 50, now_ - 10);
    a.Job.Operation = std::move(op);
    a.Job.RequestHash = a.Approval.RequestHash = executor::ActionHash(a.Job.Operation);
    a.Approval.State = state;
    a.Job.State = job_state;
    return a;
  }
  void Store(const core::ExecutorApproval& a) {
    std::unique_lock lock(core_->Mu);
    // Storing again under the same key replaces the approval; this is how a test gives a job a new
    // revision between two frames.
    core_->ExecutorApprovals[a.Key()] = a;
  }
  // Gives null when no record exists, which RecordsGoWithTheirApprovals relies on. The returned
  // shared pointer outlives the record's removal from the map.
  std::shared_ptr<execApprovalButtons> Buttons(const std::string& id) {
    std::lock_guard lock(app_->mu);
    auto it = app_->execApprovalBtns.find(core::ExecutorApprovalKey("s1", id));
    return it == app_->execApprovalBtns.end() ? nullptr : it->second;
  }
  // The result is false when nothing at this tag takes a click, so tests also use it to check that
  // a button is absent or blocked.
  bool Click(const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  // Looks in the tree of the frame last drawn, so a node has to be looked up again after each
  // Frame.
  const AccessNode* Node(const void* tag) { return app_->Access().tree().Find(tag); }
  // Whether the frame drew s, wrapped over lines or glyph by glyph: the
  // frame's texts and s compared without their white space.
  bool ShowsFlat(std::string_view s) const {
    // Only ASCII blanks are removed, which leaves UTF-8 sequences whole. As a consequence, this
    // comparison cannot notice a missing or extra space.
    auto flat = [](std::string_view t) {
      std::string out;
      for (char c : t) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
      }
      return out;
    };
    // The card's selectable text is painted at replay.
    std::vector<PlacedText> runs;
    // The huge rectangle keeps text outside the visible area from being cut off.
    app_->FrameOps().Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);
    std::string all = Texts();
    for (const PlacedText& t : runs) all += t.text;
    return flat(all).find(flat(s)) != std::string::npos;
  }
  std::string key_;
  int64_t now_ = 0;
};

TEST_F(ExecutorOutcomeTest, OutcomeOpensOnTheFullCommandLine) {
  Store(Closed("ok", {.Kind = "exec", .Argv = {"C:\\Program Files\\Git\\cmd\\git.exe", "commit", "-m", "fix it"}},
               "approved", "succeeded"));
  Frame();
  const auto b = Buttons("ok");
  ASSERT_NE(b, nullptr);
  // While closed, the card names the program without its directory, and so without the quotes that
  // the space in the path would require.
  EXPECT_TRUE(ShowsFlat("git.exe commit -m \"fix it\""));
  EXPECT_TRUE(ShowsFlat("Разрешено один раз · выполнено"));
  EXPECT_FALSE(ShowsFlat("C:\\Program Files"));
  const AccessNode* toggle = Node(&b->outcome);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->sem.role, Role::kButton);
  EXPECT_EQ(toggle->sem.description, "Раскрыть команду");
  EXPECT_FALSE(toggle->sem.states & kStateSelected);
  // The clickable row must be at least 44 units high.
  EXPECT_GE(toggle->rect.y1 - toggle->rect.y0, 44);

  ASSERT_TRUE(Click(&b->outcome));
  // The click changes the state, and this frame draws the result of it.
  Frame();
  EXPECT_TRUE(b->outcomeOpen);
  const std::string full = "\"C:\\Program Files\\Git\\cmd\\git.exe\" commit -m \"fix it\"";
  EXPECT_TRUE(ShowsFlat(full)) << Texts();
  toggle = Node(&b->outcome);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->sem.description, "Свернуть команду");
  EXPECT_TRUE(toggle->sem.states & kStateSelected);
  // The opened body is tagged with the record itself. Its accessible name is the full command in
  // one piece, however the drawn text is wrapped.
  const AccessNode* body = Node(b.get());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->sem.name, full);

  ASSERT_TRUE(Click(&b->outcome));
  Frame();
  EXPECT_FALSE(b->outcomeOpen);
  EXPECT_FALSE(ShowsFlat(full));
}

TEST_F(ExecutorOutcomeTest, SystemOutputLoadsOnOpeningAndAgainAfterAFailure) {
  core::ExecutorApproval sps =
      Closed("sps", {.Kind = "system-powershell", .TimeoutSeconds = 60, .Text = "Get-Service"}, "auto_approved",
             "succeeded");
  // This rule ID is what the SYSTEM permission on the card refers to; the revoke icon checked
  // further down withdraws it.
  sps.Approval.SystemPowerShellRuleID = "rule-s";
  sps.SystemPowerShellVersion = 1;
  sps.Job.Revision = 4;
  Store(sps);
  Store(Closed("plain", {.Kind = "exec", .Argv = {"ls"}}, "approved", "succeeded"));
  Frame();
  const auto b = Buttons("sps"), plain = Buttons("plain");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(ShowsFlat("SYSTEM · фоновый PowerShell · Get-Service"));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_TRUE(b->systemResultKey.empty()) << "nothing loads while closed";
  }
  ASSERT_TRUE(Click(&plain->outcome));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_TRUE(plain->systemResultKey.empty()) << "a command has no output to load";
  }
  ASSERT_TRUE(Click(&b->outcome));
  // The detached core has no link: the load fails and says how to retry.
  const std::string failed = std::string(core::kExecNoLink) +
                             "\nСверните и снова раскройте карточку, чтобы повторить загрузку результата.";
  // The load ends on a task, so frames are drawn until its error appears.
  ASSERT_TRUE(testing::FramesUntil([&] { return ShowsFlat(failed); }, [this](auto p) { Frame(std::move(p)); }));
  {
    std::lock_guard lock(app_->mu);
    // The key joins server, generation, job ID and job revision with NUL bytes: 2+1+1+1+7+1+1 =
    // 14. The length must be given, or the string would end at the first NUL, and the literal is
    // split so that a digit after \0 is not read as part of an octal escape.
    EXPECT_EQ(b->systemResultKey, std::string("s1\0" "1\0job-sps\0" "4", 14));
  }
  EXPECT_TRUE(ShowsFlat("Запуск по разрешению SYSTEM. Отзыв запрещает новые выдачи; уже переданная команда может "
                    "завершиться. Выполненное не отменяется."));
  const AccessNode* icon = Node(&b->revoke);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->sem.description, "Отозвать разрешение SYSTEM");
  EXPECT_EQ(icon->sem.name, "Отозвать разрешение SYSTEM");
  EXPECT_EQ(icon->rect.x1 - icon->rect.x0, 44);
  // Frames alone do not retry.
  Frame();
  {
    std::lock_guard lock(app_->mu);
    EXPECT_FALSE(b->systemResultLoading);
  }
  // Collapsing and opening again clears the failure and loads once more.
  ASSERT_TRUE(Click(&b->outcome));
  ASSERT_TRUE(Click(&b->outcome));
  EXPECT_FALSE(ShowsFlat(failed));
  ASSERT_TRUE(testing::FramesUntil([&] { return ShowsFlat(failed); }, [this](auto p) { Frame(std::move(p)); }));
  // A new revision of the job drops what was shown and loads again.
  {
    std::lock_guard lock(app_->mu);
    // The record is filled as a finished load would leave it, since the detached core cannot
    // deliver one. Its key still names revision 4, so the next frame keeps the text; storing
    // revision 5 makes the key differ and the text goes.
    b->systemResultError.clear();
    b->systemResultText = "Код завершения: 0";
  }
  Frame();
  EXPECT_TRUE(ShowsFlat("Код завершения: 0"));
  sps.Job.Revision = 5;
  Store(sps);
  Frame();
  EXPECT_FALSE(ShowsFlat("Код завершения: 0"));
  // The last frame started one more load, which has to end before the fixture is taken down.
  app_->WaitTasks();
}

TEST_F(ExecutorOutcomeTest, AutoRunCardAsksBeforeRevoking) {
  core::ExecutorApproval run = Closed("run", {.Kind = "exec", .Argv = {"npm", "test"}}, "auto_approved", "succeeded");
  // The job state says "succeeded", but the exit code of 3 makes the card show an error.
  run.Job.Result = RawJson::FromValid(R"({"exitCode":3})");
  run.Approval.ExecRuleID = "rule-1";
  Store(run);
  core::ExecutorApproval bare = Closed("bare", {.Kind = "exec", .Argv = {"ls"}}, "auto_approved", "cancelled");
  // Zero is the value for which execClock gives an empty text, so this card also covers a run
  // without a known time.
  bare.Job.CreatedAt = 0;
  Store(bare);
  Frame();
  const auto b = Buttons("run");
  ASSERT_NE(b, nullptr);
  for (const char* want : {"Команда на компьютере «ПК»", "Ошибка · код 3", "npm test", "Отозвать разрешение…",
                           "Отменено", "Запущено без запроса по постоянному разрешению «Только эта команда»"}) {
    EXPECT_TRUE(ShowsFlat(want)) << want;
  }
  // The card without a rule has no revoke button.
  EXPECT_FALSE(Click(&Buttons("bare")->revoke));
  // The first click only opens the question. Nothing is sent until revokeYes is clicked, and
  // revokeNo brings the first button back.
  ASSERT_TRUE(Click(&b->revoke));
  Frame();
  EXPECT_TRUE(ShowsFlat("Отозвать постоянное разрешение «Только эта команда» для «ПК»? Следующий запуск этой команды "
                    "потребует подтверждения. Уже выполненное не отменяется."));
  ASSERT_TRUE(Click(&b->revokeNo));
  Frame();
  EXPECT_TRUE(ShowsFlat("Отозвать разрешение…"));
  // Confirmed: the detached core cannot reach the agent; the failure is
  // said once and the button is offered again.
  ASSERT_TRUE(Click(&b->revoke));
  Frame();
  ASSERT_TRUE(Click(&b->revokeYes));
  ASSERT_TRUE(testing::FramesUntil([&] { return ShowsFlat(std::string(core::kExecNoLink) + ". Действие автоматически не повторяется."); },
                                   [this](auto p) { Frame(std::move(p)); }));
  EXPECT_TRUE(ShowsFlat("Отозвать разрешение…"));
  // Not current after a reconnect: the button takes no input.
  {
    std::unique_lock lock(core_->Mu);
    // The stored approvals still carry generation 1, so from the next frame on they belong to an
    // earlier connection.
    core_->hosts["s1"]->Generation = 2;
  }
  Frame();
  EXPECT_FALSE(Click(&b->revoke));
}

TEST_F(ExecutorOutcomeTest, ADifferingArgumentIsMarkedInTheCommand) {
  struct Case {
    int64_t index;
    bool marked;  // drawn word by word with "--force" in Amber, else as one line
  };
  // Index 2 really is "--force" in the argv. Index 0 points at "git", which is not the hint's
  // actual value, and index 3 lies past the three arguments; in both cases the mark is dropped and
  // the command is drawn plainly.
  for (const Case c : {Case{2, true}, Case{0, false}, Case{3, false}}) {
    {
      std::unique_lock lock(core_->Mu);
      core_->ExecutorApprovals.clear();
    }
    core::ExecutorApproval a = approval("hint", now_ - 5, now_ + 300);
    a.Job.Operation.Argv = {"git", "push", "--force"};
    a.Job.RequestHash = a.Approval.RequestHash = executor::ActionHash(a.Job.Operation);
    a.RuleHint = executor::ExecRuleDifference{.Field = "argument", .Index = c.index, .Expected = "--tags",
                                              .Actual = "--force"};
    Store(a);
    Frame();
    Color amberInk;
    {
      std::lock_guard lock(app_->mu);
      amberInk = app_->p.Amber;
    }
    bool amber = false, whole = false;
    for (const Op& op : app_->FrameOps().ops()) {
      if (op.kind != OpKind::kText) continue;
      const std::string_view t = app_->FrameOps().TextAt(op);
      // A marked command is drawn as separate words, so the argument has a text op of its own with
      // its own colour. An unmarked one is a single op holding the whole line.
      amber |= t == "--force" && op.color == amberInk.U32();
      whole |= t == "git push --force";
    }
    EXPECT_EQ(amber, c.marked) << c.index;
    EXPECT_EQ(whole, !c.marked) << c.index;
  }
}

TEST_F(ExecutorOutcomeTest, RecordsGoWithTheirApprovals) {
  for (const char* id : {"gone", "busy", "unknown", "kept"}) {
    Store(Closed(id, {.Kind = "exec", .Argv = {"ls"}}, "approved", "succeeded"));
  }
  Frame();
  const auto busy = Buttons("busy"), unknown = Buttons("unknown");
  ASSERT_NE(busy, nullptr);
  ASSERT_NE(unknown, nullptr);
  {
    std::lock_guard lock(app_->mu);
    // The flags are set before the approvals are erased, so the next frame already finds a reason
    // to keep these two records.
    busy->busy = true;
    unknown->alwaysUnknown = true;
  }
  {
    std::unique_lock lock(core_->Mu);
    for (const char* id : {"gone", "busy", "unknown"}) core_->ExecutorApprovals.erase(core::ExecutorApprovalKey("s1", id));
  }
  Frame();
  // Erasing an approval leaves its record alone; the frame drawn afterwards removes it.
  EXPECT_EQ(Buttons("gone"), nullptr);
  EXPECT_NE(Buttons("kept"), nullptr);
  EXPECT_NE(Buttons("busy"), nullptr) << "a decision still runs on it";
  EXPECT_NE(Buttons("unknown"), nullptr) << "an unconfirmed permanent permission is not forgotten";
  {
    std::lock_guard lock(app_->mu);
    // Once the decision is over nothing holds the record any more, and the next frame drops it.
    busy->busy = false;
  }
  Frame();
  EXPECT_EQ(Buttons("busy"), nullptr);
}

}  // namespace
}  // namespace nolt::ui

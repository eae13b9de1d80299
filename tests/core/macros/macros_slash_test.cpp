// The scope of a slash action, the reasons a row cannot run, and the
// literal sends.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/macros/macros_texts.h"

namespace nolt::core {
namespace {

// Checks how a slash scope is captured for one dialogue, validated again after the state has
// moved, and turned into the reason a row may not run. SetUp builds a detached core holding one
// online host and one idle thread under key_. The helpers lock core_->Mu themselves, so a test
// changes state in its own braces under an exclusive lock and lets go before it calls one. The
// closing tests turn to literal text, where a snapshot of the draft plays the part that the scope
// plays elsewhere.
class SlashScopeTest : public ::testing::Test {
 protected:
  // ValidationReasons runs this again for each case, so it replaces the core and the catalog
  // instead of adding to them.
  void SetUp() override {
    core_ = Core::NewDetached(State{}, nullptr, &clock_);
    auto catalog = ParseSlashCatalog(BuiltinSlashCatalog());
    ASSERT_TRUE(catalog);
    catalog_ = std::move(*catalog);
    // The mutex belongs to the core just made, so the lock has to come after core_ is replaced.
    std::unique_lock lock(core_->Mu);
    auto host = std::make_shared<Host>();
    host->Status = HostOnline;
    host->Generation = 3;
    core_->hosts["a"] = host;
    Thread t;
    t.ServerID = "a";
    t.Data = Json{{"id", "t"}, {"status", {{"type", "idle"}}}};
    core_->Threads[key_] = t;
  }
  // A refused capture is recorded as a failure and yields an empty scope, because the fatal ASSERT
  // macros cannot be used in a function that returns a value.
  SlashScope Capture() {
    std::shared_lock lock(core_->Mu);
    auto scope = core_->CaptureSlashScopeLocked(key_);
    EXPECT_TRUE(scope) << scope.error().Message();
    return scope ? *scope : SlashScope{};
  }
  // Empty text means that the scope still holds, which lets a table compare success and refusal in
  // the same way.
  std::string Reason(const SlashScope& scope) {
    std::shared_lock lock(core_->Mu);
    auto st = core_->ValidateSlashScopeLocked(scope);
    return st ? "" : st.error().Message();
  }
  // The reference points into catalog_ and lasts until the next SetUp. An unknown id fails the
  // test and gives the first row, as something has to be returned.
  const SlashCommand& Row(std::string_view id) {
    for (const SlashCommand& r : catalog_.Commands) {
      if (r.ID == id) return r;
    }
    ADD_FAILURE() << id;
    return catalog_.Commands.front();
  }
  // The caller must not own Mu already: std::shared_mutex is not recursive.
  std::string ActionReason(const SlashScope& scope, std::string_view id) {
    std::shared_lock lock(core_->Mu);
    return core_->SlashActionReasonLocked(scope, Row(id));
  }

  // Declared before core_ and so destroyed after it, since the core was given its address.
  FakeClock clock_;
  std::unique_ptr<Core> core_;
  SlashCatalog catalog_;
  const std::string key_ = ThreadKey("a", "t");
};

TEST_F(SlashScopeTest, CaptureRefusals) {
  // Held for the whole test, because the capture is called directly in its Locked form and the
  // host is changed between the two calls.
  std::unique_lock lock(core_->Mu);
  auto missing = core_->CaptureSlashScopeLocked(ThreadKey("a", "none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), kScopeNoDialogue);
  core_->hosts["a"]->Status = HostReconnecting;
  auto offline = core_->CaptureSlashScopeLocked(key_);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Message(), kScopeOffline);
}

TEST_F(SlashScopeTest, ValidationReasons) {
  struct Case {
    const char* name;
    // The change receives the scope as well as the core, as whether the dialogue is still current
    // is asked through a callback on the scope.
    std::function<void(Core&, SlashScope&)> change;
    std::string_view want;
  } cases[] = {
      {"unchanged", [](Core&, SlashScope&) {}, ""},
      {"a dialogue without a draft record", [this](Core& c, SlashScope&) { c.state.Drafts.erase(key_); }, ""},
      {"the user switched dialogues, whatever else changed",
       [this](Core& c, SlashScope& s) {
         s.Current = [] { return false; };
         // Erasing the thread alone would give kScopeDialogueChanged. With both changes made, the
         // answer shows that the check for the current dialogue wins.
         c.Threads.erase(key_);
       },
       kScopeNotCurrent},
      {"the dialogue gained another folder",
       [this](Core& c, SlashScope&) { c.Threads[key_].Data.Set("cwd", "/srv/other"); }, kScopeDialogueChanged},
      {"the dialogue went away", [this](Core& c, SlashScope&) { c.Threads.erase(key_); }, kScopeDialogueChanged},
      {"a reconnection", [](Core& c, SlashScope&) { c.hosts["a"]->Generation = 4; }, kScopeConnectionChanged},
      {"a new runtime entry with the same generation",
       [](Core& c, SlashScope&) {
         // The copy keeps generation 3 and the online status, so only the identity of the Host
         // object tells the two entries apart.
         auto fresh = std::make_shared<Host>(*c.hosts["a"]);
         c.hosts["a"] = fresh;
       },
       kScopeConnectionChanged},
      {"offline", [](Core& c, SlashScope&) { c.hosts["a"]->Status = HostReconnecting; }, kScopeConnectionChanged},
      {"archived", [this](Core& c, SlashScope&) { c.Archived[key_] = c.Threads[key_]; }, kScopeArchived},
      {"a send of unknown outcome", [this](Core& c, SlashScope&) { c.state.Drafts[key_].Uncertain = true; },
       kScopeSending},
      {"a send running", [this](Core& c, SlashScope&) { c.state.Drafts[key_].Sending = true; }, kScopeSending},
      {"an upload running",
       [this](Core& c, SlashScope&) { c.state.Drafts[key_].Files.push_back(DraftFile{.ID = "f", .Uploading = true}); },
       kScopeUploading},
  };
  for (const Case& c : cases) {
    // Each change damages the core, so every case starts from a new one.
    SetUp();
    SlashScope scope = Capture();
    // The thread's data has no cwd, and the folder then reads as "/".
    EXPECT_EQ(scope.Folder, "/") << c.name;
    {
      std::unique_lock lock(core_->Mu);
      // Gives the draft cases a record to erase or alter. It is written after the capture, so the
      // "unchanged" case also shows that typing does not spoil a scope.
      core_->state.Drafts[key_].Text = "x";
      c.change(*core_, scope);
    }
    EXPECT_EQ(Reason(scope), c.want) << c.name;
    // Called with no lock held, unlike the Locked form behind Reason; both must give the same
    // answer.
    auto st = core_->ValidateSlashScope(scope);
    EXPECT_EQ(st ? "" : st.error().Message(), c.want) << c.name;
  }
}

TEST_F(SlashScopeTest, ActionReasons) {
  // One scope serves the whole test: a change of the thread's status alters the row's reason
  // without a new capture.
  const SlashScope scope = Capture();
  EXPECT_EQ(ActionReason(scope, "codex:/compact"), "");
  EXPECT_EQ(ActionReason(scope, "claude:/compact"), Row("claude:/compact").Reason);
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads[key_].Data.Set("status", Json{{"type", "active"}});
  }
  EXPECT_EQ(ActionReason(scope, "codex:/compact"), kSlashAnswerRunning);
  EXPECT_EQ(ActionReason(scope, "codex:/model"), "");
  {
    std::unique_lock lock(core_->Mu);
    // With the status gone, the last turn of the loaded history is the only sign of a running
    // answer.
    core_->Threads[key_].Data.Edit([](Json& d) { d.erase("status"); });
    History& h = core_->Histories[key_];
    h.Loaded = true;
    h.Turns.push_back(Json{{"id", "turn-1"}, {"status", "inProgress"}});
  }
  EXPECT_EQ(ActionReason(scope, "codex:/compact"), kSlashAnswerRunning);
  {
    std::unique_lock lock(core_->Mu);
    core_->Histories[key_].Turns.back()["status"] = "completed";
  }
  EXPECT_EQ(ActionReason(scope, "codex:/compact"), "");
  {
    std::unique_lock lock(core_->Mu);
    core_->Archived[key_] = core_->Threads[key_];
  }
  EXPECT_EQ(ActionReason(scope, "codex:/fast"), kScopeArchived);
  // A row that is not wired answers with its own reason, whatever the scope.
  for (const SlashCommand& r : catalog_.Commands) {
    if (r.Wired()) continue;
    std::shared_lock lock(core_->Mu);
    // The dialogue is archived by now, yet the row's own reason is expected and not
    // kScopeArchived. A row with an empty Reason falls back to kSlashReferenceOnly.
    EXPECT_EQ(core_->SlashActionReasonLocked(scope, r), r.Reason.empty() ? kSlashReferenceOnly : r.Reason) << r.ID;
  }
}

// An open agent mutation holds the actions that change the dialogue, and a
// compaction under way or of unknown outcome holds another one.
TEST_F(SlashScopeTest, ActionReasonsReadTheWorkspaceState) {
  const SlashScope scope = Capture();
  {
    std::unique_lock lock(core_->Mu);
    core_->workspaceLocked(key_).CompactPhase = "uncertain";
  }
  EXPECT_EQ(ActionReason(scope, "codex:/compact"), "Сжатие уже запрошено: uncertain; повтор не отправлен");
  EXPECT_EQ(ActionReason(scope, "codex:/review"), "");
  {
    std::unique_lock lock(core_->Mu);
    // A completed compaction no longer holds anything, so the refusals below come from the agent
    // mutation alone.
    core_->workspaceLocked(key_).CompactPhase = "completed";
    core_->workspaceLocked(key_).AgentMutationPending = true;
  }
  for (const char* id : {"codex:/compact", "codex:/review"}) {
    EXPECT_EQ(ActionReason(scope, id), kSlashMutationUnknown) << id;
  }
  EXPECT_EQ(ActionReason(scope, "codex:/model"), "");
}

TEST_F(SlashScopeTest, SendAsTextRefusesBlankText) {
  auto st = core_->SendAsText(key_, "  \n ", "", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), kSendAsTextEmpty);
}

TEST_F(SlashScopeTest, LiteralDraftIsConfirmedAgainstTheSnapshot) {
  {
    std::unique_lock lock(core_->Mu);
    Draft& d = core_->draftLocked(key_);
    d.Text = "/compact";
    d.Files.push_back(DraftFile{.ID = "f", .Name = "a.txt", .Uploading = true, .Progress = 10});
  }
  const Draft snapshot = core_->Draft(key_);
  {
    std::unique_lock lock(core_->Mu);
    // One step of upload progress, 10 to 11, is enough to make the snapshot differ from the stored
    // draft.
    core_->state.Drafts[key_].Files[0].Progress = 11;
  }
  auto refused = core_->PrepareLiteralDraft(key_, "/compact now", snapshot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), kLiteralConfirmChanged);
  EXPECT_EQ(core_->Draft(key_).Text, "/compact");

  // A new snapshot is taken with progress 11. The upload still runs, and that alone does not
  // refuse the literal draft.
  const Draft current = core_->Draft(key_);
  auto copy = core_->PrepareLiteralDraft(key_, "/compact now", current);
  ASSERT_TRUE(copy) << copy.error().Message();
  const Draft stored = core_->Draft(key_);
  EXPECT_EQ(stored.Text, "/compact now");
  // Replacing the text counts as exactly one change of the draft.
  EXPECT_EQ(stored.Changes, current.Changes + 1);
  EXPECT_TRUE(MatchLiteralDraft(*copy, stored));
}

}  // namespace
}  // namespace nolt::core

// The records of switched dialogues and the questions the frame asks of
// them: pending, inactive, earlier rows and the notice, with the sidebar and
// the conversation that read them.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "chat/chat_fixture.h"
#include "core/core_keys.h"
#include "ui/handoff/handoff_records.h"
#include "ui/sidebar/sidebar_views.h"

namespace nolt::ui {
namespace {

using core::ClaudeHandoffMessage;
using core::RuntimeHandoffLink;
using core::RuntimeHandoffRef;

// Checks how a dialogue that moved from one runtime to another is recorded and shown. The first
// tests call the label, server and row helpers directly on hand-made links. The later ones use a
// fixture that records a chain of two segments in a real app and then ask whether a dialogue is
// pending or inactive, and what a drawn frame shows. The chain and the notice live in the app's
// runtimeHandoff state, so a frame has to be run after a dialogue is opened before its texts can
// be checked.
TEST(HandoffRecords, CrossRuntimeLabelsAndServers) {
  const std::string claude = core::ClaudeKey("cloud:ab12", "s1");
  const std::string codex = core::ThreadKey("srv", "t1");
  struct Case {
    std::string source, runtime;
    bool cross;
  };
  // A switch is across runtimes when the family of the source key differs from the target's. A
  // Claude key moving to "claude-sdk-v1" therefore stays within its family despite the version
  // suffix.
  for (const Case& c : {Case{claude, "codex", true}, Case{claude, "claude-sdk-v1", false},
                        Case{codex, "claude-sdk-v1", true}, Case{codex, "codex", false}}) {
    modelHandoff m;
    m.source = c.source;
    m.runtime = c.runtime;
    EXPECT_EQ(m.crossRuntime(), c.cross) << c.source << " → " << c.runtime;
  }
  EXPECT_EQ(runtimeLabel("claude-sdk-v1"), "Claude SDK");
  EXPECT_EQ(runtimeLabel("claude-sdk"), "Claude SDK");
  EXPECT_EQ(runtimeLabel("codex"), "Codex");
  // An empty runtime counts as Codex.
  EXPECT_EQ(runtimeLabel(""), "Codex");
  // This server ID has a colon of its own, so the server cannot be found by cutting the key at a
  // fixed first separator.
  EXPECT_EQ(runtimeHandoffServer(claude), "cloud:ab12");
  EXPECT_EQ(runtimeHandoffServer(codex), "srv");
}

TEST(HandoffRecords, PriorRowsFollowTheChainAndEndWithTheMarker) {
  RuntimeHandoffLink link;
  link.Anchor = {"codex", "t1"};
  link.Segments = {{{"codex", "t1"}, ""}, {{"claude-sdk", "s1"}, "op1"}, {{"codex", "t2"}, "op2"}};
  // There is one history for each segment before the last. The first has two messages and the
  // second could not be read.
  const std::vector<std::optional<std::vector<ClaudeHandoffMessage>>> histories = {
      std::vector<ClaudeHandoffMessage>{{"user", "Сделай отчёт"}, {"assistant", "Готово"}}, std::nullopt};
  // Two message rows, one row standing in for the unread history and one closing marker make four.
  // Answers are labelled with the runtime of their segment, the user's messages with "Вы", and the
  // marker with Codex, the runtime of the last segment.
  const std::vector<claudeTranscriptRow> want = {{"Вы", "Сделай отчёт"},
                                                 {"Codex", "Готово"},
                                                 {"Claude SDK", "История недоступна"},
                                                 {"Codex", "Исполнитель сменился"}};
  EXPECT_EQ(priorRowsOf(link, histories), want);
  // A link without segments gives no rows at all, not even the marker.
  EXPECT_TRUE(priorRowsOf(RuntimeHandoffLink{}, {}).empty());
}

// Sets up three dialogues on one server: plain_ is in no chain, former_ is the first segment of a
// chain and active_ its last. The tests compare how the same question is answered for each.
class HandoffPredicates : public testing::ChatFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because app_ and the Add helpers are used right after it.
    ChatFixture::SetUp();
    WireSidebar(*app_);
    AddServer("srv", true);
    plain_ = AddThread("srv", "plain", "Обычный диалог");
    former_ = AddThread("srv", "t1", "Прежний сегмент");
    active_ = AddThread("srv", "t2", "Действующий сегмент");
    RuntimeHandoffLink link;
    link.Anchor = {"codex", "t1"};
    link.Segments = {{{"codex", "t1"}, ""}, {{"codex", "t2"}, "op1"}};
    // The recording function ends in Locked, so the mutex is taken here by the caller, after the
    // threads have been added.
    std::lock_guard lock(app_->mu);
    recordRuntimeHandoffLinkLocked(app_->runtimeHandoff, "srv", link,
                                   priorRowsOf(link, {std::vector<ClaudeHandoffMessage>{{"user", "Первый вопрос"}}}),
                                   true);
  }
  // A selection of 0 leaves the entry in the map but counts as not resolving, as the pending test
  // checks.
  void Resolving(const std::string& key, uint64_t selection) {
    std::lock_guard lock(app_->mu);
    app_->runtimeHandoff.resolving[key] = selection;
  }
  std::string plain_, former_, active_;
};

TEST_F(HandoffPredicates, PendingAndInactiveFollowTheChainAndTheResolve) {
  struct Case {
    const std::string* key;
    bool pending, pendingWhileResolving, inactive;
  };
  // Resolving affects only dialogues in a chain: active_ becomes pending while it lasts, former_
  // is pending either way, and plain_ stays free.
  for (const Case& c : {Case{&plain_, false, false, false}, Case{&active_, false, true, false},
                        Case{&former_, true, true, true}}) {
    EXPECT_EQ(runtimeHandoffPending(*app_, *c.key), c.pending) << *c.key;
    EXPECT_EQ(runtimeHandoffInactive(*app_, *c.key), c.inactive) << *c.key;
    Resolving(*c.key, 7);
    EXPECT_TRUE(runtimeHandoffResolving(*app_, *c.key));
    EXPECT_EQ(runtimeHandoffPending(*app_, *c.key), c.pendingWhileResolving) << *c.key << " resolving";
    // Ends the resolve so that it cannot affect the next case.
    Resolving(*c.key, 0);
    EXPECT_FALSE(runtimeHandoffResolving(*app_, *c.key));
  }
  // A switch that runs makes its source pending, known chain or not.
  {
    std::lock_guard lock(app_->mu);
    // Comes last in the test because the entry is not removed again.
    app_->runtimeHandoff.pending[plain_] = std::make_shared<modelHandoff>();
  }
  EXPECT_TRUE(runtimeHandoffPending(*app_, plain_));
}

TEST_F(HandoffPredicates, OnlyTheActiveSegmentShowsEarlierRowsAndTheSidebarLeavesTheFormerOut) {
  EXPECT_TRUE(priorRuntimeRows(*app_, former_).empty());
  EXPECT_TRUE(priorRuntimeRows(*app_, plain_).empty());
  const std::vector<claudeTranscriptRow> rows = priorRuntimeRows(*app_, active_);
  // One recorded message and the marker make two. ASSERT stops the test here on a mismatch, as
  // back() on an empty vector would be undefined.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.back().text, "Исполнитель сменился");

  app_->openThread(active_);
  Frame();
  EXPECT_TRUE(Shows("Первый вопрос")) << Texts();
  EXPECT_TRUE(Shows("Исполнитель сменился"));
  // Finding the plain dialogue proves the sidebar was drawn, so the absence checked next means the
  // former segment was left out and not that the list was missing.
  EXPECT_TRUE(Shows("Обычный диалог"));
  EXPECT_FALSE(Shows("Прежний сегмент")) << Texts();
}

TEST_F(HandoffPredicates, TheNoticeShowsUnderItsOwnDialogueOnly) {
  app_->runtimeHandoff.noticeKey = active_;
  app_->runtimeHandoff.notice = "Диалог продолжен в Codex";
  // Another dialogue is opened first: the notice must be hidden there and still be kept for its
  // own dialogue afterwards.
  app_->openThread(plain_);
  Frame();
  EXPECT_FALSE(Shows("Диалог продолжен в Codex"));
  app_->openThread(active_);
  Frame();
  EXPECT_TRUE(Shows("Диалог продолжен в Codex")) << Texts();
}

}  // namespace
}  // namespace nolt::ui

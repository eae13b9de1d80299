// The draft store and its mirror on the agent.
#include <gtest/gtest.h>

#include <thread>

#include "base/task.h"
#include "core/core_draft_agent.h"

namespace nolt::core {
namespace {

using draft_testing::DraftCoreTest;
using draft_testing::Fault;
using testing::ReadFileText;

class DraftStoreTest : public DraftCoreTest {
 protected:
  // Counts every store for one dialogue since the start of the test, so expected numbers include
  // earlier ones. The comparison adds 1 or 0 per call.
  size_t Puts(const std::string& thread = "thr-1") {
    size_t n = 0;
    for (const auto& c : agent_.Calls("nolt/drafts/put")) n += StrAt(c.params, "threadId") == thread;
    return n;
  }
  // Moving the clock only fires the timers. The wait lets the work they start finish, so that
  // counts read afterwards are final.
  void Advance(Duration d) {
    clock_.Advance(d);
    core_->waitDraftTasks();
  }
};

TEST_F(DraftStoreTest, ReadingCreatesNothingAndTheSameTextChangesNothing) {
  // Looking up an unknown key returns an empty draft and must not insert one, or merely opening a
  // dialogue would fill the state with blank entries.
  EXPECT_EQ(core_->Draft(key_).ID, "");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->state.Drafts.empty());
  }
  core_->SetDraftText(key_, "привет ");
  const core::Draft d = core_->Draft(key_);
  EXPECT_FALSE(d.ID.empty());
  EXPECT_EQ(d.Text, "привет ") << "kept exactly as typed";
  EXPECT_EQ(d.Changes, 1u);
  EXPECT_TRUE(d.Dirty);

  // Setting identical text must be free of side effects: the change count, the revision of the
  // state and the number of armed timers all stay put.
  const uint64_t rev = core_->Rev.load();
  const size_t timers = clock_.PendingTimers();
  core_->SetDraftText(key_, "привет ");
  EXPECT_EQ(core_->Draft(key_).Changes, 1u);
  EXPECT_EQ(core_->Rev.load(), rev) << "no change is noted";
  EXPECT_EQ(clock_.PendingTimers(), timers) << "no flush is armed";
}

TEST_F(DraftStoreTest, TypingIsFlushedOnceASecondAfterTheLastChange) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "a");
  Advance(std::chrono::milliseconds(500));
  core_->SetDraftText(key_, "ab");
  Advance(std::chrono::milliseconds(400));
  core_->SetDraftText(key_, "abc");
  // The last change came at 0.9 s, so the flush is due at 1.9 s. Each change starts the second
  // anew; were the first timer still in force, a store would have happened at 1.0 s.
  Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(Puts(), 0u) << "1.899 s: not yet";
  Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(Puts(), 1u);
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-1"), "text"), "abc");
  const core::Draft d = core_->Draft(key_);
  EXPECT_FALSE(d.Dirty);
  EXPECT_EQ(d.Revision, NumAt(agent_.HeldDraft("thr-1"), "revision"));
  // Updated is in whole seconds of the test clock, which has not moved since the store.
  EXPECT_EQ(d.Updated, std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count());
  EXPECT_TRUE(d.SyncAvailable);

  // Two dialogues changed within one second: each is stored once.
  const std::string other = ThreadKey("s1", "thr-2");
  core_->SetDraftText(key_, "x");
  core_->SetDraftText(other, "y");
  Advance(std::chrono::seconds(2));
  // One store from the typing above plus one for "x".
  EXPECT_EQ(Puts("thr-1"), 2u);
  EXPECT_EQ(Puts("thr-2"), 1u);
}

TEST_F(DraftStoreTest, AfterShutdownAChangeStaysInMemoryOnly) {
  core_->Shutdown();
  const uint64_t rev = core_->Rev.load();
  const size_t timers = clock_.PendingTimers();
  // The change is still recorded as dirty, but nothing may be scheduled any more, since no later
  // flush would be there to serve it.
  core_->SetDraftText(key_, "late");
  const core::Draft d = core_->Draft(key_);
  EXPECT_TRUE(d.Dirty);
  EXPECT_EQ(d.Changes, 1u);
  EXPECT_EQ(core_->Rev.load(), rev) << "no save is asked for";
  EXPECT_EQ(clock_.PendingTimers(), timers) << "no flush is armed";
}

TEST_F(DraftStoreTest, SavedFieldsSurviveARestartAndRuntimeMarksDoNot) {
  {
    // Fields are set directly to reach a combination that no single action produces. The reference
    // points into the shared store, so it is used only while the lock is held.
    std::unique_lock lock(core_->Mu);
    core::Draft& d = core_->draftLocked(key_);
    d.ID = "d1";
    d.Text = "t";
    d.Files = {DraftFile{.ID = "pc1", .Name = "a.png", .Mime = "image/png", .Bytes = 5, .SHA256 = "ab",
                         .Path = "/p", .Local = "/l", .Pasted = true, .Available = true, .Uploading = true,
                         .Progress = 40, .Error = "x"}};
    d.Revision = 3;
    d.Uncertain = true;
    d.SentID = "d1";
    d.SentRevision = 3;
    d.SentChanges = 4;
    d.Sending = true;
    d.Incoming = true;
    d.Applied = 2;
    d.Changes = 4;
    core_->draftSendOwners[key_] = "token";
  }
  core_->flush();
  const Json saved = *ParseJson(ReadFileText(path_));
  // Compares the exact text, which fixes the key names and their order as well as what is left
  // out: upload progress and errors, Sending, Incoming and Applied are missing although all of
  // them were set above. Fields at their zero value, such as the update time, are not written
  // either.
  EXPECT_EQ(WriteJson(saved["drafts"][key_]),
            R"({"id":"d1","text":"t","files":[{"id":"pc1","name":"a.png","mime":"image/png","bytes":5,)"
            R"("sha256":"ab","path":"/p","local":"/l","pasted":true,"available":true}],"revision":3,)"
            R"("uncertain":true,"sentId":"d1","sentRevision":3,"sentChanges":4,"changes":4})");
  Crash();
  const core::Draft d = core_->Draft(key_);
  EXPECT_TRUE(d.Uncertain);
  EXPECT_EQ(d.SentID, "d1");
  EXPECT_EQ(d.SentRevision, 3);
  EXPECT_EQ(d.SentChanges, 4u);
  EXPECT_FALSE(d.Sending) << "a restart ends every reservation";
  EXPECT_FALSE(d.Incoming);
  EXPECT_EQ(d.Applied, 0u);
  ASSERT_EQ(d.Files.size(), 1u);
  EXPECT_FALSE(d.Files[0].Uploading);
  EXPECT_EQ(d.Files[0].Progress, 0);
  EXPECT_EQ(d.Files[0].Error, "");
}

// [SECTION] Mirror

class DraftMirrorTest : public DraftStoreTest {};

TEST_F(DraftMirrorTest, RemoteDraftIsTakenOverButLocalTextIsNeverOverwritten) {
  const std::string other = ThreadKey("s1", "thr-2");
  agent_.PutRemoteDraft("thr-1", "b1", "с другого ПК");
  agent_.PutRemoteDraft("thr-2", "b2", "их текст");
  // The two dialogues differ in one point: the first has no local draft, the second has unsaved
  // local text. The first should follow the agent, the second should replace what the agent holds.
  core_->SetDraftText(other, "мой текст");
  GoOnlineWithDrafts();

  core::Draft d = core_->Draft(key_);
  EXPECT_EQ(d.ID, "b1");
  EXPECT_EQ(d.Text, "с другого ПК");
  EXPECT_TRUE(d.Incoming);
  // The count rises with each remote draft taken over, from 0 to 1 here and to 2 after the next
  // change, while Changes stays at 0 because nobody typed.
  EXPECT_EQ(d.Applied, 1u);
  EXPECT_EQ(d.Changes, 0u);
  EXPECT_FALSE(d.Dirty);
  EXPECT_EQ(core_->Draft(other).Text, "мой текст") << "a dirty draft wins until it is stored";
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-2"), "text"), "мой текст");

  // Another device changes it again: the idle local copy follows.
  agent_.PutRemoteDraft("thr-1", "b1", "ещё раз");
  core_->syncDrafts("s1");
  d = core_->Draft(key_);
  EXPECT_EQ(d.Text, "ещё раз");
  EXPECT_EQ(d.Applied, 2u);
}

TEST_F(DraftMirrorTest, AListThatFailsItsChecksChangesNothing) {
  core_->SetDraftText(key_, "local");
  GoOnlineWithDrafts();
  const core::Draft before = core_->Draft(key_);
  // The first entry is fine and the second has the refused revision 0. Taking entries one at a
  // time would let thr-5 in, so the list must be checked in full before anything is stored.
  Json bad = Json{{"revision", 9},
                  {"drafts", Json::array({Json{{"threadId", "thr-5"}, {"id", "a"}, {"text", "ok"}, {"revision", 2}},
                                          Json{{"threadId", "thr-6"}, {"id", "b"}, {"text", "x"}, {"revision", 0}}})}};
  agent_.SetFaults([&](const std::string& method, const Json&, int) {
    return method == "nolt/drafts/list" ? Fault::Answer(bad) : Fault{};
  });
  core_->syncDrafts("s1");
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Drafts.size(), 1u) << "not even the valid draft is taken";
  EXPECT_EQ(core_->state.Drafts.at(key_).Revision, before.Revision);
}

// A draft the agent's list would refuse is never stored there, so one long
// or odd draft cannot stop the mirror of every other dialogue.
TEST_F(DraftMirrorTest, ADraftBreakingTheAgentsRulesStaysOnThisComputer) {
  GoOnlineWithDrafts();
  // These texts break the same rules that validRemoteDraft applies to incoming drafts; here the
  // rules hold back an outgoing one.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"over 65,536 bytes", std::string(65537, 'a')},
      {"a form feed", "a\fb"},
      {"U+0085", "a\u0085b"},
      {"broken UTF-8", "a\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core_->SetDraftText(key_, c.text);
    // The neighbour's text differs in every round. With the same text SetDraftText would change
    // nothing, and the check below would pass on the previous round's store.
    core_->SetDraftText(ThreadKey("s1", "thr-2"), std::string("рядом ") + c.what);
    core_->syncDrafts("s1");
    EXPECT_TRUE(agent_.HeldDraft("thr-1").is_null()) << "never stored on the agent";
    EXPECT_EQ(StrAt(agent_.HeldDraft("thr-2"), "text"), std::string("рядом ") + c.what);
    const core::Draft d = core_->Draft(key_);
    EXPECT_EQ(d.Text, c.text) << "kept as typed";
    EXPECT_TRUE(d.Dirty);
  }
  // The mirror still works: a draft from another device is taken over.
  agent_.PutRemoteDraft("thr-3", "c3", "с ноутбука");
  core_->syncDrafts("s1");
  EXPECT_EQ(core_->Draft(ThreadKey("s1", "thr-3")).Text, "с ноутбука");
  // Corrected, it is stored.
  core_->SetDraftText(key_, "короче");
  core_->syncDrafts("s1");
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-1"), "text"), "короче");
  EXPECT_FALSE(core_->Draft(key_).Dirty);
}

// The agent already holds a draft its own list refuses (stored by an older
// desktop): the pass still stores the corrected draft, and the mirror recovers.
TEST_F(DraftMirrorTest, AMirrorWhoseListFailsRecoversOnceTheDraftIsCorrected) {
  // 70,000 bytes are above the limit of 65,536, so this one entry makes the core refuse the
  // agent's complete list.
  agent_.PutRemoteDraft("thr-1", "d1", std::string(70000, 'x'));
  {
    std::unique_lock lock(core_->Mu);
    core::Draft d;
    d.ID = "d1";
    d.Text = std::string(70000, 'x');
    // With the agent's current revision and no dirty mark, the local copy looks stored already.
    // The passes below therefore have nothing to send that would repair the list.
    d.Revision = agent_.revision();
    core_->state.Drafts[key_] = d;
  }
  GoOnline();
  core_->syncDrafts("s1");
  agent_.PutRemoteDraft("thr-3", "c3", "с ноутбука");
  core_->syncDrafts("s1");
  EXPECT_TRUE(core_->Draft(ThreadKey("s1", "thr-3")).Text.empty()) << "the list is still refused whole";

  core_->SetDraftText(key_, "исправлено");
  // One call is enough: the corrected text is stored despite the refused first list, and the pass
  // then reads the list again, which brings in thr-3 as well.
  core_->syncDrafts("s1");
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-1"), "text"), "исправлено");
  EXPECT_EQ(core_->Draft(ThreadKey("s1", "thr-3")).Text, "с ноутбука") << "the list passes again";
  EXPECT_TRUE(core_->Draft(key_).SyncAvailable);
}

TEST_F(DraftMirrorTest, AnAgentWithoutDraftMethodsIsLeftAloneUntilItReconnects) {
  agent_.SetFaults([](const std::string& method, const Json&, int) {
    return method.starts_with("nolt/drafts/") ? Fault::Refuse(-32601, "method not found") : Fault{};
  });
  core_->SetDraftText(key_, "x");
  GoOnline();
  core_->syncDrafts("s1");
  core_->syncDrafts("s1");
  // The first refusal is remembered for this connection, so neither sync call asks again. Going
  // online once more forgets it, and the text that stayed dirty is stored then.
  EXPECT_EQ(agent_.Count("nolt/drafts/list"), 1u) << "no further draft calls";
  EXPECT_FALSE(core_->Draft(key_).SyncAvailable);

  agent_.SetFaults(nullptr);
  GoOnline();
  core_->syncDrafts("s1");
  EXPECT_TRUE(core_->Draft(key_).SyncAvailable);
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-1"), "text"), "x");
}

TEST_F(DraftMirrorTest, RequestsDuringAPassCauseExactlyOneMore) {
  GoOnlineWithDrafts();
  // Entered reports that the pass has reached its first list call, and release holds it there
  // while further requests arrive.
  WaitGroup entered, release;
  entered.Add(1);
  release.Add(1);
  agent_.SetFaults([&](const std::string& method, const Json&, int n) {
    // Each pass reads the list twice and going online used calls 1 and 2, so call 3 opens the next
    // pass. Matching that number alone keeps later lists from blocking.
    if (method == "nolt/drafts/list" && n == 3) {  // the first list of the next pass
      entered.Done();
      release.Wait();
    }
    return Fault{};
  });
  // Needs its own thread because the call stays blocked in the fault until release is done.
  std::thread pass([&] { core_->syncDrafts("s1"); });
  entered.Wait();
  // These calls must return at once while the pass is running; if they waited for it,
  // release.Done() would never be reached. However many there are, together they ask for a single
  // further pass.
  for (int i = 0; i < 3; ++i) core_->syncDrafts("s1");
  release.Done();
  pass.join();
  core_->waitDraftTasks();
  EXPECT_EQ(agent_.Count("nolt/drafts/list"), 2u + 2u + 2u) << "the probe pass, the blocked pass, one more";
}

TEST_F(DraftMirrorTest, WhatTheAgentDroppedIsEmptiedUnlessNeverStored) {
  GoOnlineWithDrafts();
  const std::string stored = ThreadKey("s1", "thr-3");
  const std::string fresh = ThreadKey("s1", "thr-4");
  {
    std::unique_lock lock(core_->Mu);
    // Revision 3 without a dirty mark means the agent once held this draft, so its absence from
    // the list means it was removed elsewhere. The second draft keeps revision 0, was never
    // stored, and has to be sent instead of emptied.
    core::Draft& a = core_->draftLocked(stored);
    a.Text = "stale";
    a.Revision = 3;
    a.Applied = 5;
    core::Draft& b = core_->draftLocked(fresh);
    b.Text = "never stored";
  }
  const std::string old_id = core_->Draft(stored).ID;
  core_->syncDrafts("s1");
  const core::Draft a = core_->Draft(stored);
  EXPECT_EQ(a.Text, "");
  // The emptied draft starts afresh: a new ID, the list's revision, and Applied raised from 5 to
  // 6.
  EXPECT_NE(a.ID, old_id);
  EXPECT_EQ(a.Revision, agent_.revision());
  EXPECT_EQ(a.Applied, 6u);
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-4"), "text"), "never stored") << "stored, not dropped";
  EXPECT_EQ(core_->Draft(fresh).Text, "never stored");
}

TEST_F(DraftMirrorTest, AClearAnsweredWithAConflictTakesTheAgentsDraft) {
  GoOnlineWithDrafts();
  const std::string typed = ThreadKey("s1", "thr-2");
  agent_.PutRemoteDraft("thr-1", "other", "written elsewhere");
  agent_.PutRemoteDraft("thr-2", "other2", "theirs");
  {
    std::unique_lock lock(core_->Mu);
    // Both drafts wait for a sent draft to be cleared, while the agent already holds another one
    // under a different ID, so the clear conflicts. Only the second gets text of its own, and that
    // decides whose draft survives.
    for (const std::string& k : {key_, typed}) {
      core::Draft& d = core_->draftLocked(k);
      d.ClearID = "sent";
      d.ClearRevision = 1;
      d.Dirty = true;
    }
    core_->draftLocked(typed).Text = "typed meanwhile";
  }
  core_->syncDrafts("s1");
  const core::Draft d = core_->Draft(key_);
  EXPECT_EQ(d.ClearID, "");
  EXPECT_EQ(d.ID, "other");
  EXPECT_EQ(d.Text, "written elsewhere");
  EXPECT_TRUE(d.Incoming);
  const core::Draft t = core_->Draft(typed);
  EXPECT_EQ(t.ClearID, "");
  EXPECT_EQ(t.Text, "typed meanwhile") << "only the clear mark went";
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-2"), "text"), "typed meanwhile") << "and the text was stored";
}

TEST_F(DraftMirrorTest, FlushOfAllServersWritesTheStateFile) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "before hiding");
  // Shutdown stores waiting drafts without the one-second delay and then writes the state file.
  // The order shows in the last check: written first, the file would still carry the dirty mark.
  core_->Shutdown();
  EXPECT_EQ(StrAt(agent_.HeldDraft("thr-1"), "text"), "before hiding");
  const Json saved = *ParseJson(ReadFileText(path_));
  EXPECT_FALSE(saved["drafts"][key_].contains("dirty"));
}

}  // namespace
}  // namespace nolt::core

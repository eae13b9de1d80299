// Event dispatch through handleEvent: the connection guard, the save rule,
// turn completion marks, chimes and toasts, and the intake of server requests
// with the refusals checked at the agent.
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/core_live_fixture.h"
#include "support/eventually.h"

namespace nolt::core::testing {
namespace {

// Takes its whole setup from LiveTest. Event hands one agent event to the core and returns whether
// the core took it. The tests hold Mu shared while they read the core's maps and exclusively while
// they write its state by hand.
class LiveEvents : public LiveTest {};

TEST_F(LiveEvents, EventsOfAnOlderConnectionChangeNothing) {
  AddThread("t");
  // The attached connection has generation 1, as the calls below pass it, so 0 stands for an event
  // left over from an earlier connection.
  EXPECT_FALSE(Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "a"}, {"delta", "x"}},
                     /*generation=*/0));
  auto other = rpc::Client::New(std::make_shared<rpc::test::MemoryTransport>());
  rpc::Message m;
  m.Method = "turn/started";
  m.Params = RawJson::Of(Json{{"threadId", "t"}, {"turn", {{"id", "u"}}}});
  // The generation is right this time, but the client object is another one. Both must match, so a
  // matching number alone does not let an event in.
  EXPECT_FALSE(LiveTestPeer::Event(*core_, kServer, 1, other, m));
  other->Close();
  std::shared_lock lock(core_->Mu);
  // A refused event must not even create an empty history. Both events name the dialogue "t", and
  // either would have opened a turn for it if taken.
  EXPECT_FALSE(core_->Histories.contains(Key("t")));
}

// The change callback runs after each event, once the event has let go of
// Mu, also when it was idle before the event.
TEST_F(LiveEvents, EachEventReachesTheChangeCallback) {
  auto runs = std::make_shared<std::atomic<int>>(0);  // shared with the runner, which may outlive the core
  auto core = Core::NewDetached(State{}, [runs] { runs->fetch_add(1); }, &clock_);
  AttachServer(*core);
  rpc::Message m;
  m.Method = "item/completed";
  for (int i = 0; i < 5; ++i) {
    m.Params = RawJson::Of(Json{{"threadId", "t"},
                                {"turnId", "u"},
                                {"item", {{"id", "a" + std::to_string(i)}, {"type", "agentMessage"}, {"text", "x"}}}});
    // The count is compared with its value just before this event, so the test relies neither on a
    // total nor on how many runs one event causes.
    const int before = runs->load();
    ASSERT_TRUE(LiveTestPeer::Event(*core, kServer, 1, client_, m));
    EXPECT_TRUE(Eventually([&] { return runs->load() > before; })) << i;
  }
  // This core is local to the test and separate from the fixture's core_, so the test shuts it
  // down itself.
  core->Shutdown();
}

TEST_F(LiveEvents, DeltasBuildTheAnswerAndAskForASaveOnlyWhenNew) {
  AddThread("t");
  const uint64_t rev0 = core_->Rev;
  ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "a"}, {"delta", "Hel"}}));
  ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "a"}, {"delta", "lo"}}));
  const History h = HistoryOf("t");
  ASSERT_EQ(h.Turns.size(), 1u);
  // Both deltas carry the item id "a", so "Hel" and "lo" are joined in one item. The turn "u" was
  // never announced; the first delta creates it.
  EXPECT_EQ(h.Turns[0]["items"][0]["text"], "Hello");
  // Each delta raises the history's revision by one, and the turn remembers the revision of its
  // last change: after two deltas both are 2.
  EXPECT_EQ(h.Revision, 2);
  EXPECT_EQ(h.turnRevisions.at("u"), 2);
  EXPECT_EQ(core_->Rev, rev0 + 2);
  std::shared_lock lock(core_->Mu);
  // The first delta notes when the message arrived. The second continues the same item and must
  // add no further entry.
  EXPECT_EQ(core_->state.IncomingMessageTimes.size(), 1u);
}

// Changes of one dialogue's own state are noted with its key, so that readers
// may update what they made for it alone; any other change names none.
TEST_F(LiveEvents, ChangesOfOneDialogueAreNotedWithItsKey) {
  AddThread("a");
  AddThread("b");
  // Taken after both dialogues are added, so that the range asked for below holds the four events
  // only.
  const uint64_t rev0 = core_->Rev;
  std::vector<std::string> keys;
  ASSERT_TRUE(Event("thread/status/changed", {{"threadId", "a"}, {"status", {{"type", "active"}}}}));
  ASSERT_TRUE(Event("thread/name/updated", {{"threadId", "b"}, {"threadName", "Новое имя"}}));
  ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "a"}, {"turnId", "u"}, {"itemId", "m"}, {"delta", "x"}}));
  ASSERT_TRUE(Event("turn/completed", {{"threadId", "b"}, {"turn", {{"id", "v"}, {"status", "completed"}}}}));
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_TRUE(core_->DialoguesChangedSince(rev0, keys));
    // The notes keep the order of the events. Repeats are joined only when they are neighbours, so
    // a, b, a, b stays four keys.
    EXPECT_EQ(keys, (std::vector<std::string>{Key("a"), Key("b"), Key("a"), Key("b")}));
    // Asked from the current revision, the answer is true with an empty list: nothing has changed.
    // That differs from false, which says that the keys alone cannot describe the changes. The
    // call also clears the keys left from the previous one.
    ASSERT_TRUE(core_->DialoguesChangedSince(core_->Rev, keys));
    EXPECT_TRUE(keys.empty());
  }
  // A dialogue that comes or goes is noted with its key, unless it brings a
  // new project along.
  const uint64_t rev1 = core_->Rev;
  // The first dialogue in /srv/x brings that project along, which makes this a change of more than
  // one dialogue.
  ASSERT_TRUE(Event("thread/started", {{"thread", {{"id", "c"}, {"updatedAt", 5}, {"cwd", "/srv/x"}}}}));
  // Starts a new range behind the project's change. "d" below uses the same folder, so it adds no
  // project and is noted by its key.
  const uint64_t rev2 = core_->Rev;
  ASSERT_TRUE(Event("thread/started", {{"thread", {{"id", "d"}, {"updatedAt", 6}, {"cwd", "/srv/x"}}}}));
  ASSERT_TRUE(Event("thread/deleted", {{"threadId", "b"}}));
  ASSERT_TRUE(Event("thread/archived", {{"threadId", "c"}}));
  ASSERT_TRUE(Event("thread/status/changed", {{"threadId", "a"}, {"status", {{"type", "idle"}}}}));
  {
    std::shared_lock lock(core_->Mu);
    // One general change inside the range is enough for false, even though the four events after
    // it all have keys. From rev2 the same four give d, b, c, a.
    EXPECT_FALSE(core_->DialoguesChangedSince(rev1, keys)) << "a new project is not a change of one dialogue";
    EXPECT_TRUE(core_->DialoguesChangedSince(rev2, keys));
    EXPECT_EQ(keys, (std::vector<std::string>{Key("d"), Key("b"), Key("c"), Key("a")}));
  }
  // A pinned dialogue archived drops its pin as a change of that dialogue.
  {
    // The pin is written straight into the state, and rev3 is read afterwards, so the range holds
    // only what the archiving itself does.
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned.push_back(Key("d"));
  }
  const uint64_t rev3 = core_->Rev;
  ASSERT_TRUE(Event("thread/archived", {{"threadId", "d"}}));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->state.Pinned.empty());
    EXPECT_TRUE(core_->DialoguesChangedSince(rev3, keys));
    EXPECT_EQ(keys, (std::vector<std::string>{Key("d")})) << "two changes of one dialogue in a row are one note";
  }
  // A burst to one dialogue stays one note, read from any revision within it.
  const uint64_t rev4 = core_->Rev;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "a"}, {"turnId", "u"}, {"itemId", "m"}, {"delta", "x"}}));
  }
  {
    std::shared_lock lock(core_->Mu);
    // The hundred deltas raise the revision from rev4 to rev4 + 100. Even rev4 + 99 lies before
    // the last of them, so every start must still report "a" exactly once.
    for (const uint64_t from : {rev4, rev4 + 50, rev4 + 99}) {
      EXPECT_TRUE(core_->DialoguesChangedSince(from, keys)) << from - rev4;
      EXPECT_EQ(keys, (std::vector<std::string>{Key("a")})) << from - rev4;
    }
  }
  // Only the last changes (64 notes) are remembered.
  for (int i = 0; i < 100; ++i) {
    // Odd steps go to "a" and even ones to "d", so no two neighbours can be joined. The status
    // runs idle, idle, active, active, which makes it alternate within each dialogue: "d" gets
    // idle at 0, active at 2, idle at 4.
    ASSERT_TRUE(Event("thread/status/changed",
                      {{"threadId", i % 2 ? "a" : "d"}, {"status", {{"type", i % 4 < 2 ? "idle" : "active"}}}}));
  }
  std::shared_lock lock(core_->Mu);
  // A hundred separate notes push out the older ones, so the range from rev4 is no longer
  // complete. The answer must then be false and not a partial list.
  EXPECT_FALSE(core_->DialoguesChangedSince(rev4, keys));
}

// An agent that streams without end: one answer keeps 4 MiB with the note,
// the dialogue 64 MiB, and the items after an event from elsewhere (a load)
// are still found by id.
// The item and the turn an event carries are stored whole: their members,
// the times beside them and the start time a later completion keeps.
TEST_F(LiveEvents, ItemsAndTurnsAreStoredAsTheEventsCarryThem) {
  AddThread("t");
  // The start time stands beside the item, not in it. It has to be moved into the stored item,
  // because the completion below does not repeat it.
  ASSERT_TRUE(Event("item/started", {{"threadId", "t"}, {"turnId", "u"}, {"startedAtMs", 5000},
                                     {"item", {{"id", "a"}, {"type", "agentMessage"}, {"text", "x"}}}}));
  ASSERT_TRUE(Event("item/completed", {{"threadId", "t"}, {"turnId", "u"}, {"completedAtMs", 9000},
                                       {"item", {{"id", "a"}, {"type", "agentMessage"}, {"text", "done"}, {"n", {1, 2}}}}}));
  {
    const History h = HistoryOf("t");
    ASSERT_EQ(h.Turns.size(), 1u);
    // The completed item replaces the text and brings "n" along unchanged. Added to it are the
    // completion mark, its own time 9000 and the 5000 kept from the start.
    const Json want = {{"id", "a"},         {"type", "agentMessage"}, {"text", "done"},      {"n", {1, 2}},
                       {"noltCompleted", true}, {"completedAtMs", 9000},  {"startedAtMs", 5000}};
    EXPECT_EQ(h.Turns[0]["items"], Json::array({want}));
  }
  // The turn carries its own list of items, with a bare 7 among them. An entry that is not an
  // object is dropped, while the turn's other members, such as "usage", are stored.
  ASSERT_TRUE(Event("turn/completed",
                    {{"threadId", "t"},
                     {"turn", {{"id", "u"}, {"status", "completed"}, {"usage", {{"in", 3}}},
                               {"items", {{{"id", "a"}, {"type", "agentMessage"}, {"text", "final"}}, 7}}}}}));
  const History h = HistoryOf("t");
  ASSERT_EQ(h.Turns.size(), 1u);
  EXPECT_EQ(h.Turns[0]["status"], "completed");
  EXPECT_EQ(h.Turns[0]["usage"], (Json{{"in", 3}}));
  // The item from the turn replaces the stored one, so "n" and the completion mark are gone. Both
  // times survive although the turn's item has neither.
  EXPECT_EQ(h.Turns[0]["items"],
            Json::array({{{"id", "a"}, {"type", "agentMessage"}, {"text", "final"}, {"startedAtMs", 5000}, {"completedAtMs", 9000}}}));
  EXPECT_EQ(notifier_->Chimes(), std::vector<std::string>{"done"});
}

TEST_F(LiveEvents, EndlessStreamIsCutWithANoteAndTheDialogueBounded) {
  AddThread("t");
  // One delta is 1 MiB, so the number of calls below is also the number of MiB sent.
  const std::string chunk(size_t{1} << 20, 'x');
  auto delta = [&](const std::string& item) {
    return Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", item}, {"delta", chunk}});
  };
  // Six MiB go to one answer, two more than it may keep.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(delta("a"));
  {
    std::unique_lock lock(core_->Mu);
    // Raising the revision by hand makes anything remembered about item positions out of date, so
    // the next deltas must find their items by id again.
    core_->Histories[Key("t")].Revision += 1;  // the turns rewritten behind the event road
  }
  // Twenty items of 5 MiB are offered. Each is cut at 4 MiB, which would still make 80 MiB, so the
  // limit of the whole dialogue has to stop them.
  for (int item = 0; item < 20; ++item) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(delta("n" + std::to_string(item)));
  }
  std::shared_lock lock(core_->Mu);
  // A reference into the history, valid only while the lock above is held. It spares a copy of
  // some 64 MiB of text.
  const Json& items = core_->Histories.at(Key("t")).Turns.at(0)["items"];
  const std::string note = "… (дальше текст не показан: ответ слишком длинный)";
  EXPECT_TRUE(StrAt(items[0], "text").ends_with(note));
  // Sizes are in bytes, also for the note's Cyrillic letters. Before the note stand the 4 MiB that
  // were kept and two more bytes.
  EXPECT_EQ(StrAt(items[0], "text").size(), (size_t{4} << 20) + note.size() + 2);
  size_t held = 0;
  for (const Json& item : items) held += StrAt(item, "text").size();
  // The 64 MiB bound covers the answers' own text. Each item may have one note with its two bytes
  // on top.
  EXPECT_LE(held, (size_t{64} << 20) + items.size() * (note.size() + 2));
  // With "a", 21 items were offered. At 4 MiB each, 16 already fill 64 MiB, so the later ones must
  // not appear, not even empty.
  EXPECT_LT(items.size(), 20u);
  // Reaching the dialogue's limit leaves the note as well, so the last answer does not look
  // complete.
  EXPECT_TRUE(StrAt(items.back(), "text").ends_with(note));
}

TEST_F(LiveEvents, SideEventsMakeNoChangeNotification) {
  // The reminders event reads the list again; here that call is refused, and
  // the refusal shown is that call's own change, made on its task.
  const uint64_t before = core_->Rev;
  ASSERT_TRUE(Event("nolt/reminders/updated", {{"threadId", "t"}}));
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->reminderErrors.contains(kServer);
  }));
  // Exactly one step, and it belongs to the refusal. The event itself adds none.
  EXPECT_EQ(core_->Rev, before + 1);
  // Read only after the refusal has arrived; otherwise its late step would be counted against the
  // events in the loop.
  const uint64_t rev0 = core_->Rev;
  for (const char* method : {"nolt/library/updated", "nolt/pins/updated", "nolt/projectNames/updated",
                             "nolt/drafts/updated", "nolt/executors/updated", "nolt/local/cancel"}) {
    ASSERT_TRUE(Event(method, {{"threadId", "t"}}));
  }
  EXPECT_EQ(core_->Rev, rev0);
  ASSERT_TRUE(Event("something/else", Json::object()));
  // An event with an unknown method does raise the revision. Only the methods known to be side
  // events are left out.
  EXPECT_EQ(core_->Rev, rev0 + 1);
}

TEST_F(LiveEvents, TurnCompletedMarksUnreadChimesAndToasts) {
  AddThread("t", {{"name", "Разбор логов"}});
  {
    std::unique_lock lock(core_->Mu);
    Request r;
    r.ServerID = kServer;
    r.ID = RawJson::FromValid("5");
    r.Method = std::string(kMethodCommandApproval);
    r.Params = {{"threadId", "t"}, {"turnId", "u"}};
    // The key depends on the request's id, so the id is set first. With a new id the same variable
    // then gives a second entry: 5 belongs to the turn that will complete, 6 to another one.
    core_->Requests[r.Key()] = r;
    r.ID = RawJson::FromValid("6");
    r.Params = {{"threadId", "t"}, {"turnId", "older"}};
    core_->Requests[r.Key()] = r;
  }
  ASSERT_TRUE(Event("turn/started", {{"threadId", "t"}, {"turn", {{"id", "u"}, {"status", "inProgress"}}}}));
  ASSERT_TRUE(Event("item/completed", {{"threadId", "t"}, {"turnId", "u"},
                                       {"item", {{"id", "a"}, {"type", "agentMessage"}, {"text", std::string(200, 'z')}}}}));
  ASSERT_TRUE(Event("turn/completed", {{"threadId", "t"}, {"turn", {{"id", "u"}, {"status", "completed"}}}}));
  Settle();
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->Unread.contains(Key("t")));
    EXPECT_EQ(core_->state.Marks.Find(Key("t"))->UnreadTurns(), std::vector<std::string>{"u"});
    // No status event was sent. The completed turn alone sets the dialogue to idle.
    EXPECT_EQ(threadStatusType(core_->Threads.at(Key("t")).Data), "idle");
    // Completing "u" drops request 5, which nobody can answer usefully any more. Request 6 names
    // the turn "older" and stays.
    ASSERT_EQ(core_->Requests.size(), 1u);
    EXPECT_EQ(core_->Requests.begin()->second.ID.str(), "6");
  }
  EXPECT_EQ(notifier_->Chimes(), std::vector<std::string>{"done"});
  // The toast may come later than the event, so the test waits for it before it counts.
  ASSERT_TRUE(Eventually([&] { return !notifier_->Toasts().empty(); }));
  const auto toasts = notifier_->Toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].first, "Ответ готов · Разбор логов");
  // The answer has 200 letters; the toast shows the first 140 and an ellipsis.
  EXPECT_EQ(toasts[0].second, std::string(140, 'z') + "…");
}

TEST_F(LiveEvents, ViewedDialogueIsReadAndInterruptedTurnPlaysNoChime) {
  AddThread("t");
  {
    std::unique_lock lock(core_->Mu);
    // The dialogue is open on screen when its turn ends, so it must not become unread.
    core_->Viewing = Key("t");
  }
  ASSERT_TRUE(Event("turn/completed", {{"threadId", "t"}, {"turn", {{"id", "u"}, {"status", "interrupted"}}}}));
  Settle();
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(core_->Unread.contains(Key("t")));
  EXPECT_TRUE(notifier_->Chimes().empty());
  EXPECT_TRUE(notifier_->Toasts().empty());
}

TEST_F(LiveEvents, ThreadStartedKeepsKnownNameAndSkipsSubagents) {
  AddThread("t", {{"name", "Старое"}, {"preview", "п"}});
  // The name is blank and the preview is absent. Neither may wipe what is known, while the folder
  // is new and is added to the server's projects.
  ASSERT_TRUE(Event("thread/started", {{"thread", {{"id", "t"}, {"name", " "}, {"cwd", "/srv/app"}}}}));
  // A subagent is recognised by its parent's id or, in the next event, by a "subAgent" member in
  // its source, even an empty one.
  ASSERT_TRUE(Event("thread/started", {{"thread", {{"id", "sub"}, {"parentThreadId", "t"}}}}));
  ASSERT_TRUE(Event("thread/started", {{"thread", {{"id", "sub2"}, {"source", {{"subAgent", Json::object()}}}}}}));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Threads.at(Key("t")).Data["name"], "Старое");
  EXPECT_EQ(core_->Threads.at(Key("t")).Data["preview"], "п");
  EXPECT_FALSE(core_->Threads.contains(Key("sub")));
  EXPECT_FALSE(core_->Threads.contains(Key("sub2")));
  EXPECT_EQ(core_->state.Servers[0].Projects, std::vector<std::string>{"/srv/app"});
}

// The new name is trimmed; a blank one falls back to "name", and nothing
// usable leaves the old name.
TEST_F(LiveEvents, RenameTrimsAndFallsBack) {
  const struct {
    Json params;
    const char* want;
  } cases[] = {
      {{{"threadName", "Новое"}}, "Новое"},
      {{{"threadName", "  Новое \n"}}, "Новое"},
      {{{"threadName", " "}, {"name", " Запасное"}}, "Запасное"},
      {{{"threadName", 5}, {"name", "Другое"}}, "Другое"},
      {{{"threadName", " "}}, "Старое"},
      {Json::object(), "Старое"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // Puts the old name back for each case, so a case that should change nothing cannot pass on
    // the name left by the one before.
    AddThread("t", {{"name", "Старое"}});
    Json params = c.params;
    params["threadId"] = "t";
    ASSERT_TRUE(Event("thread/name/updated", params));
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->Threads.at(Key("t")).Data["name"], c.want);
  }
}

TEST_F(LiveEvents, TurnDiffIsKeptUntilTheNext) {
  AddThread("t");
  // The 5 is not text. It clears the diff, and the second one does not stay behind.
  const struct {
    Json diff;
    const char* want;
  } cases[] = {{"первый", "первый"}, {"второй", "второй"}, {5, ""}, {"третий", "третий"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Event("turn/diff/updated", {{"threadId", "t"}, {"turnId", "u"}, {"diff", c.diff}}));
    EXPECT_EQ(HistoryOf("t").Diff, c.want);
  }
}

TEST_F(LiveEvents, DialogueStatusIsStoredAsReceived) {
  AddThread("t");
  const Json cases[] = {Json{{"type", "active"}, {"activeFlags", {"waitingOnApproval"}}}, Json{{"type", "idle"}},
                        Json()};
  for (const Json& status : cases) {
    Json params = {{"threadId", "t"}};
    // The null case leaves "status" out of the event. The idle stored just before must not
    // survive: the dialogue then reads null.
    if (!status.is_null()) params["status"] = status;
    ASSERT_TRUE(Event("thread/status/changed", params));
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->Threads.at(Key("t")).Data["status"], status);
  }
}

TEST_F(LiveEvents, ArchivedEventLeavesAnEntryEvenForAnUnlistedDialogue) {
  ASSERT_TRUE(Event("thread/archived", {{"threadId", "gone"}}));
  std::shared_lock lock(core_->Mu);
  ASSERT_TRUE(core_->Archived.contains(Key("gone")));
  // Nothing but the id is known of this dialogue, so the entry consists of the id alone.
  EXPECT_EQ(core_->Archived.at(Key("gone")).Data, (Json{{"id", "gone"}}));
}

TEST_F(LiveEvents, RetriedErrorShowsThenProgressClearsIt) {
  AddThread("t");
  ASSERT_TRUE(Event("turn/started", {{"threadId", "t"}, {"turn", {{"id", "u"}, {"status", "inProgress"}}}}));
  ASSERT_TRUE(Event("error", {{"threadId", "t"}, {"turnId", "u"}, {"willRetry", true},
                              {"error", {{"message", "Сервер перегружен"}}}}));
  // An error that will be retried is shown as the retry text only. The history's own error stays
  // empty, since the turn goes on.
  EXPECT_EQ(HistoryOf("t").RetryText(), "Сервер перегружен");
  EXPECT_EQ(HistoryOf("t").Error, "");
  // New text in the same turn proves that the retry worked, so the error is taken off the turn
  // too.
  ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "a"}, {"delta", "x"}}));
  EXPECT_EQ(HistoryOf("t").RetryText(), "");
  EXPECT_FALSE(HistoryOf("t").Turns[0].contains("error"));
  // The turn "v" was never started. The final error creates it at the end of the list, already
  // failed.
  ASSERT_TRUE(Event("error", {{"threadId", "t"}, {"turnId", "v"}, {"willRetry", false},
                              {"error", {{"message", "конец"}}}}));
  const History h = HistoryOf("t");
  EXPECT_EQ(h.Turns.back()["status"], "failed");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(threadStatusType(core_->Threads.at(Key("t")).Data), "active");  // "u" still runs
  }
  // A retry that ends in the same error: the turn fails and keeps it, the banner goes.
  for (const bool retry : {true, false}) {
    ASSERT_TRUE(Event("error", {{"threadId", "t"}, {"turnId", "u"}, {"willRetry", retry},
                                {"error", {{"message", "Сервер перегружен"}}}}));
  }
  const History after = HistoryOf("t");
  EXPECT_EQ(after.RetryText(), "");
  EXPECT_EQ(after.Turns[0]["status"], "failed");
  ASSERT_TRUE(after.Turns[0].contains("error"));
  EXPECT_EQ(after.Turns[0]["error"], (Json{{"message", "Сервер перегружен"}}));
}

// [SECTION] Requests

TEST_F(LiveEvents, ApprovalIsStoredAndAnnouncedOnceAcrossRepeats) {
  const Json params = {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"},
                       {"command", "bash -lc 'make test\necho done'"}};
  // The ids are passed as JSON text, so "1" is a number. The two requests differ in nothing but
  // the id.
  ASSERT_TRUE(AgentRequest("1", std::string(kMethodCommandApproval), params));
  ASSERT_TRUE(AgentRequest("2", std::string(kMethodCommandApproval), params));
  Settle();
  {
    std::shared_lock lock(core_->Mu);
    // Both are kept, because the agent waits for an answer to each id, yet the user hears and sees
    // only one announcement.
    EXPECT_EQ(core_->Requests.size(), 2u);
  }
  EXPECT_EQ(notifier_->Chimes(), std::vector<std::string>{"request"});
  ASSERT_TRUE(Eventually([&] { return !notifier_->Toasts().empty(); }));
  const auto toasts = notifier_->Toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].first, "Нужен ответ · Сервер");
  // The toast leaves out the "bash -lc" wrapper with its quotes and shows only the first line of
  // the script.
  EXPECT_EQ(toasts[0].second, "Команда: make test");
}

TEST_F(LiveEvents, UnservedMethodsAndArchivedDialoguesAreRefused) {
  {
    std::unique_lock lock(core_->Mu);
    Thread t;
    t.ServerID = kServer;
    t.Data = Json{{"id", "old"}};
    core_->Archived[Key("old")] = t;
  }
  ASSERT_TRUE(AgentRequest("\"a\"", "item/tool/call", {{"threadId", "t"}}));
  ASSERT_TRUE(AgentRequest("7", "nolt/local", Json::object()));
  // The method is one the desktop serves; this request is refused because its dialogue is
  // archived.
  ASSERT_TRUE(AgentRequest("8", std::string(kMethodFileChangeApproval), {{"threadId", "old"}}));
  ASSERT_TRUE(agent_.WaitFrames(3));
  Settle();
  std::map<std::string, Json> by_id;
  // Keyed by the id as JSON text, so the string "a" keeps its quotes and the order in which the
  // refusals arrive does not matter.
  for (const Json& f : agent_.Answers()) by_id[WriteJson(f["id"])] = f["error"];
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id["\"a\""], (Json{{"code", -32601},
                                  {"message", "Nolt Desktop does not support item/tool/call; "
                                              "no permission was granted"}}));
  EXPECT_EQ(by_id["7"]["code"], -32601);
  EXPECT_EQ(by_id["8"]["code"], -32601);
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->Requests.empty());
  EXPECT_TRUE(notifier_->Chimes().empty());
}

TEST_F(LiveEvents, ResolvedRequestIsRemovedById) {
  ASSERT_TRUE(AgentRequest("7", std::string(kMethodToolUserInput), {{"threadId", "t"}}));
  // The string "7" and the number 7 are different ids and give two entries. Resolving the number
  // must leave the string's request waiting.
  ASSERT_TRUE(AgentRequest("\"7\"", std::string(kMethodToolUserInput), {{"threadId", "t"}}));
  ASSERT_TRUE(Event("serverRequest/resolved", {{"threadId", "t"}, {"requestId", 7}}));
  std::shared_lock lock(core_->Mu);
  ASSERT_EQ(core_->Requests.size(), 1u);
  EXPECT_EQ(core_->Requests.begin()->second.ID.str(), "\"7\"");
}

}  // namespace
}  // namespace nolt::core::testing

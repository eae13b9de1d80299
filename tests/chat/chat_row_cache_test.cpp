// The kept rows of a dialogue against rows made afresh, after each kind of
// change the core's events, its other writers and the interface bring.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/core_live_fixture.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_rows.h"

namespace nolt::core {
namespace {

// Drives a live core with agent events and direct edits of its histories, and after each change
// compares the rows a chatRowCache kept with rows chatRows builds from nothing over the same
// input. The helpers send events to the dialogue named by shown_, ExpectFollows does one update
// and the comparison, and Made() then tells how many rows that update made, which the tests bound.
// Cache, fold maps and sources live as long as the fixture, so a change starts from the rows the
// one before it left, and the order of steps matters.
class ChatRowCache : public testing::LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    AddThread("a");
    AddThread("b");
  }

  // The result points at h, and h points into history. The caller therefore owns h, keeps it alive
  // as long as the returned input, and holds core_->Mu meanwhile.
  ui::chatRowInput Input(const History& history, ui::chatHistory& h) const {
    h = ui::chatHistory{};
    h.turns = &history.Turns;
    h.loaded = history.Loaded;
    h.loading = history.Loading;
    h.error = history.Error;
    h.serial = history.serial;
    h.revision = history.Revision;
    h.eventRevisions = history.eventRevisions;
    h.full = history.liveFull;
    h.turnMarks = &history.turnRevisions;
    h.source = &history;
    ui::chatRowInput in;
    in.key = Key(shown_);
    in.history = &h;
    in.all = all_;
    in.stageOpen = &stageOpen_;
    in.workFold = &workFold_;
    in.sources = &sources_;
    return in;
  }

  // Updates the kept rows and checks them against rows made afresh: each
  // row, its identity, and the item and turn it is shown with.
  void ExpectFollows(const std::string& what) {
    // Held until the function returns, because the input and both sets of rows point into the
    // history's turns. It is given up before the next change, which may need the lock exclusively.
    std::shared_lock lock(core_->Mu);
    auto it = core_->Histories.find(Key(shown_));
    // An ASSERT here leaves only this function; the calling test runs on.
    ASSERT_NE(it, core_->Histories.end()) << what;
    ui::chatHistory h;
    const ui::chatRowInput in = Input(it->second, h);
    cache_.update(in);
    // Made from the same input under the same lock, so a difference can come only from what the
    // cache kept.
    const std::vector<ui::chatRow> fresh = ui::chatRows(in);
    // Must stop on a mismatch: the loop below uses one index for both lists.
    ASSERT_EQ(cache_.size(), fresh.size()) << what;
    EXPECT_EQ(cache_.ids(), ui::rowIdentities(fresh)) << what;
    for (size_t i = 0; i < fresh.size(); ++i) {
      // The cached row is read through this binding while item and turn are compared; once
      // release() has run, row(i) is expected to hold none of these pointers.
      const ui::chatRowCache::bound b(cache_, i);
      const ui::chatRow& r = *b;
      const ui::chatRow& f = fresh[i];
      const std::string at = what + ", row " + std::to_string(i) + " " + f.kind;
      EXPECT_EQ(r.kind, f.kind) << at;
      EXPECT_EQ(r.text, f.text) << at;
      // Compares addresses, not contents: the kept row has to be shown with the very Json now in
      // the history, not with an equal copy or the place an item had before an insertion.
      EXPECT_EQ(r.item, f.item) << at;
      EXPECT_EQ(r.turn, f.turn) << at;
      EXPECT_EQ(r.exec, f.exec) << at;
      EXPECT_EQ(r.req, f.req) << at;
      EXPECT_EQ(r.group, f.group) << at;
      EXPECT_EQ(r.stageKey, f.stageKey) << at;
      EXPECT_EQ(r.stage, f.stage) << at;
      EXPECT_EQ(std::make_tuple(r.first, r.active, r.inStage, r.answer, r.live),
                std::make_tuple(f.first, f.active, f.inStage, f.answer, f.live))
          << at;
      // Stops when only one side has a summary, since the next block reads through both pointers.
      ASSERT_EQ(r.work == nullptr, f.work == nullptr) << at;
      if (r.work != nullptr) {
        // Compared by value, as the kept row and the fresh one may each hold a summary object of
        // their own.
        EXPECT_EQ(std::make_tuple(r.work->stages, r.work->tools, r.work->currentStage, r.work->active, r.work->thesis,
                                  r.work->started),
                  std::make_tuple(f.work->stages, f.work->tools, f.work->currentStage, f.work->active, f.work->thesis,
                                  f.work->started))
            << at;
      }
    }
    // Between updates the turns may be moved or erased, so the kept rows must not hold on to
    // pointers into them.
    cache_.release();
    for (size_t i = 0; i < cache_.size(); ++i) {
      const ui::chatRow& r = cache_.row(i);
      EXPECT_TRUE(r.item == nullptr && r.turn == nullptr && r.req == nullptr && r.exec == nullptr) << what << ", row " << i;
    }
  }

  // An id the turn already holds replaces that item, which the cases use to change a summary or to
  // complete a started command.
  void Item(const std::string& turn, Json item, const std::string& method = "item/completed") {
    ASSERT_TRUE(Event(method, {{"threadId", shown_}, {"turnId", turn}, {"item", std::move(item)}}));
  }
  void Delta(const std::string& turn, const std::string& item, const std::string& text) {
    ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", shown_}, {"turnId", turn}, {"itemId", item}, {"delta", text}}));
  }
  void Output(const std::string& turn, const std::string& item, const std::string& text) {
    ASSERT_TRUE(Event("item/commandExecution/outputDelta",
                      {{"threadId", shown_}, {"turnId", turn}, {"itemId", item}, {"delta", text}}));
  }
  void Turn(const std::string& method, const std::string& id, const std::string& status) {
    ASSERT_TRUE(Event(method, {{"threadId", shown_}, {"turn", {{"id", id}, {"status", status}}}}));
  }
  // A writer other than the events: the turns edited, Revision moved.
  void Edit(const std::function<void(History&)>& fn) {
    // Taken exclusively and held while fn runs, so fn must not send events or take Mu itself.
    std::unique_lock lock(core_->Mu);
    History& h = core_->Histories[Key(shown_)];
    fn(h);
    // Moved under the same lock as the edit, so no reader sees changed turns with the old
    // Revision. It is the only mark Edit itself moves; the per-turn marks are left to fn.
    h.Revision += 1;
  }
  // Counts the rows made by the last update alone. ExpectFollows updates once, so a call right
  // after it measures just the change before it.
  size_t Made() const { return cache_.made(); }

  static Json Agent(const std::string& id, const std::string& text) {
    return {{"type", "agentMessage"}, {"id", id}, {"text", text}};
  }
  static Json Reasoning(const std::string& id, const std::string& summary) {
    return {{"type", "reasoning"}, {"id", id}, {"summary", Json::array({summary})}};
  }
  static Json Command(const std::string& id) { return {{"type", "commandExecution"}, {"id", id}, {"command", "ls"}}; }
  static Json User(const std::string& id, const std::string& text) {
    return {{"type", "userMessage"}, {"id", id}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
  }

  // Both the event helpers and ExpectFollows go by this, so setting it redirects the events and
  // the comparison together.
  std::string shown_ = "a";
  bool all_ = false;
  // Keys are the dialogue key, the turn id and an item id joined by bars. A group without an entry
  // is folded and a stage without one is closed; false in workFold_ unfolds, true in stageOpen_
  // opens.
  std::map<std::string, bool> stageOpen_, workFold_;
  ui::chatRowSources sources_;
  // One cache for the whole test, never reset between changes, since stale rows can only show up
  // in a cache that has been used before.
  ui::chatRowCache cache_;
};

// The cases run in order on one dialogue and build on each other: ids, positions and fold states
// used late in the table depend on what earlier cases sent.
TEST_F(ChatRowCache, FollowsEveryChange) {
  // A finished turn and a running one, both with work groups.
  Turn("turn/started", "t1", "inProgress");
  Item("t1", User("u1", "Сделай"));
  Item("t1", Reasoning("r1", "**Читаю** код"));
  Item("t1", Command("c1"));
  Item("t1", Agent("a1", "Готово"));
  Turn("turn/completed", "t1", "completed");
  Turn("turn/started", "t2", "inProgress");
  Item("t2", User("u2", "Ещё"));
  Item("t2", Reasoning("r2", "Проверяю"));
  // Started with blank text, so it has no row yet. The first delta has to bring one into being,
  // the next only to change it.
  Item("t2", Agent("a2", ""), "item/started");
  ExpectFollows("first rows");

  // The first item of a work group names it: r2 follows the user's message in t2.
  const std::string group = Key("a") + "|t2|r2";
  struct Case {
    const char* name;
    std::function<void()> change;
    size_t made;  // most rows the update may make again; 0: any
  };
  // A zero bound leaves the count unchecked, even for the case where nothing changed; the steady
  // update after the loop checks that one.
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, 0},
      {"a delta to a blank answer",
       [&] { ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "a"}, {"turnId", "t2"}, {"itemId", "a2"}, {"delta", "Да"}})); },
       5},
      {"a delta to a shown answer",
       [&] { ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "a"}, {"turnId", "t2"}, {"itemId", "a2"}, {"delta", " и"}})); },
       5},
      {"a new item", [&] { Item("t2", Command("c2")); }, 5},
      {"a delta to an answer before the last item", [&] { Delta("t2", "a2", " ещё"); }, 0},
      {"a long work group",
       [&] {
         Item("t2", Reasoning("r3", "Смотрю"));
         // Sends g0 to g69; later cases go on from g70, so their commands are new items rather
         // than replacements.
         for (int i = 0; i < 70; ++i) Item("t2", Command("g" + std::to_string(i)));
       },
       0},
      {"the folded group grows past the resume point", [&] { Item("t2", Command("g70")); }, 2},
      {"output to a command inside the folded group", [&] { Output("t2", "g5", "вывод"); }, 5},
      {"the long group unfolded", [&] { workFold_[Key("a") + "|t2|r3"] = false; }, 0},
      {"the unfolded group grows", [&] { Item("t2", Command("g71")); }, 2},
      {"a stage's summary replaced mid-turn", [&] { Item("t2", Reasoning("r3", "Смотрю внимательнее")); }, 0},
      {"output to a command deep in the unfolded group", [&] { Output("t2", "g40", "вывод"); }, 70},
      {"a stage opens mid-group", [&] { Item("t2", Reasoning("r4", "Дальше")); }, 2},
      {"a command in the new closed stage", [&] { Item("t2", Command("g72")); }, 2},
      {"the new stage opened", [&] { stageOpen_[Key("a") + "|t2|r4"] = true; }, 0},
      {"a command in the open stage", [&] { Item("t2", Command("g73")); }, 2},
      {"an answer ends the group", [&] { Item("t2", Agent("a3", "Итак")); }, 2},
      {"a command starts a group after it", [&] { Item("t2", Command("g74"), "item/started"); }, 2},
      {"the same command completed", [&] { Item("t2", Command("g74")); }, 40},
      {"an item inserted mid-turn by another writer",
       [&] {
         Edit([](History& h) {
           // Turns[1] is t2, the second turn started.
           Json& items = h.Turns[1]["items"];
           // The items begin u2, r2, a2, c2, so place 3 puts the new answer between a2 and c2 and
           // shifts everything after it by one.
           items.insert(items.begin() + 3, Agent("ins", "вставка"));
         });
       },
       0},
      {"an item erased mid-turn by another writer",
       [&] {
         Edit([](History& h) {
           Json& items = h.Turns[1]["items"];
           // After the insertion the items begin u2, r2, a2, ins, c2, r3, so place 5 takes out the
           // reasoning r3 and its stage.
           items.erase(items.begin() + 5);
         });
       },
       0},
      {"an event after the other writers", [&] { Output("t2", "g60", "и ещё"); }, 0},
      {"an item replaced", [&] { Item("t1", Reasoning("r1", "Другой заголовок")); }, 0},
      {"a new turn", [&] { Turn("turn/started", "t3", "inProgress"); }, 0},
      {"the running turn's start moved",
       [&] {
         // t3 is the newest turn by now, so this changes a turn before the last one, without
         // touching any item.
         ASSERT_TRUE(Event("turn/started",
                           {{"threadId", "a"}, {"turn", {{"id", "t2"}, {"status", "inProgress"}, {"startedAt", 1700000000}}}}));
       },
       0},
      {"a turn ended", [&] { Turn("turn/completed", "t2", "completed"); }, 0},
      {"a turn failed",
       [&] {
         ASSERT_TRUE(Event("error", {{"threadId", "a"}, {"turnId", "t3"}, {"error", {{"message", "сбой"}}}, {"willRetry", false}}));
       },
       0},
      {"a turn object other than its turn id",
       [&] {
         // The event names t3 but carries the object of t1. Rows of either turn may be out of date
         // after it, so a cache that looked only at turnId could keep stale ones.
         ASSERT_TRUE(Event("turn/completed",
                           {{"threadId", "a"}, {"turnId", "t3"}, {"turn", {{"id", "t1"}, {"status", "interrupted"}}}}));
       },
       0},
      {"an item without a turn", [&] { ASSERT_TRUE(Event("item/completed", {{"threadId", "a"}, {"item", Agent("x", "без хода")}})); }, 0},
      {"a work group unfolded", [&] { workFold_[group] = false; }, 0},
      {"a stage opened", [&] { stageOpen_[group] = true; }, 0},
      {"a stage looked at and left closed", [&] { stageOpen_[Key("a") + "|t1|r1"] = false; }, 0},
      {"a work group folded again", [&] { workFold_[group] = true; }, 0},
      {"a card placed at an item",
       [&] {
         // Only the source changes: no event comes and no revision moves, yet the card's row has
         // to appear.
         sources_.executorAnchors = [](const std::string&, const std::vector<const Json*>&) {
           ui::anchorMap<ExecutorApproval> m;
           m["t1:a1"].push_back({nullptr, "card"});
           return m;
         };
       },
       0},
      {"the card gone", [&] { sources_.executorAnchors = nullptr; }, 0},
      {"items erased by a load",
       [&] {
         Edit([](History& h) {
           h.Turns[1]["items"].erase(h.Turns[1]["items"].begin());
           // Clearing the per-turn marks leaves none that could vouch for rows kept from before,
           // unlike the two edits above, which leave the marks standing.
           h.turnRevisions.clear();
         });
       },
       0},
      {"turns replaced by a load",
       [&] {
         Edit([](History& h) {
           // Each later turn moves down one place, so rows matched to turns by index alone would
           // end up with the wrong turn.
           h.Turns.erase(h.Turns.begin());
           h.Turns.push_back(Json{{"id", "t9"}, {"status", "completed"}, {"items", Json::array({Agent("z", "ответ")})}});
           h.turnRevisions.clear();
         });
       },
       0},
      {"the history assigned anew",
       [&] {
         // Does not go through Edit: the new history brings its own default marks instead of a
         // Revision one higher.
         std::unique_lock lock(core_->Mu);
         History fresh;
         fresh.Turns.push_back(Json{{"id", "t1"}, {"status", "completed"}, {"items", Json::array({Agent("n", "новый")})}});
         // Assigned into the existing slot, so the history keeps its address, and the turn id t1
         // is used again for other content. Neither of them can tell the cache that the rows are
         // old.
         core_->Histories[Key("a")] = std::move(fresh);
       },
       0},
      {"many turns past the window",
       [&] {
         // With the one turn left from before this makes 71, against a window of 60, so t1 and w0
         // to w9 fall out of it until all_ is set.
         for (int i = 0; i < 70; ++i) Turn("turn/started", "w" + std::to_string(i), "completed");
       },
       0},
      {"the whole history", [&] { all_ = true; }, 0},
      {"the last turns again", [&] { all_ = false; }, 0},
      {"another dialogue selected",
       [&] {
         // Has to come first, as the two helpers below send to whatever dialogue is shown.
         shown_ = "b";
         Turn("turn/started", "b1", "inProgress");
         Item("b1", Agent("ba", "другой диалог"));
       },
       0},
      {"back to the first", [&] { shown_ = "a"; }, 0},
  };
  for (const Case& c : cases) {
    // A failed ASSERT inside a change or in ExpectFollows does not end this loop. Later cases
    // build on the failed one, so the first failure reported is the one to read.
    c.change();
    ExpectFollows(c.name);
    if (c.made > 0) {
      EXPECT_LE(Made(), c.made) << c.name;
    }
  }
  // Nothing changed: nothing is made.
  ExpectFollows("steady");
  EXPECT_EQ(Made(), 0u);
}

// A delta to the newest turn makes only that turn's rows again, however
// many rows the turns before it hold.
TEST_F(ChatRowCache, ADeltaMakesOnlyItsTurnAgain) {
  for (int t = 0; t < 20; ++t) {
    const std::string id = "t" + std::to_string(t);
    Turn("turn/started", id, "inProgress");
    for (int i = 0; i < 50; ++i) Item(id, Agent(id + "-" + std::to_string(i), "текст"));
    Turn("turn/completed", id, "completed");
  }
  Turn("turn/started", "live", "inProgress");
  Item("live", Agent("m", ""), "item/started");
  ExpectFollows("first rows");
  // 20 turns of 50 answers make 1000 rows. The live answer is still blank and adds none.
  EXPECT_EQ(Made(), 20u * 50u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Event("item/agentMessage/delta", {{"threadId", "a"}, {"turnId", "live"}, {"itemId", "m"}, {"delta", "x"}}));
    ExpectFollows("a delta");
    // The first delta gives the blank answer its row, the other two make that same row again with
    // longer text.
    EXPECT_EQ(Made(), 1u);
  }
}

// In a turn of 10,000 items, what arrives at its end and a change of its
// status make a bounded number of rows again, in a long run of answers and
// in a long unfolded work group.
TEST_F(ChatRowCache, ATurnOfTenThousandItemsIsMadeAgainOnlyAtItsEnd) {
  Turn("turn/started", "big", "inProgress");
  for (int i = 0; i < 5000; ++i) Item("big", Agent("a" + std::to_string(i), "пункт"));
  for (int i = 0; i < 5000; ++i) Item("big", Command("c" + std::to_string(i)));
  // c0 names the group, being its first command. Left folded, the 5000 commands would be a single
  // work row and the first update would make 5001 rows instead of 10000.
  workFold_[Key("a") + "|big|c0"] = false;
  ExpectFollows("first rows");
  ASSERT_EQ(Made(), 10000u);
  struct Case {
    const char* name;
    std::function<void()> change;
    size_t made;
    // Keeps a case from passing because the cache made nothing at all; only the two plain status
    // changes allow 0.
    size_t least = 1;  // rows it makes at least
  };
  // An append may make just the new rows. A change to an item already there may step back some way
  // and make again what follows, so the bound grows with the distance from the end: 33 for c5000,
  // 43 for c4991.
  const Case cases[] = {
      {"a command appended", [&] { Item("big", Command("c5000")); }, 1},
      {"output to the last command", [&] { Output("big", "c5000", "вывод"); }, 33},
      {"output to a command 10 before the end", [&] { Output("big", "c4991", "вывод"); }, 43},
      {"two commands appended", [&] { Item("big", Command("c5001")); Item("big", Command("c5002")); }, 2},
      {"an answer appended", [&] { Item("big", Agent("end", "итог")); }, 1},
      {"a delta to that answer", [&] { Delta("big", "end", " и всё"); }, 33},
      {"the turn ended", [&] { Turn("turn/completed", "big", "completed"); }, 1, 0},
      {"the turn running again", [&] { Turn("turn/started", "big", "inProgress"); }, 1, 0},
      {"the turn failed",
       [&] {
         // Unlike the two status changes before it, this has to make exactly one row: both bounds
         // are 1.
         ASSERT_TRUE(Event("error", {{"threadId", "a"}, {"turnId", "big"}, {"error", {{"message", "сбой"}}}, {"willRetry", false}}));
       },
       1},
  };
  for (const Case& c : cases) {
    c.change();
    ExpectFollows(c.name);
    EXPECT_LE(Made(), c.made) << c.name;
    EXPECT_GE(Made(), c.least) << c.name;
  }
}

// A reload reads the dialogue again while a live turn runs: the rows of the
// turns it left as they were are kept, those from the first turn it changed
// on are made again.
TEST_F(ChatRowCache, AReloadMakesAgainOnlyTheTurnsItChanged) {
  // Scripts what the agent answers to the next loads; answers is the number of items in s1, the
  // later turn. Both lists run newest first, hence the loops that count down.
  const auto serve = [&](int answers) {
    agent_.Result("thread/resume", {{"thread", {{"id", "a"}, {"status", {{"type", "active"}}}}}});
    agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "s1"}, {"status", "completed"}},
                                                              {{"id", "s0"}, {"status", "completed"}}})}});
    Json data = Json::array();
    for (int i = answers - 1; i >= 0; --i) {
      data.push_back({{"turnId", "s1"}, {"item", Agent("b" + std::to_string(i), "ответ")}});
    }
    for (int i = 9; i >= 0; --i) data.push_back({{"turnId", "s0"}, {"item", Agent("a" + std::to_string(i), "ответ")}});
    agent_.Result("thread/items/list", {{"data", data}, {"nextCursor", ""}});
  };
  serve(10);
  core_->LoadHistory(Key("a"), true);
  Turn("turn/started", "live", "inProgress");  // reloads the dialogue
  for (int i = 0; i < 20; ++i) Item("live", Agent("l" + std::to_string(i), "строка"));
  Settle();
  ExpectFollows("loaded");
  // Ten answers in s0, ten in s1 and twenty in the live turn.
  ASSERT_EQ(cache_.size(), 40u);
  core_->LoadHistory(Key("a"), true);
  ExpectFollows("nothing changed");
  // The dialogue was read again in full, but with equal contents, so no row may be made.
  EXPECT_EQ(Made(), 0u);
  Item("live", Agent("l20", "строка"));
  core_->LoadHistory(Key("a"), true);
  ExpectFollows("an item came, then the reload");
  // Only l20 is new. The reload after it must not cost the rows of the turns it found as they
  // were.
  EXPECT_EQ(Made(), 1u);
  serve(11);  // the later turn read has one answer more
  core_->LoadHistory(Key("a"), true);
  ExpectFollows("a turn read changed");
  // s1 now has 11 answers and the live turn after it 21 items; the ten rows of s0, before the
  // change, are kept.
  EXPECT_EQ(Made(), 11u + 21u);
  // ExpectFollows has given up its own lock by now, so this thread does not take Mu twice.
  std::shared_lock lock(core_->Mu);
  testing::ExpectIndexOfTurns(core_->Histories.at(Key("a")));
}

}  // namespace
}  // namespace nolt::core

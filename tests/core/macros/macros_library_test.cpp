// The library merge, rule by rule, and the exchange with two scripted
// servers over in-memory links.
#include "core/macros/macros_library.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_conn_fixture.h"

namespace nolt::core {
namespace {

using testing::Eventually;

// The digits have a fixed width, so plain text comparison orders these stamps by number: kV1 < kV2
// < kV3.
constexpr const char* kV1 = "00000000000000000001-a";
constexpr const char* kV2 = "00000000000000000002-a";
constexpr const char* kV3 = "00000000000000000003-a";

// A text that does not decode is reported but does not stop the test; the caller then gets
// whatever was filled in so far.
LibrarySnapshot Decode(const std::string& text) {
  LibrarySnapshot s;
  EXPECT_TRUE(DecodeJson(text, s, kGoDecode)) << text;
  return s;
}

// The text is always "x", so a reply that should match one of these records must carry "x" too. An
// empty server makes the macro global; a server with a path makes it a project macro.
TextMacro Macro(std::string id, std::string version, std::string title = "T", std::string server = "",
                std::string path = "") {
  TextMacro m;
  m.ID = std::move(id);
  m.Version = std::move(version);
  m.Title = std::move(title);
  m.Text = "x";
  m.ServerID = std::move(server);
  m.ProjectPath = std::move(path);
  return m;
}

std::string Key(const std::string& server, const std::string& thread) { return ThreadKey(server, thread); }

// std::less<> lets these maps be searched with any string-like key without building a std::string
// first.
template <class V>
using DialogueMap = std::map<std::string, V, std::less<>>;

// What one case leaves, compared whole.
struct Library {
  // In the five maps a missing key and a default value are different things: {ka, false} in
  // readUnread is a stored mark, no entry is no mark. A merge that stores a needless default
  // therefore fails the comparison.
  DialogueMap<int64_t> readAt;
  DialogueMap<TextList> readTurnIDs;
  DialogueMap<std::string> readVersions;
  DialogueMap<bool> readUnread;
  DialogueMap<std::vector<std::string>> unreadTurnIDs;
  std::vector<TextMacro> macros;
  // Copied from core_->Unread, which lives outside the marks. It can differ from readUnread: a
  // cleared dialogue has false there and no entry here.
  std::map<std::string, bool> unread;
  // Compares every member, so a case also fails on a change it did not expect, including a changed
  // order of macros.
  friend bool operator==(const Library&, const Library&) = default;
};

// Calls the merge directly on a detached core, with no dialer and no exchange, so each result
// depends only on the state put in by Set and the reply given to Merge.
class LibraryMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State st;
    st.Servers = {testing::TestServer("a", "A"), testing::TestServer("b", "B")};
    core_ = Core::NewDetached(std::move(st), nullptr, &clock_);
  }
  // Copies the library out under a shared lock. It takes Mu itself, so the caller must not hold
  // it: std::shared_mutex is not recursive.
  Library Held() {
    std::shared_lock lock(core_->Mu);
    const State& s = core_->state;
    Library l{.macros = s.TextMacros, .unread = core_->Unread};
    for (const auto& [shared, mark] : s.Marks) {
      const std::string key(shared.view());
      // Checked on every call, so each test that reads the library back also proves that no merge
      // left an empty record behind.
      EXPECT_FALSE(mark.Empty()) << "no record is kept without a mark";
      // Each mark is copied only if it is present; reading it without the check would make an
      // absent mark look like a stored default.
      if (mark.Has(ReadMark::kReadAt)) l.readAt[key] = mark.ReadAt();
      if (mark.Has(ReadMark::kReadTurns)) l.readTurnIDs[key] = TextList(mark.ReadTurns().Texts());
      if (mark.Has(ReadMark::kVersion)) l.readVersions[key] = mark.Version();
      if (mark.Has(ReadMark::kReadUnread)) l.readUnread[key] = mark.ReadUnread();
      if (mark.Has(ReadMark::kUnreadTurns)) l.unreadTurnIDs[key] = mark.UnreadTurns();
    }
    return l;
  }
  // Replaces the marks, the macros and the unread map, so nothing of these passes from one table
  // case to the next. Unread is written as given and not derived from the marks: a case that wants
  // both readUnread and unread set must name both.
  void Set(const Library& l) {
    std::unique_lock lock(core_->Mu);
    State& s = core_->state;
    s.Marks = ReadMarks();
    // The loops edit records by key, so a dialogue named in several maps ends up as one record
    // with several marks.
    for (const auto& [key, at] : l.readAt) s.Marks.Edit(key).SetReadAt(at);
    for (const auto& [key, turns] : l.readTurnIDs) s.Marks.Edit(key).SetReadTurns(turns);
    for (const auto& [key, version] : l.readVersions) s.Marks.Edit(key).SetVersion(version);
    for (const auto& [key, unread] : l.readUnread) s.Marks.Edit(key).SetReadUnread(unread);
    for (const auto& [key, turns] : l.unreadTurnIDs) s.Marks.Edit(key).SetUnreadTurns(turns);
    s.TextMacros = l.macros;
    core_->Unread = l.unread;
  }
  // Runs one reply through the same steps each time: decode, check, then merge under the exclusive
  // lock that mergeLibraryLocked needs. A failed ASSERT here leaves only this helper, and the
  // calling test goes on.
  void Merge(const std::string& server, const std::string& reply) {
    const LibrarySnapshot s = Decode(reply);
    // The merge is only given snapshots that pass the check, so a record that is left out later
    // was refused by the merge itself.
    ASSERT_TRUE(validLibrarySnapshot(s)) << reply;
    std::unique_lock lock(core_->Mu);
    core_->mergeLibraryLocked(server, s);
  }

  // Declared before core_, which holds its address: members are destroyed in reverse order, so the
  // clock outlives the core.
  FakeClock clock_;
  std::unique_ptr<Core> core_;
};

// Builds a reply with one dialogue and no macros. Callers pass 0, {}, false and "" for the parts a
// case is not about; the expected results show that the merge stores no mark for these.
std::string ReadReply(const std::string& thread, int64_t at, const std::vector<std::string>& turns, bool unread,
                      const std::string& version) {
  // Starts as an array so that an empty list of turns is written as [] and not as null.
  Json t = Json::array();
  for (const auto& id : turns) t.push_back(id);
  return WriteJson(
      Json{{"reads", {{thread, {{"readAt", at}, {"readTurnIds", t}, {"unread", unread}, {"version", version}}}}},
           {"macros", Json::array()}});
}

// Reads is an empty object and not null, because a snapshot whose reads are null does not pass the
// check in Merge.
std::string MacroReply(const std::vector<Json>& macros) {
  return WriteJson(Json{{"reads", Json::object()}, {"macros", Json(macros)}});
}

// Each case edits a copy of its own starting library to get the expected one, so only the
// difference is written down and everything else must stay the same.
TEST_F(LibraryMergeTest, Table) {
  const std::string ka = Key("a", "t1");
  struct Case {
    const char* name;
    Library before;
    std::string server;
    std::string reply;
    std::function<void(Library&)> expect;  // applied to before; empty: no change
  } cases[] = {
      {"a lower read time does not lower", {.readAt = {{ka, 50}}}, "a", ReadReply("t1", 40, {}, false, ""), nullptr},
      {"a higher read time raises",
       {.readAt = {{ka, 50}}},
       "a",
       ReadReply("t1", 60, {}, false, ""),
       [&](Library& l) { l.readAt[ka] = 60; }},
      {"read turns are joined and sorted",
       {.readTurnIDs = {{ka, {"t3", "t1"}}}},
       "a",
       ReadReply("t1", 0, {"t2", "t1"}, false, ""),
       [&](Library& l) {
         // t1 is on both sides and appears once: {t3, t1} joined with {t2, t1} gives {t1, t2, t3}.
         l.readTurnIDs[ka] = {"t1", "t2", "t3"};
       }},
      {"equal versions: received unread true is taken",
       {.readVersions = {{ka, kV1}}, .readUnread = {{ka, false}}},
       "a",
       ReadReply("t1", 0, {}, true, kV1),
       [&](Library& l) {
         // With kV1 on both sides neither is later, and the flags are joined: held false and
         // received true give true. The next case is the reverse, where held true and received
         // false also stay true.
         l.readUnread[ka] = true;
         l.unread[ka] = true;
       }},
      {"equal versions: received false keeps a local true",
       {.readVersions = {{ka, kV1}}, .readUnread = {{ka, true}}, .unread = {{ka, true}}},
       "a",
       ReadReply("t1", 0, {}, false, kV1),
       nullptr},
      {"a newer read version clears the unread mark",
       {.readVersions = {{ka, kV1}}, .readUnread = {{ka, true}}, .unread = {{ka, true}}},
       "a",
       ReadReply("t1", 0, {}, false, kV2),
       [&](Library& l) {
         // kV2 is greater than kV1, so the received false now beats the held true. The mark stays
         // stored as false, while the entry in the unread map is removed.
         l.readVersions[ka] = kV2;
         l.readUnread[ka] = false;
         l.unread.clear();
       }},
      {"read turns leave the unread turn list",
       {.unreadTurnIDs = {{ka, {"u1", "u2"}}}, .unread = {{ka, true}}},
       "a",
       ReadReply("t1", 0, {"u1"}, false, ""),
       [&](Library& l) {
         // u1 moves from the unread list to the read turns. u2 is still unread, so the entry in
         // the unread map is left alone and the dialogue stays unread.
         l.readTurnIDs[ka] = {"u1"};
         l.unreadTurnIDs[ka] = {"u2"};
       }},
      {"an older macro does not replace",
       {.macros = {Macro("m", kV2, "held")}},
       "a",
       MacroReply({Json{{"id", "m"}, {"title", "old"}, {"text", "x"}, {"version", kV1}}}),
       nullptr},
      {"a newer macro replaces in place",
       {.macros = {Macro("m", kV1, "held"), Macro("n", kV1)}},
       "b",
       MacroReply({Json{{"id", "m"}, {"title", "new"}, {"text", "x"}, {"version", kV2}}}),
       [&](Library& l) { l.macros[0] = Macro("m", kV2, "new"); }},
      {"equal stamps: the tombstone wins",
       {.macros = {Macro("m", kV1)}},
       "a",
       MacroReply({Json{{"id", "m"}, {"title", ""}, {"text", ""}, {"version", kV1}, {"deleted", true}}}),
       [&](Library& l) {
         // The stamp stays kV1; only the deletion mark and the emptied title and text are taken
         // over.
         l.macros[0].Deleted = true;
         l.macros[0].Title.clear();
         l.macros[0].Text.clear();
       }},
      {"equal stamps and marks: the greater encoding wins",
       {.macros = {Macro("m", kV1, "a")}},
       "a",
       MacroReply({Json{{"id", "m"}, {"title", "b"}, {"text", "x"}, {"version", kV1}}}),
       [&](Library& l) { l.macros[0].Title = "b"; }},
      {"a project macro is bound to the sending server",
       {},
       "b",
       MacroReply({Json{{"id", "p"}, {"title", "T"}, {"text", "x"}, {"version", kV1}, {"projectPath", "/srv"}}}),
       [&](Library& l) { l.macros.push_back(Macro("p", kV1, "T", "b", "/srv")); }},
      {"a project macro of another server is a record of its own",
       {.macros = {Macro("p", kV1, "T", "a", "/srv")}},
       "b",
       MacroReply({Json{{"id", "p"}, {"title", "U"}, {"text", "x"}, {"version", kV2}, {"projectPath", "/srv"}}}),
       [&](Library& l) { l.macros.push_back(Macro("p", kV2, "U", "b", "/srv")); }},
      {"an unknown tombstone is kept as a tombstone",
       {},
       "a",
       MacroReply({Json{{"id", "gone"}, {"title", ""}, {"text", ""}, {"version", kV3}, {"deleted", true}}}),
       [&](Library& l) {
         // The helper fills in the text, so it has to be emptied by hand to match a tombstone.
         // Keeping the record matters: a live copy of the same global macro with an older stamp
         // loses to it when it arrives later.
         TextMacro t = Macro("gone", kV3, "");
         t.Text.clear();
         t.Deleted = true;
         l.macros.push_back(t);
       }},
      // A stamp with no successor would make every later local stamp invalid:
      // such a record is not taken, the rest of the reply is.
      {"a stamp without room above it is refused",
       {},
       "a",
       MacroReply({Json{{"id", "x"}, {"title", "T"}, {"text", "x"}, {"version", std::string(20, '9') + "-z"}},
                   Json{{"id", "y"}, {"title", "T"}, {"text", "x"}, {"version", kV1}}}),
       [&](Library& l) { l.macros.push_back(Macro("y", kV1)); }},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures inside Merge and Held as well, where the case is not visible.
    SCOPED_TRACE(c.name);
    Set(c.before);
    Merge(c.server, c.reply);
    Library want = c.before;
    // A case with nullptr has an empty function, which must not be called; the expected library is
    // then the starting one.
    if (c.expect) c.expect(want);
    EXPECT_EQ(Held(), want);
  }
}

// After taking the largest stamp a server may send, the desktop still makes
// valid, later stamps of its own, and its library still validates.
TEST_F(LibraryMergeTest, LocalStampsStayValidAfterTheLargestReceivedStamp) {
  // Twenty digits with a leading zero, 09999999999999999999, so adding one gives
  // 10000000000000000000, which still fits the twenty digits of a stamp.
  const std::string top = "0" + std::string(19, '9') + "-z";
  Merge("a", MacroReply({Json{{"id", "x"}, {"title", "T"}, {"text", "x"}, {"version", top}}}));
  ASSERT_EQ(Held().macros.size(), 1u);
  // The empty identifier makes this a new macro, appended after the received one, which is why it
  // is read at index 1 below.
  ASSERT_TRUE(core_->SaveTextMacro(Macro("", "", "mine")));
  const auto macros = Held().macros;
  ASSERT_EQ(macros.size(), 2u);
  EXPECT_TRUE(validLibraryVersion(macros[1].Version));
  // Comparing as text is enough since both numbers have twenty digits. The clock cannot be what
  // makes it later: a 64-bit signed time ends below 9999999999999999999.
  EXPECT_GT(macros[1].Version, top);
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(validLibrarySnapshot(core_->librarySnapshotLocked("a")));
}

// The snapshot sent to a server carries the reads of that server's
// dialogues from all four maps, each record whole, and none of another
// server's (one whose identifier starts with this one's included); past the
// count a snapshot may carry, it carries none and is not sent.
TEST_F(LibraryMergeTest, ASnapshotCarriesTheReadsOfItsServerOnly) {
  // One more than a snapshot may carry for a dialogue; t4 below is expected with exactly
  // kMaxReadTurnIDs of them.
  const std::vector<std::string> many(kMaxReadTurnIDs + 1, "t");
  Library l;
  // The key "a" has no thread part and "ab" only begins like "a", so neither may turn up in the
  // snapshot for a.
  l.readAt = {{Key("a", "t1"), 5}, {Key("a", "t2"), 6}, {Key("ab", "t5"), 7}, {Key("b", "t6"), 8}, {"a", 9}};
  l.readTurnIDs = {{Key("a", "t2"), {"u1", "u2"}}, {Key("a", "t4"), many}, {Key("ab", "t5"), {"u3"}}};
  l.readVersions = {{Key("a", "t2"), kV1}, {Key("a", "t3"), kV2}, {Key("b", "t6"), kV3}};
  // The last key joins its parts with a different character from ThreadKey, so t7 must not be
  // taken for a dialogue of a.
  l.readUnread = {{Key("a", "t2"), true}, {Key("a", "t4"), true}, {std::string("a\x01t7"), true}};
  Set(l);
  // The union of the four maps: a dialogue found in just one of them still gets a whole record,
  // with defaults for the rest. t1 has only a read time, t3 only a version.
  const std::map<std::string, LibraryRead> want = {
      {"t1", {5, {}, false, ""}},
      {"t2", {6, {"u1", "u2"}, true, kV1}},
      {"t3", {0, {}, false, kV2}},
      {"t4", {0, std::vector<std::string>(kMaxReadTurnIDs, "t"), true, ""}},
  };
  std::shared_lock lock(core_->Mu);
  const LibrarySnapshot got = core_->librarySnapshotLocked("a");
  ASSERT_TRUE(got.Reads);
  EXPECT_EQ(*got.Reads, want);
  // Set takes the same mutex exclusively in the loop below, so keeping this shared lock would
  // block the test for good.
  lock.unlock();

  // Tries the limit itself and one above it, to fix on which side of the limit the reads are still
  // carried.
  for (const size_t count : {kMaxLibraryReads, kMaxLibraryReads + 1}) {
    Library full;
    for (size_t i = 0; i < count; ++i) full.readVersions[Key("a", "t" + std::to_string(i))] = kV1;
    // A read of server b must not count towards the limit of a: at kMaxLibraryReads the marks hold
    // one record more than that, and the snapshot still has its reads.
    full.readAt[Key("b", "t0")] = 1;
    Set(full);
    std::shared_lock again(core_->Mu);
    const LibrarySnapshot s = core_->librarySnapshotLocked("a");
    // Above the limit the reads are missing altogether and not cut short. A snapshot without reads
    // is invalid, which the last check of the loop confirms.
    EXPECT_EQ(s.Reads.has_value(), count == kMaxLibraryReads) << count;
    if (s.Reads) EXPECT_EQ(s.Reads->size(), count);
    EXPECT_EQ(validLibrarySnapshot(s), count == kMaxLibraryReads) << count;
  }
}

// Read turns of one dialogue from two devices may pass 2,000 together: the
// newest 2,000 are kept and the merge goes on; turns of the loaded history
// that were read on either device do not mark the dialogue unread.
TEST_F(LibraryMergeTest, ReadTurnsFromTwoDevicesAreCutToTheNewest) {
  const std::string ka = Key("a", "t1");
  // Identifiers for the half-open range [from, to). The number is padded to five digits so that
  // sorting as text puts the newest turns last.
  auto ids = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "turn-%05d", i);
      out.push_back(buf);
    }
    return out;
  };
  {
    std::unique_lock lock(core_->Mu);
    // Held 0 to 1499 and received 1000 to 1999 join to exactly 2,000, so the first merge cuts
    // nothing. Adding 2000 to 2999 makes 3,000, and the oldest 1,000 go.
    core_->state.Marks.Edit(ka).SetReadTurns(ids(0, 1500));
    History& h = core_->Histories[ka];
    h.Loaded = true;
    // This turn is among those cut by the second merge, while turn-02999 is read only through the
    // second reply. Neither may leave the dialogue marked unread at the end.
    h.Turns.push_back(Json{{"id", "turn-00000"}, {"status", "completed"}});
    h.Turns.push_back(Json{{"id", "turn-02999"}, {"status", "completed"}});
  }
  std::string reply = ReadReply("t1", 9, ids(1000, 2000), false, kV1);
  Json j = ParseJson(reply).value();
  // Put beside the reads to show that the macros of the same reply are merged too.
  j["macros"].push_back(Json{{"id", "m"}, {"title", "T"}, {"text", "x"}, {"version", kV1}});
  Merge("a", WriteJson(j));
  reply = ReadReply("t1", 9, ids(2000, 3000), false, kV1);
  Merge("a", reply);
  const Library got = Held();
  EXPECT_EQ(got.readTurnIDs.at(ka).Texts(), ids(1000, 3000));
  EXPECT_EQ(got.readAt.at(ka), 9);
  EXPECT_EQ(got.macros.size(), 1u);
  EXPECT_FALSE(got.unread.contains(ka));
}

// A merge that would pass a limit leaves the library and the unread marks
// as they were, and nothing else of the model: a draft being sent keeps its
// sending and uploading marks.
TEST_F(LibraryMergeTest, RollbackRestoresOnlyTheLibrary) {
  const std::string ka = Key("a", "t1");
  Library before;
  // The list is full and has no tombstones, so nothing can be dropped to make room for one more
  // macro.
  for (size_t i = 0; i < kMaxMacros; ++i) before.macros.push_back(Macro("m" + std::to_string(i), kV1));
  before.readAt[ka] = 5;
  before.unread[ka] = true;
  Set(before);
  {
    // The lock ends with this block, because Merge below takes the same mutex.
    std::unique_lock lock(core_->Mu);
    Draft& d = core_->draftLocked(ka);
    d.Text = "draft";
    d.Sending = true;
    d.Files.push_back(DraftFile{.ID = "pc1", .Name = "a.txt", .Uploading = true, .Progress = 40});
  }
  // Taken alone, these reads would raise the time from 5 to 90, add r1 and bring a newer version
  // with unread false. The one macro too many must undo all of it.
  std::string reply = ReadReply("t1", 90, {"r1"}, false, kV2);
  Json j = ParseJson(reply).value();
  j["macros"].push_back(Json{{"id", "new"}, {"title", "T"}, {"text", "x"}, {"version", kV1}});
  // Read after the setup, so that the later comparison covers the merge alone: a merge that is
  // rolled back must not raise the revision.
  const uint64_t rev = core_->Rev.load();
  Merge("a", WriteJson(j));
  EXPECT_EQ(Held(), before);
  EXPECT_EQ(core_->Rev.load(), rev);
  std::shared_lock lock(core_->Mu);
  const Draft& d = core_->state.Drafts.at(ka);
  EXPECT_TRUE(d.Sending);
  ASSERT_EQ(d.Files.size(), 1u);
  EXPECT_TRUE(d.Files[0].Uploading);
  EXPECT_EQ(d.Files[0].Progress, 40);
}

// A merge that fills the list drops the tombstones that every server holds,
// oldest first, instead of rolling back.
TEST_F(LibraryMergeTest, AcknowledgedTombstonesMakeRoom) {
  Library before;
  for (size_t i = 0; i < kMaxMacros; ++i) {
    // Two tombstones with the later stamp come first, followed by live macros up to the limit, so
    // room can only come from m0 or m1.
    TextMacro m = Macro("m" + std::to_string(i), i < 2 ? kV2 : kV1);
    if (i < 2) {
      m.Deleted = true;
      m.Title.clear();
      m.Text.clear();
    }
    before.macros.push_back(m);
  }
  Set(before);
  const Json tomb0{{"id", "m0"}, {"title", ""}, {"text", ""}, {"version", kV2}, {"deleted", true}};
  const Json tomb1{{"id", "m1"}, {"title", ""}, {"text", ""}, {"version", kV2}, {"deleted", true}};
  const Json fresh{{"id", "new"}, {"title", "T"}, {"text", "x"}, {"version", kV3}};
  // b holds m0 and a m1: no tombstone is held by both, the merge rolls back.
  Merge("b", MacroReply({tomb0}));
  Merge("a", MacroReply({tomb1, fresh}));
  // The held tombstones equal the received ones, so they change nothing; the new macro finds no
  // room.
  EXPECT_EQ(Held(), before);
  // Once b holds m1 too, m1 goes to make room; m0 stays (a lacks it).
  Merge("b", MacroReply({tomb0, tomb1}));
  EXPECT_EQ(Held(), before);
  Merge("a", MacroReply({tomb1, fresh}));
  const auto got = Held().macros;
  // One dropped and one added keep the list at the limit. Everything after m1 moves down by one,
  // so m2 is now second and the new macro is last.
  ASSERT_EQ(got.size(), kMaxMacros);
  EXPECT_EQ(got[0].ID, "m0");
  EXPECT_EQ(got[1].ID, "m2");
  EXPECT_EQ(got.back().ID, "new");
}

// [SECTION] The exchange with two servers

class LibrarySyncTest : public ::testing::Test {
 protected:
  // The core is shut down and destroyed before the relay closes, since its links run through the
  // relay's dialer. core_ is null if the test never reached Start.
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    relay_->Close();
  }
  // Keeps the marks and macros of the given state but replaces its servers. The dialer is set
  // before the window is shown, so connections made from then on go to the fake relay.
  void Start(State st) {
    st.Servers = {testing::TestServer("a", "A"), testing::TestServer("b", "B")};
    core_ = Core::NewDetached(std::move(st), nullptr, &clock_);
    core_->SetDialer(relay_->dialer());
    core_->SetWindowVisible(true);
  }
  // Sets the answer for the exchanges that follow. A test calls it before Start if the very first
  // exchange must get this reply.
  void Reply(const std::string& server, const std::string& reply) {
    relay_->SetServerReply("relay-" + server, std::string(kLibrarySyncMethod), R"("result":)" + reply);
  }
  // Counts on the latest link only, so the number starts again after a reconnection; with no link
  // yet it is 0.
  int Syncs(const std::string& server) {
    auto link = relay_->LastLink("relay-" + server);
    return link ? link->Count(kLibrarySyncMethod) : 0;
  }
  std::vector<Json> SyncParams(const std::string& server) {
    auto link = relay_->LastLink("relay-" + server);
    return link ? link->Params(kLibrarySyncMethod) : std::vector<Json>{};
  }
  // Waits until n exchanges with the server have been answered and ended.
  bool WaitSyncs(const std::string& server, int n) {
    return Eventually([&] {
      // Tested before Mu is taken. The count rises with the request, before the reply has been
      // merged, so the busy flag below is needed as well.
      if (Syncs(server) < n || !relay_->Quiet()) return false;
      std::shared_lock lock(core_->Mu);
      auto h = core_->hosts.find(server);
      return h != core_->hosts.end() && !h->second->libraryBusy;
    });
  }
  std::vector<TextMacro> Macros() {
    std::shared_lock lock(core_->Mu);
    return core_->state.TextMacros;
  }

  FakeClock clock_;
  std::shared_ptr<testing::FakeRelay> relay_ = std::make_shared<testing::FakeRelay>();
  std::unique_ptr<Core> core_;
};

// A connection starts an exchange; a global macro merged from one server is
// passed on to the other with the next exchange there.
TEST_F(LibrarySyncTest, GlobalMacroFromOneServerReachesTheOther) {
  State st;
  st.Marks.Edit(Key("a", "t1")).SetReadAt(7);
  st.Marks.Edit(Key("a", "t1")).SetVersion(kV1);
  st.Marks.Edit(Key("b", "t2")).SetReadAt(8);
  st.TextMacros = {Macro("own", kV1, "своё", "b", "/srv")};
  Reply("a", MacroReply({Json{{"id", "g"}, {"title", "Общий"}, {"text", "x"}, {"version", kV2}}}));
  Reply("b", MacroReply({}));
  Start(std::move(st));
  ASSERT_TRUE(WaitSyncs("a", 1));
  ASSERT_TRUE(Eventually([&] {
    // Which exchange carries the macro depends on which server connects first, so all of them are
    // searched and not just the second.
    for (const Json& p : SyncParams("b")) {
      for (const Json& m : p["macros"]) {
        if (StrAt(m, "id") == "g") return true;
      }
    }
    return false;
  }));
  // What each server was sent: its own reads by thread, the global macros and
  // its own project macros, never a server identifier.
  const Json first_a = SyncParams("a").front();
  // The marks that were never set for t1 are still sent, as an empty list and false.
  EXPECT_EQ(first_a["reads"],
            (Json{{"t1", {{"readAt", 7}, {"readTurnIds", Json::array()}, {"unread", false}, {"version", kV1}}}}));
  // The only macro held at the start is a project macro of b, so the first exchange with a carries
  // none.
  EXPECT_EQ(first_a["macros"], Json::array());
  const Json last_b = SyncParams("b").back();
  EXPECT_EQ(last_b["reads"].size(), 1u);
  ASSERT_EQ(last_b["macros"].size(), 2u);
  // The whole object is compared, so an added server identifier or deletion field would fail here.
  EXPECT_EQ(last_b["macros"][0],
            (Json{{"version", kV1}, {"id", "own"}, {"title", "своё"}, {"text", "x"}, {"projectPath", "/srv"}}));
  EXPECT_EQ(Macros().back().ID, "g");
}

// Replies that are not a library are dropped whole; the exchange ends and a
// later one runs.
TEST_F(LibrarySyncTest, InvalidRepliesAreIgnored) {
  // Server b answers with a valid empty library throughout, so whatever appears in the state could
  // only have come from a.
  Reply("b", MacroReply({}));
  for (const char* bad :
       {R"({"reads":null,"macros":[]})", R"({"reads":{}})",
        R"({"reads":{},"macros":[{"id":"m","title":"T","text":"x"},{"id":"m","title":"U","text":"y"}]})",
        R"({"reads":{"t_1":{"readAt":1,"readTurnIds":[],"unread":false,"version":""}},"macros":[]})",
        R"("not a library")"}) {
    SCOPED_TRACE(bad);
    // Each bad reply gets a new core with an empty state, so a record taken from an earlier one
    // cannot hide behind it.
    if (core_) core_->Shutdown();
    core_.reset();
    Reply("a", bad);
    Start(State{});
    ASSERT_TRUE(WaitSyncs("a", 1));
    EXPECT_TRUE(Macros().empty());
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->state.Marks.empty());
  }
  // The core of the last pass is still running. Saving a macro starts another exchange, and the
  // two expected macros are the saved one and m from the reply.
  Reply("a", R"({"reads":{},"macros":[{"id":"m","title":"T","text":"x"}]})");
  ASSERT_TRUE(core_->SaveTextMacro(Macro("", "", "N")));
  ASSERT_TRUE(Eventually([&] { return Macros().size() == 2; }));
}

}  // namespace
}  // namespace nolt::core

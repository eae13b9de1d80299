/*
 * Checks how the desktop's document is loaded, encoded and saved, together with the vault file
 * beside it that holds the servers' secrets. A load reads the document, joins seeds and
 * invitations to its servers by their id and hands back one record; a save takes a copy of that
 * record, writes the secrets to the vault and the rest to the state file. Most tests write a file
 * by hand or save a record, load it, and compare either members or exact bytes. The read marks are
 * stored in the file as one member per kind but held in memory as one record per dialogue, so they
 * get tests of their own, one of them against a plain model. The last tests cover the data folder
 * and the time format.
 */
#include "core/core_state.h"
#include "core/core_state_peek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>

#include "base/json/json.h"
#include "core/core_files.h"
#include "core/core_test_util.h"
#include "core/core_vault.h"
#include "platform/user_dirs.h"

namespace nolt::core {
namespace {

using testing::DataDirTest;
using testing::HasPermissionBits;
using testing::kNoPermissionBits;
using testing::ModeOf;
using testing::ReadFileText;
using testing::WriteFileText;

class StateFileTest : public DataDirTest {};

// The two seeds differ so that a seed joined to the wrong server shows up in a comparison.
constexpr std::string_view kSeedA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr std::string_view kSeedB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";
// Tests look for pieces of this text, such as "pairSecret" and the run of T, to prove that no part
// of an invitation reaches the state file.
constexpr std::string_view kInvite =
    "https://relay.example/pair#v=1&transport=tls13&serverId=0b6e4a52-37c4-4bb0-9e9a-6d1f2c3b4a59"
    "&publicKey=PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPA&token=TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTA"
    "&pairSecret=SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSA";

// Servers made here differ only in id, name and seed. The id is what the vault files a seed under,
// so two servers in one document need different ones. The pairing time carries a fraction and an
// offset, so a save that rounded it or turned it into UTC would be noticed.
Server server(std::string id, std::string_view seed) {
  Server s;
  s.ID = std::move(id);
  s.Name = "Сервер " + s.ID;
  s.Relay = "https://relay.example";
  s.ServerID = "0b6e4a52-37c4-4bb0-9e9a-6d1f2c3b4a59";
  s.PublicKey = "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPA";
  s.Seed = std::string(seed);
  s.PairedAt = *WallTime::Parse("2024-05-01T13:00:00.25+03:00");
  return s;
}

// A key of two parts joined by one NUL byte.
std::string K(std::string_view a, std::string_view b) { return std::string(a) + '\0' + std::string(b); }

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. On bad
// text the failure is recorded and a null value comes back, so the caller runs on instead of
// dereferencing an empty result.
Json parse(const std::string& text) {
  auto v = ParseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST_F(StateFileTest, NewDocumentAndItsFirstSave) {
  auto st = loadState(path_);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_FALSE(std::filesystem::exists(dir_)) << "loading creates nothing";
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*st)));
  // The whole file is compared, so member order and the form of empty members count too: the
  // server list is written as [], the maps as {}, while the two lists "pinned" and
  // "hiddenProjects" become null. A change to any default setting has to be made here as well.
  EXPECT_EQ(ReadFileText(path_),
            R"({"version":1,"servers":[],"settings":{"autostart":true,"notifyRequests":true,"notifyCompleted":true,)"
            R"("notifyConnection":true,"notifyLimits":true,"limitThreshold":10,"theme":"dark"},"pinned":null,)"
            R"("readAt":{},"projectNames":{},"hiddenProjects":null})");
  // The first save makes a vault even though there is no secret to keep, and it can be read back
  // at once.
  auto vault = readVault(path_);
  ASSERT_TRUE(vault);
  EXPECT_TRUE(vault->Seeds.empty());
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(StateFileTest, FirstSaveIsOwnerOnly) {
  if (!HasPermissionBits()) GTEST_SKIP() << kNoPermissionBits;
  auto st = loadState(path_);
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*st)));
  // The folder and both files are checked, since the vault is written separately from the state
  // file and needs the same narrow mode by itself.
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "/secrets.bin"), 0600u);
}

// A document with every member set survives a save and a load unchanged.
TEST_F(StateFileTest, FullDocumentRoundTrip) {
  State st;
  const std::string k1 = K("srv1", "thr-1");
  st.ClaudeSessions["claude-sdk-v1:srv1:s1"] = parse(R"({"serverId":"srv1","sessionId":"s1"})");
  st.ClaudeDrafts["claude-sdk-v1:srv1:s1"] = "черновик <b> & co";
  st.RuntimeHandoffAliases[k1] = parse(R"({"server":"srv1","target":"x"})");
  st.RuntimeHandoffPending[k1] = parse(R"({"server":"srv1"})");
  // This reference is used again further down for the remaining marks. No other dialogue's record
  // is made in between, so the test does not lean on references outliving an insertion.
  ReadMark& mark = st.Marks.Edit(k1);
  mark.SetUnreadTurns({"t3"});
  mark.SetVersion("00000001714557600000-1-abcd");
  mark.SetReadUnread(true);
  st.TextMacros = {TextMacro{.Version = "00000001714557600000-a",
                             .ID = "m1",
                             .Title = "T",
                             .Text = "x",
                             .ServerID = "srv1",
                             .ProjectPath = "/home/u/p1"}};
  st.Drafts[k1].ID = "1714557600000000000-00112233aabbccdd";
  st.Drafts[k1].Text = "draft";
  st.Drafts[k1].Files = {DraftFile{.ID = "pc00", .Name = "a.txt", .Bytes = 3}};
  // The raw values are chosen to lose something if they were rebuilt: "z" stands before "a" and
  // would move if sorted, 2.5 is not an integer, and the last one is a bare string rather than an
  // object or a list.
  st.ChecksFormDrafts = *RawJson::From(R"({"z":1,"a":[true,null]})");
  st.ProjectChecks = *RawJson::From(R"([1,2.5,"x"])");
  st.ChecksLocalDrafts = *RawJson::From(R"("text")");
  st.WorkspaceSnapshots[k1] = parse(R"({"compactionPending":true})");
  st.TaskSnapshots[k1] = parse(R"({"goal":{"text":"g"}})");
  st.SkillDrafts[k1] = {parse(R"({"name":"s","path":"/p"})")};
  st.Reminders["srv1"] = parse(R"({"items":[]})");
  st.ReminderNotified[K("srv1", "r1")] = true;
  st.Servers = {server("srv1", kSeedA), server("srv2", kSeedB)};
  st.Servers[0].Projects = {"/home/u/p1", "/home/u/p2"};
  st.Servers[0].GeneralPath = "/home/u";
  st.Servers[0].Disabled = true;
  st.Servers[1].LocalAccess = true;
  st.Servers[1].PendingInvitation = std::string(kInvite);
  st.Settings.DefaultTaskModel = "gpt-5";
  st.Settings.DefaultTaskEffort = "high";
  st.Settings.Autostart = false;
  st.Settings.MuteSounds = true;
  // Zero is a valid threshold and not the default of 10, so it must come back as 0 and not be
  // taken for an unset member.
  st.Settings.LimitThreshold = 0;
  st.Settings.LimitRules = {{K("srv1", "weekly"), 20}};
  st.Settings.Theme = "light";
  st.Settings.WindowWidth = 1280;
  st.Settings.WindowHeight = 800;
  st.Settings.Scale = 1.25;
  st.Settings.ProjectOrder = {K("srv1", "/home/u/p2")};
  st.Settings.CollapsedGroups = {"g"};
  st.Settings.SpeechEngine = "yandex";
  st.Settings.STTEngine = "agent";
  st.Settings.YandexVoice = "alena";
  st.Settings.SidebarWidth = 300;
  st.Settings.SidebarCollapsed = true;
  st.Pinned = {k1};
  // A false here is a value of its own: an entry left out because it is false would make the
  // encodings below differ.
  st.PendingPins[k1] = false;
  mark.SetReadAt(1714557600);
  mark.SetReadTurns({"t1", "t2"});
  mark.SetUnreadMark(true);
  st.IncomingMessageTimes["[\"srv1\\u0000thr-1\",\"i1\"]"] = 1714557601;
  st.Names[K("srv1", "/home/u/p1")] = "Проект";
  st.Hidden = {K("srv1", "/home/u/p3")};
  st.HiddenThreadProjects[k1] = "/home/u/p3";
  st.PendingProjectNames[K("srv1", "/home/u/p1")] = "Новое";
  st.LimitAlerted[K("srv1", "weekly")] = 1714557000;

  ASSERT_TRUE(saveState(path_, CopyStateForSave(st)));
  const std::string first = ReadFileText(path_);
  auto loaded = loadState(path_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->Servers, st.Servers) << "seeds and the invitation come back from the vault";
  EXPECT_EQ(loaded->Settings, st.Settings);
  // The encoding leaves secrets out, so a lost seed would not show here; the comparison of the
  // servers above is what covers them. The next check ties the encoding to the file, which holds
  // exactly these bytes.
  EXPECT_EQ(EncodeState(*loaded), EncodeState(st));
  EXPECT_EQ(EncodeState(*loaded), first);
  // Escapes and the members carried unchanged.
  EXPECT_NE(first.find("черновик \\u003cb\\u003e \\u0026 co"), std::string::npos);
  // The time keeps the offset it was given; the same moment written as 10:00:00.25Z would fail.
  EXPECT_NE(first.find("\"pairedAt\":\"2024-05-01T13:00:00.25+03:00\""), std::string::npos);
  // Carried values keep their content and member order (the file's indentation is theirs too).
  EXPECT_EQ(WriteJson(*loaded->ChecksFormDrafts.Parse()), st.ChecksFormDrafts.str());
  EXPECT_EQ(WriteJson(*loaded->ProjectChecks.Parse()), st.ProjectChecks.str());
  EXPECT_EQ(loaded->ChecksLocalDrafts, st.ChecksLocalDrafts);
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*loaded)));
  EXPECT_EQ(ReadFileText(path_), first) << "a second round trip changes no byte";
}

// The document is written from the record itself: the same bytes as the
// record's own encoding with the servers' secrets emptied, members left out
// where empty and kept where set.
TEST(StateEncoding, WrittenAsTheRecordWithoutSecrets) {
  State empty;
  empty.Servers = {server("srv1", kSeedA)};
  empty.Servers[0].PendingInvitation = std::string(kInvite);
  // Two shapes are encoded: one with most members empty, which tests what is left out, and one
  // with marks, a draft, a raw value, a pin and a second server, which tests what is kept.
  State full = empty;
  full.Marks.Edit(K("srv1", "thr-1")).SetReadAt(1714557600);
  full.Drafts[K("srv1", "thr-1")].Text = "черновик";
  full.ProjectChecks = *RawJson::From("[1]");
  full.Pinned = {K("srv1", "thr-1")};
  full.Servers.push_back(server("srv2", kSeedB));
  for (const State* st : {&empty, &full}) {
    // The expected text comes from a copy whose secrets are cleared by hand and which then goes
    // through the general encoder. A member that only one of the two encoders knows, or writes in
    // another place, breaks the equality.
    State plain = *st;
    for (Server& s : plain.Servers) {
      s.Seed.clear();
      s.PendingInvitation.clear();
    }
    const std::string written = EncodeState(*st);
    EXPECT_EQ(written, EncodeJson(plain));
    EXPECT_EQ(written.find(kSeedA), std::string::npos);
    EXPECT_EQ(written.find("pairSecret"), std::string::npos);
  }
  EXPECT_EQ(full.Servers[0].Seed, kSeedA) << "the record itself keeps its secrets";
}

TEST_F(StateFileTest, AbsentMembersKeepDefaultsAndLoadRulesApply) {
  struct Case {
    const char* settings;
    int64_t threshold;
    const char* theme;
  };
  const Case cases[] = {
      {R"({"theme":"light"})", 10, "light"},
      {R"({"limitThreshold":120})", 10, "dark"},
      {R"({"limitThreshold":-5})", 10, "dark"},
      {R"({"limitThreshold":0})", 0, "dark"},
      {R"({"limitThreshold":95})", 95, "dark"},
      {R"({"theme":""})", 10, "dark"},
      {R"({"THEME":"light","LimitThreshold":50})", 50, "light"},  // names without regard to case
  };
  // Loading fills in over the defaults and then applies its rules: 120 and -5 are out of range and
  // fall back to 10, while 0 and 95 are accepted as they are. An empty theme counts as none and
  // gives "dark". The last case shows that member names match in any letter case, inside the
  // settings too.
  for (const Case& c : cases) {
    WriteFileText(path_, std::string(R"({"servers":[],"settings":)") + c.settings + "}");
    auto st = loadState(path_);
    ASSERT_TRUE(st) << c.settings;
    EXPECT_EQ(st->Settings.LimitThreshold, c.threshold) << c.settings;
    EXPECT_EQ(st->Settings.Theme, c.theme) << c.settings;
    // None of the cases names these switches, so each must still hold its default of true; a
    // settings object that is present does not reset what it leaves out.
    EXPECT_TRUE(st->Settings.Autostart && st->Settings.NotifyRequests && st->Settings.NotifyCompleted &&
                st->Settings.NotifyConnection && st->Settings.NotifyLimits)
        << c.settings;
    EXPECT_EQ(st->Version, 1);
  }
}

TEST_F(StateFileTest, NullMembersAndUnknownMembers) {
  WriteFileText(path_, R"({"version":7,"servers":null,"readAt":null,"projectNames":null,"pinned":null,
    "futureKey":{"x":1},"checksFormDrafts":{"b":1,"a":[1,2]},"projectChecks":null,
    "drafts":{"k1":null,"k2":{"text":"t"}}})");
  auto st = loadState(path_);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->Version, 7) << "the version is carried as stored";
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*st)));
  const Json saved = parse(ReadFileText(path_));
  // A null "servers" is taken as an empty list, unlike a document that has no such member at all,
  // which is refused in a later test. The null maps likewise come back as empty objects when
  // saved.
  EXPECT_EQ(saved["servers"], Json::array());
  EXPECT_EQ(saved["readAt"], Json::object());
  EXPECT_EQ(saved["projectNames"], Json::object());
  EXPECT_FALSE(saved.contains("futureKey")) << "members this version does not know disappear";
  EXPECT_EQ(WriteJson(saved["checksFormDrafts"]), R"({"b":1,"a":[1,2]})") << "carried in its own order";
  EXPECT_EQ(saved["projectChecks"], Json()) << "null is carried as null";
  EXPECT_FALSE(saved["drafts"].contains("k1")) << "a draft entry without a record is left out";
  EXPECT_TRUE(saved["drafts"].contains("k2"));
}

// Message times written by hand out of order, a key twice, read in key order
// with the time given last, and written so.
TEST_F(StateFileTest, MessageTimesOutOfOrderReadInKeyOrder) {
  WriteFileText(path_, R"({"servers":[],"incomingMessageTimes":{"b":2,"a":1,"b":3,"":4,"c":null}})");
  auto st = loadState(path_);
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_NE(st->IncomingMessageTimes.Find("b"), nullptr);
  EXPECT_EQ(*st->IncomingMessageTimes.Find("b"), 3);
  // Traced from the input: "b" is given as 2 and then 3, so 3 stays; "c" is null and reads as 0;
  // the empty key is a key like any other and sorts first.
  EXPECT_NE(EncodeState(*st).find(R"("incomingMessageTimes":{"":4,"a":1,"b":3,"c":0})"), std::string::npos)
      << EncodeState(*st);
}

// Dialogues each holding another subset of the read marks, a member given
// twice, one cleared by null and later given again, null values, keys out of
// order: each dialogue is written back with just the marks it had.
TEST_F(StateFileTest, ReadMarksOfEachDialogueRoundTripAsTheyWere) {
  WriteFileText(path_, R"({"servers":[],"unreadTurnIds":{"e":["u1"],"f":[]},"readVersions":{"f":"v-f","c":"v-c"},)"
                       R"("readUnread":{"z":true},"readUnread":null,"readUnread":{"d":false,"c":true},)"
                       R"("readAt":{"b":2,"g":null},"readAt":{"a":1},"readTurnIds":{"a":["t1","t2"],"b":null},)"
                       R"("unreadMarks":{"e":true,"h":false},"unreadMarks":{"d":true}})");
  auto st = loadState(path_);
  ASSERT_TRUE(st) << st.error().Message();
  // A null value for a dialogue is not the same as no value: "g" has a null time and is written
  // back as 0, "b" has null turns and is written back as []. When a member is given twice, its
  // objects are merged, so "readAt" ends with "a", "b" and "g". A null for the whole member drops
  // what came before it, which removes "z" but not "c" and "d", given afterwards.
  const std::string ahead =
      R"("unreadTurnIds":{"e":["u1"],"f":[]},"readVersions":{"c":"v-c","f":"v-f"},"readUnread":{"c":true,"d":false},)";
  const std::string later = R"("readAt":{"a":1,"b":2,"g":0},"readTurnIds":{"a":["t1","t2"],"b":[]},"unreadMarks":)";
  const std::string written = EncodeState(*st);
  EXPECT_NE(written.find(ahead), std::string::npos) << written;
  EXPECT_NE(written.find(later + R"({"d":true,"e":true,"h":false})"), std::string::npos) << written;
  EXPECT_EQ(st->Marks.Find("z"), nullptr) << "a dialogue whose only mark was cleared keeps no record";

  // Saved, a false unread mark is left out, and its dialogue's record with it.
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*st)));
  // Only the false unread mark of "h" goes. The false "readUnread" of "d" stays, so the rule is
  // about that one member and not about false values in general.
  const std::string saved = ReadFileText(path_);
  EXPECT_NE(saved.find(ahead), std::string::npos) << saved;
  EXPECT_NE(saved.find(later + R"({"d":true,"e":true})"), std::string::npos) << saved;
  auto again = loadState(path_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Marks.Find("h"), nullptr);
  EXPECT_EQ(EncodeState(*again), saved) << "a second round trip changes no byte";
}

// Members whose keys, in no order or in key order as the file is written,
// some given twice, fall amid the records that the members before them made:
// each dialogue reads with its members, the value given last, and the
// records walk in key order.
TEST_F(StateFileTest, ReadMarksOfManyDialoguesMergeAcrossMembers) {
  for (const bool in_key_order : {false, true}) {
    SCOPED_TRACE(in_key_order ? "in key order" : "in no order");
    constexpr int kDialogues = 3000;
    auto key = [](int i) { return "d" + std::to_string(i); };
    std::vector<int> order(kDialogues);
    std::iota(order.begin(), order.end(), 0);
    if (in_key_order) {
      // The order is that of the text, not of the numbers: "d10" comes before "d2". It is the
      // order in which a saved file lists its keys.
      std::ranges::sort(order, [&](int a, int b) { return key(a) < key(b); });
    } else {
      // The fixed seed gives the same random sequence on each run, so a failure can be repeated.
      std::shuffle(order.begin(), order.end(), std::mt19937(3));
    }
    std::string versions, at, turns;
    for (int i : order) {
      // Each member covers a different share of the dialogues, so later members both find records
      // and have to make new ones between them. Dialogue 21 gets a version (21 % 3 == 0) and a
      // doubled time (21 % 7 == 0) but no turns; dialogue 105 gets all three.
      if (i % 3 == 0) versions += "\"" + key(i) + "\":\"v" + std::to_string(i) + "\",";
      // In key order the key given twice comes twice in a row.
      if (i % 7 == 0) at += "\"" + key(i) + "\":-1,";
      if (in_key_order) at += "\"" + key(i) + "\":" + std::to_string(i) + ",";
      if (i % 5 == 0) turns += "\"" + key(i) + "\":[\"t" + std::to_string(i) + "\"],";
    }
    if (!in_key_order) {
      // In the unordered pass the real times follow after all the -1 entries, so the two values of
      // a key lie far apart within one object. In the ordered pass they are neighbours.
      for (int i : order) at += "\"" + key(i) + "\":" + std::to_string(i) + ",";
    }
    // Cuts the comma after the last entry. That needs at least one entry, which dialogue 0
    // ensures, as it is divisible by 3, 5 and 7.
    auto object = [](std::string members) { return "{" + members.substr(0, members.size() - 1) + "}"; };
    WriteFileText(path_, R"({"servers":[],"readVersions":)" + object(versions) + R"(,"readAt":)" + object(at) +
                             R"(,"readTurnIds":)" + object(turns) + "}");
    auto st = loadState(path_);
    ASSERT_TRUE(st) << st.error().Message();
    for (int i = 0; i < kDialogues; ++i) {
      const ReadMark* mark = st->Marks.Find(key(i));
      ASSERT_NE(mark, nullptr) << i;
      // Every seventh dialogue was first given -1, so reading back its own number proves that the
      // later value won.
      EXPECT_EQ(mark->ReadAt(), i);
      EXPECT_EQ(mark->Version(), i % 3 == 0 ? "v" + std::to_string(i) : "") << i;
      EXPECT_EQ(mark->ReadTurns().Texts(),
                i % 5 == 0 ? std::vector{"t" + std::to_string(i)} : std::vector<std::string>{})
          << i;
    }
    std::vector<std::string> walked;
    for (const auto& [k, mark] : st->Marks) walked.emplace_back(k.view());
    EXPECT_EQ(walked.size(), size_t(kDialogues));
    // Being sorted does not rule out equal neighbours, so the next check looks for those. With the
    // count of 3000 above, this shows one record for each dialogue.
    EXPECT_TRUE(std::ranges::is_sorted(walked)) << "and each key once";
    EXPECT_EQ(std::ranges::adjacent_find(walked), walked.end());
  }
}

// Each member of the read marks set, cleared and edited at random over a few
// dialogues, records made in bulk, against plain optional members: what each
// record reads, which records are kept, the walk in key order from any key,
// and each member as the file writes it.
TEST(ReadMarks, AgreeWithPlainMembers) {
  // The model keeps each member as an optional, which tells a member that was never set from one
  // set to 0, false or an empty text. A dialogue with none of them set must have no visible
  // record.
  struct Plain {
    std::optional<int64_t> at;
    std::optional<std::vector<std::string>> turns;
    std::optional<std::string> version;
    std::optional<bool> unread;
    std::optional<std::vector<std::string>> unreadTurns;
    std::optional<bool> marked;
    bool empty() const { return !at && !turns && !version && !unread && !unreadTurns && !marked; }
  };
  constexpr ReadMark::Member kMembers[] = {ReadMark::kReadAt,      ReadMark::kReadTurns,   ReadMark::kVersion,
                                           ReadMark::kReadUnread, ReadMark::kUnreadTurns, ReadMark::kUnreadMark};
  auto has = [](const Plain& p, ReadMark::Member m) {
    switch (m) {
      case ReadMark::kReadAt: return p.at.has_value();
      case ReadMark::kReadTurns: return p.turns.has_value();
      case ReadMark::kVersion: return p.version.has_value();
      case ReadMark::kReadUnread: return p.unread.has_value();
      case ReadMark::kUnreadTurns: return p.unreadTurns.has_value();
      case ReadMark::kUnreadMark: return p.marked.has_value();
    }
    return false;
  };
  auto clear = [](Plain& p, ReadMark::Member m) {
    switch (m) {
      case ReadMark::kReadAt: p.at.reset(); break;
      case ReadMark::kReadTurns: p.turns.reset(); break;
      case ReadMark::kVersion: p.version.reset(); break;
      case ReadMark::kReadUnread: p.unread.reset(); break;
      case ReadMark::kUnreadTurns: p.unreadTurns.reset(); break;
      case ReadMark::kUnreadMark: p.marked.reset(); break;
    }
  };
  // As the file holds a member: its values by dialogue, in key order.
  auto written = [&](const std::map<std::string, Plain>& plain, ReadMark::Member m) {
    Json out = Json::object();
    for (const auto& [key, p] : plain) {
      if (!has(p, m)) continue;
      switch (m) {
        case ReadMark::kReadAt: out[key] = *p.at; break;
        case ReadMark::kReadTurns: out[key] = *p.turns; break;
        case ReadMark::kVersion: out[key] = *p.version; break;
        case ReadMark::kReadUnread: out[key] = *p.unread; break;
        case ReadMark::kUnreadTurns: out[key] = *p.unreadTurns; break;
        case ReadMark::kUnreadMark: out[key] = *p.marked; break;
      }
    }
    return out;
  };
  ReadMarks marks;
  // The same operations are applied to both containers. Keys are never erased from the model when
  // they run empty, so it also remembers the dialogues for which the marks must report nothing.
  std::map<std::string, Plain> plain;
  std::mt19937 rng(11);
  auto text = [&](const char* prefix) {
    // Now and then empty, now and then too long to be kept inline.
    const unsigned n = rng() % 6;
    // Lengths go from nothing up to the prefix, 35 letters and two digits. For n = 3 the text is
    // the prefix, 21 times the letter "d" and a number below 100.
    return n == 0 ? std::string() : prefix + std::string(n * 7, char('a' + n)) + std::to_string(rng() % 100);
  };
  auto texts = [&](const char* prefix) {
    std::vector<std::string> out(rng() % 4);
    for (std::string& t : out) t = text(prefix);
    return out;
  };
  auto check = [&] {
    for (const auto& [key, p] : plain) {
      SCOPED_TRACE(key);
      const ReadMark* mark = marks.Find(key);
      // Both directions are tested: a record must be found when the model has a member, and none
      // may be found when it has none, whether it was cleared, never set or only made in bulk.
      ASSERT_EQ(mark == nullptr, p.empty());
      if (mark == nullptr) continue;
      // Presence is compared before the values, because an absent member reads as 0, false or
      // empty and the checks below could not tell it from one set to that.
      for (ReadMark::Member m : kMembers) ASSERT_EQ(mark->Has(m), has(p, m)) << int(m);
      EXPECT_EQ(mark->ReadAt(), p.at.value_or(0));
      EXPECT_EQ(mark->ReadTurns().Texts(), p.turns.value_or(std::vector<std::string>{}));
      EXPECT_EQ(mark->Version(), p.version.value_or(""));
      EXPECT_EQ(mark->ReadUnread(), p.unread.value_or(false));
      EXPECT_EQ(mark->UnreadTurns(), p.unreadTurns.value_or(std::vector<std::string>{}));
      EXPECT_EQ(mark->UnreadMark(), p.marked.value_or(false));
    }
    for (ReadMark::Member m : kMembers) {
      JsonWriter w;
      // Writes a single member across all dialogues, the way the file stores it, and compares the
      // parsed result with the model, so a dialogue lacking that member must not appear in it.
      WriteReadMarks(w, marks, m);
      EXPECT_EQ(*ParseJson(w.Take()), written(plain, m)) << int(m);
    }
    // From each key and from between keys: the keys with a record, in order.
    for (const std::string from : {"", "k", "k1", "k15", "k15~", "k23", "k9", "l"}) {
      // The starting points cover the edges of a search over "k0" to "k23": "" and "k" lie before
      // every key, "k15~" lies just after "k15" and before "k16", "k9" is the greatest key in text
      // order, and "l" lies past them all and must give an empty walk.
      std::vector<std::string> walked, expected;
      for (auto it = marks.lower_bound(from); it != marks.end(); ++it) walked.emplace_back(it->first.view());
      for (auto it = plain.lower_bound(from); it != plain.end(); ++it) {
        // The model still holds keys whose members were all cleared; the walk over the marks must
        // pass over such records, so they are left out of the expectation too.
        if (!it->second.empty()) expected.push_back(it->first);
      }
      ASSERT_EQ(walked, expected) << from;
    }
    EXPECT_EQ(marks.empty(), std::ranges::all_of(plain, [](const auto& e) { return e.second.empty(); }));
  };
  for (int step = 0; step < 4000; ++step) {
    // With only 24 keys for 4000 steps, the same records are set, cleared and made again many
    // times, which is where leftovers of an earlier value would show.
    const std::string key = "k" + std::to_string(rng() % 24);
    // Enters the key in the model even if this step only clears something, so that the check also
    // asks for dialogues that have no record.
    Plain& p = plain[key];
    const ReadMark::Member m = kMembers[rng() % 6];
    // Out of nine equal draws, three set a member, one adds a turn, two clear a member and one
    // each goes to clearing a member everywhere, copying and bulk making. Clearing everywhere
    // passes a second draw of one in eight, or the records would seldom grow full.
    switch (rng() % 9) {
      case 0:
      case 1:
      case 2:
        switch (m) {
          case ReadMark::kReadAt: p.at = int64_t(rng() % 1000); marks.Edit(key).SetReadAt(*p.at); break;
          case ReadMark::kReadTurns: p.turns = texts("t"); marks.Edit(key).SetReadTurns(TextList(*p.turns)); break;
          case ReadMark::kVersion: p.version = text("v"); marks.Edit(key).SetVersion(*p.version); break;
          case ReadMark::kReadUnread: p.unread = rng() % 2 == 0; marks.Edit(key).SetReadUnread(*p.unread); break;
          case ReadMark::kUnreadTurns: p.unreadTurns = texts("u"); marks.Edit(key).SetUnreadTurns(*p.unreadTurns); break;
          case ReadMark::kUnreadMark: p.marked = rng() % 2 == 0; marks.Edit(key).SetUnreadMark(*p.marked); break;
        }
        break;
      case 3: {  // an unread turn added in place
        const std::string t = text("u");
        marks.Edit(key).EditUnreadTurns().push_back(t);
        // Editing the list in place makes the member present even if it was absent before, so the
        // model has to create its empty list before it adds the turn.
        if (!p.unreadTurns) p.unreadTurns.emplace();
        p.unreadTurns->push_back(t);
        break;
      }
      case 4:
      case 5:
        // The chosen dialogue may lack this member or have no record at all; clearing it must then
        // change nothing.
        marks.Clear(key, m);
        clear(p, m);
        break;
      case 6:
        if (rng() % 8 == 0) {
          marks.ClearAll(m);
          for (auto& [k, q] : plain) clear(q, m);
        }
        break;
      case 7:  // a copy reads as the marks it was made from, and replaces them
        marks = ReadMarks(marks);
        break;
      case 8: {  // records made for some keys, in order, read as absent until given a member
        // The set sorts the keys and removes repeats before they are handed over in order. The
        // views point into its strings, so the set has to live until the call is done.
        std::set<std::string> some;
        for (unsigned n = rng() % 12; n > 0; --n) some.insert("k" + std::to_string(rng() % 24));
        marks.Make(std::vector<std::string_view>(some.begin(), some.end()));
        for (const std::string& k : some) plain[k];
        break;
      }
    }
    // A failed ASSERT inside the lambda leaves only the lambda, so this wrapper is needed to stop
    // the test at the first mismatch. A check runs every 50 steps to keep the test quick.
    if (step % 50 == 0) ASSERT_NO_FATAL_FAILURE(check());
  }
  // The last check in the loop comes at step 3950, so this one covers the 49 steps after it.
  ASSERT_NO_FATAL_FAILURE(check());
}

TEST_F(StateFileTest, DamagedStateFileStopsLoadingAndStaysUntouched) {
  for (const char* text : {"{not json", R"({"servers":[{"pairedAt":"yesterday"}]})", R"({"version":"1"})",
                           R"({"version":1} trailing)", R"({"servers":[],"incomingMessageTimes":{"a":1,"b":"2"}})",
                           R"({"servers":[],"incomingMessageTimes":[1]})", R"({"servers":[],"readAt":{"a":"1"}})",
                           R"({"servers":[],"readTurnIds":{"a":[1]}})", R"({"servers":[],"unreadMarks":[true]})"}) {
    // The texts fail in different ways: broken syntax, a time that cannot be read, a value of the
    // wrong type, text after the document, and wrong types deep inside maps that are read by their
    // own code. One bad entry is enough to refuse the whole file, even after good ones.
    WriteFileText(path_, text);
    auto st = loadState(path_);
    ASSERT_FALSE(st) << text;
    EXPECT_TRUE(st.error().Message().starts_with("файл состояния повреждён: ")) << st.error().Message();
    EXPECT_EQ(ReadFileText(path_), text);
    // A refused load must not write a vault either, since there is no document whose servers it
    // could belong to.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/secrets.bin"));
  }
}

// Every save writes "servers": a document without it (or no object at all)
// lost its pairings, and loading it would save them away.
TEST_F(StateFileTest, DocumentWithoutServersIsRefusedAndLeftAsItIs) {
  State paired;
  paired.Servers = {server("srv1", kSeedA)};
  ASSERT_TRUE(saveState(path_, paired));
  // The vault is kept as raw bytes, so the checks below catch even a rewrite that would leave its
  // secrets the same.
  const std::string vault = ReadFileText(dir_ + "/secrets.bin");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"null", "файл состояния повреждён: ожидается объект"},
      {" null\n", "файл состояния повреждён: ожидается объект"},
      {"\t\r\n null", "файл состояния повреждён: ожидается объект"},
      {"[]", "файл состояния повреждён: ожидается объект"},
      {"{}", "файл состояния повреждён: нет поля \"servers\""},
      {R"({"version":1,"settings":{"theme":"light"}})", "файл состояния повреждён: нет поля \"servers\""},
  };
  // Leading white space must not hide a null, hence its two padded forms. A missing "servers" is
  // reported differently from a document that is no object, and in each case both files must stay
  // byte for byte as they were.
  for (const Case& c : cases) {
    WriteFileText(path_, c.text);
    auto st = loadState(path_);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Message(), c.error) << c.text;
    EXPECT_EQ(ReadFileText(path_), c.text);
    EXPECT_EQ(ReadFileText(dir_ + "/secrets.bin"), vault) << c.text;
  }
  WriteFileText(path_, R"({"SERVERS":[{"id":"srv1"}]})");
  auto folded = loadState(path_);
  ASSERT_TRUE(folded) << "the name matches without regard to case: " << folded.error().Message();
  // The file gives only an id, so this seed can have come only from the vault saved at the start,
  // which the refused loads left intact.
  EXPECT_EQ(folded->Servers.at(0).Seed, kSeedA);
}

// The window's first frame reads only the settings: the walk stops at them,
// so a damage after them is the full read's to report; a document without
// servers ahead of them is one the full read refuses.
TEST_F(StateFileTest, SettingsAreReadAheadOfTheDocument) {
  EXPECT_EQ(PeekSettings(path_)->Theme, "dark") << "no file: the defaults";
  State saved;
  saved.Servers = {server("srv1", kSeedA)};
  saved.Settings.Theme = "light";
  saved.Settings.WindowWidth = 900;
  saved.Settings.WindowHeight = 600;
  for (int i = 0; i < 1000; ++i) saved.Marks.Edit(K("srv1", "t" + std::to_string(i))).SetVersion("1:t");
  ASSERT_TRUE(saveState(path_, saved));
  const std::string whole = ReadFileText(path_);
  std::optional<Settings> read = PeekSettings(path_);
  ASSERT_TRUE(read);
  // The quick read must agree with the full one on every setting, not just on the few that the
  // first frame needs.
  EXPECT_EQ(*read, loadState(path_)->Settings);
  EXPECT_EQ(read->WindowWidth, 900);
  struct Case {
    std::string text;
    std::optional<std::string> theme;  // none: nothing read
  };
  // Settings are believed only once "servers" has been seen, so the case with "servers" after them
  // gives nothing. With garbage after the settings the walk has already stopped and returns
  // "light". With no settings it has to run to the end, so a plain end gives the defaults and
  // trailing text gives nothing. A setting of the wrong type also gives nothing rather than a
  // default.
  const Case cases[] = {
      {whole.substr(0, whole.find("\"pinned\"")) + "garbage", "light"},
      {R"({"servers":[],"SETTINGS":{"Theme":"light"}})", "light"},
      {R"({"servers":[],"settings":{"theme":""}})", "dark"},
      {R"({"servers":[]})", "dark"},
      {R"({"version":1,"settings":{"theme":"light"},"servers":[]})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"servers":[],"settings":{"windowWidth":"wide"}})", std::nullopt},
      {R"({"readVersions":{"a":1,} "settings":{"theme":"light"}})", std::nullopt},
      {R"({"servers":[]} trailing)", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    WriteFileText(path_, c.text);
    read = PeekSettings(path_);
    ASSERT_EQ(read.has_value(), c.theme.has_value()) << c.text;
    if (read) EXPECT_EQ(read->Theme, *c.theme) << c.text;
  }
  std::filesystem::remove(path_);
  std::filesystem::create_directories(path_);
  EXPECT_FALSE(PeekSettings(path_)) << "a folder in its place";
}

// What is in the place of the state file is looked at before it is read: a
// device would be read without end, a huge file would fill the memory.
TEST_F(StateFileTest, NoPlainFileOrOneTooLargeIsRefusedUnread) {
  std::filesystem::create_directories(dir_);
  std::error_code ec;
  // The link is made with an error code, so where it cannot be created only this half is skipped.
  // If the kind of file were not looked at first, the load would never return.
  std::filesystem::create_symlink("/dev/zero", path_, ec);
  if (!ec) {
    auto st = loadState(path_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "файл состояния повреждён: это не обычный файл");
    std::filesystem::remove(path_);
  }
  WriteFileText(path_, R"({"servers":[]})");
  // One byte over the limit is the smallest size to be refused. The error names the size and not
  // the zero bytes after the JSON, which shows that the size is looked at before the text is
  // parsed.
  std::filesystem::resize_file(path_, kMaxStateBytes + 1);  // sparse: no disk used
  auto st = loadState(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "файл состояния повреждён: файл больше 256 МиБ");
  EXPECT_EQ(std::filesystem::file_size(path_), kMaxStateBytes + 1);
}

// Files of earlier versions were indented; they read the same, and the next
// save writes the document compact.
TEST_F(StateFileTest, IndentedFileOfAnEarlierVersionReads) {
  State st;
  st.Servers = {server("srv1", kSeedA)};
  st.Names[K("srv1", "/p")] = "Проект";
  // The document is taken from the current encoding and only laid out anew, so the indentation is
  // the sole difference from a file written today.
  Json doc = parse(EncodeState(st));
  WriteFileText(path_, WriteJson(doc, WriteOptions{.indent = 2}));
  auto loaded = loadState(path_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->Names, st.Names);
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*loaded)));
  // Equal to the encoding of the original record: the indentation is not carried over into the
  // next save.
  EXPECT_EQ(ReadFileText(path_), EncodeState(st));
  EXPECT_EQ(ReadFileText(path_).find('\n'), std::string::npos);
}

TEST_F(StateFileTest, FolderInPlaceOfTheStateFileIsNamedInRussian) {
  std::filesystem::create_directories(path_);
  auto st = loadState(path_);
  ASSERT_FALSE(st);
  // This case has a message of its own, with the path and what the user can do about it, in place
  // of the general one for damage.
  EXPECT_EQ(st.error().Message(),
            "на месте файла состояния " + path_ + " находится папка; уберите или переименуйте её");
  EXPECT_TRUE(std::filesystem::is_directory(path_)) << "left as it is";
}

// A file from a version that kept secrets in it: they move into the vault at
// once and leave the file, and stay in memory.
TEST_F(StateFileTest, SecretsInTheFileMoveIntoTheVault) {
  Json doc = {{"version", 1},
              {"servers",
               {{{"id", "srv1"}, {"seed", kSeedA}, {"pendingInvitation", kInvite}},
                {{"id", "srv2"}, {"seed", ""}}}}};
  WriteFileText(path_, WriteJson(doc));
  auto st = loadState(path_);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->Servers[0].Seed, kSeedA);
  EXPECT_EQ(st->Servers[0].PendingInvitation, kInvite);
  // Read before any save by the test, so the load itself must have rewritten the file.
  const std::string file = ReadFileText(path_);
  EXPECT_EQ(file.find(kSeedA), std::string::npos);
  EXPECT_EQ(file.find("TTTTTTTT"), std::string::npos);
  EXPECT_EQ(file.find("pendingInvitation"), std::string::npos);
  // The two secrets leave different traces: "seed" stays as a member with an empty text, while
  // "pendingInvitation" is left out entirely.
  EXPECT_NE(file.find("\"seed\":\"\""), std::string::npos);
  auto vault = readVault(path_);
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->Seeds.at("srv1"), kSeedA);
  EXPECT_EQ(vault->Invitations.at("srv1"), kInvite);
  // An empty seed is no secret and gets no entry, so having an entry in the vault means having a
  // seed.
  EXPECT_FALSE(vault->Seeds.contains("srv2"));

  // A claim that succeeded clears the invitation from the vault too.
  st->Servers[0].PendingInvitation.clear();
  // For a server that is still listed, the record decides what the vault holds: an emptied
  // invitation is removed there, while the seed beside it stays.
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*st)));
  auto reloaded = loadState(path_);
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(reloaded->Servers[0].PendingInvitation.empty());
  EXPECT_EQ(reloaded->Servers[0].Seed, kSeedA);
  EXPECT_TRUE(readVault(path_)->Invitations.empty());
}

TEST_F(StateFileTest, RemovedServerLeavesTheVaultSpeechKeyStays) {
  State st;
  st.Servers = {server("srv1", kSeedA), server("srv2", kSeedB)};
  ASSERT_TRUE(saveState(path_, st));
  // The speech key belongs to no server and is not part of the state record, so it is put into the
  // vault directly. The save below must carry it over while it rewrites the servers' entries.
  Vault v = *readVault(path_);
  v.Yandex = "speech-key";
  ASSERT_TRUE(writeVault(path_, v));

  // The removal is done on a loaded document that listed both servers. That is what allows the
  // save to drop the seed of "srv1"; a document that never listed it must leave it alone, as the
  // next test shows.
  auto loaded = loadState(path_);
  ASSERT_TRUE(loaded);
  loaded->Servers.erase(loaded->Servers.begin());
  ASSERT_TRUE(saveState(path_, CopyStateForSave(*loaded)));
  auto after = readVault(path_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Seeds, (std::map<std::string, std::string>{{"srv2", std::string(kSeedB)}}));
  EXPECT_EQ(after->Yandex, "speech-key");
}

// A state file that went missing while the vault stayed must not cost the
// seeds: a fresh document never removes secrets of servers it never listed.
TEST_F(StateFileTest, MissingStateFileKeepsTheVaultSeeds) {
  State st;
  st.Servers = {server("srv1", kSeedA)};
  ASSERT_TRUE(saveState(path_, st));
  std::filesystem::remove(path_);

  // The first round finds no state file. The second finds the one just saved, with an empty server
  // list, and must not take that list as a reason to remove the seed.
  for (int start = 0; start < 2; ++start) {  // the first save, and the first save after a restart
    auto fresh = loadState(path_);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->Servers.empty());
    ASSERT_TRUE(saveState(path_, CopyStateForSave(*fresh)));
    auto vault = readVault(path_);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->Seeds.at("srv1"), kSeedA) << "start " << start;
  }
  // Putting the old document back finds its seed again.
  Json doc = {{"servers", {{{"id", "srv1"}}}}};
  // The restored document has no seed in it, only the id under which the vault still keeps one.
  WriteFileText(path_, WriteJson(doc));
  auto restored = loadState(path_);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->Servers[0].Seed, kSeedA);
}

TEST_F(StateFileTest, SnapshotSharesNothingWithTheDocument) {
  State st;
  st.Servers = {server("srv1", kSeedA)};
  st.Servers[0].Projects = {"/a"};
  st.Pinned = {"k"};
  State snap = CopyStateForSave(st);
  // Each change aims at another kind of content: a list inside a server, a text, a list of the
  // document and a mark made after the copy. If the copy shared any of them, the saved file would
  // show the change.
  st.Servers[0].Projects.push_back("/b");
  st.Servers[0].Name = "changed";
  st.Pinned.clear();
  st.Marks.Edit("k").SetReadAt(5);
  ASSERT_TRUE(saveState(path_, snap));
  const Json saved = parse(ReadFileText(path_));
  EXPECT_EQ(saved["servers"][0]["projects"], Json::array({"/a"}));
  EXPECT_EQ(saved["servers"][0]["name"], "Сервер srv1");
  EXPECT_EQ(saved["pinned"], Json::array({"k"}));
  // The mark was made on the original after the copy, so the file must hold no time at all.
  EXPECT_EQ(saved["readAt"], Json::object());
}

TEST_F(StateFileTest, DataDirFromTheEnvironment) {
  nolt::testing::ScopedEnv state("NOLT_DESKTOP_STATE", "/some/where");
  // The variable names the data folder itself; nothing is appended to it, unlike the configuration
  // folder below, which gets "Nolt" added.
  EXPECT_EQ(*DataDir(), "/some/where");
  state.Set(nullptr);
  // Else the folder "Nolt" in the user's configuration folder, whose errors
  // are the data folder's (on Linux a relative $XDG_CONFIG_HOME is one).
  nolt::testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
  auto config = platform::UserConfigDir();
  ASSERT_TRUE(config);
  EXPECT_EQ(*DataDir(), JoinPath(*config, "Nolt"));
  xdg.Set("relative");
  // Compares the two outcomes instead of expecting an error, because the variable decides the
  // folder on some platforms only. Either way, a failure to find the configuration folder must
  // come through.
  EXPECT_EQ(DataDir().has_value(), platform::UserConfigDir().has_value());
}

TEST(WallTime, ParsesAndWritesRFC3339) {
  struct Case {
    const char* in;
    int64_t unix;
    const char* out;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600, "2024-05-01T10:00:00Z"},
      {"2024-05-01T13:00:00+03:00", 1714557600, "2024-05-01T13:00:00+03:00"},
      {"2024-05-01T10:00:00.123456789-02:30", 1714566600, "2024-05-01T10:00:00.123456789-02:30"},
      {"2024-05-01T10:00:00.500Z", 1714557600, "2024-05-01T10:00:00.5Z"},
      {"0001-01-01T00:00:00Z", WallTime::kZeroUnix, "0001-01-01T00:00:00Z"},
      {"2024-02-29T00:00:00Z", 1709164800, "2024-02-29T00:00:00Z"},
  };
  // The seconds count from the Unix epoch in UTC, with the offset taken off: 13:00 at +03:00 is
  // 10:00 UTC, and 10:00 at -02:30 is 12:30 UTC, 9000 seconds later. The offset is kept for
  // writing. Fractions do not change the seconds, and trailing zeros go, so .500 is written as .5.
  for (const Case& c : cases) {
    auto t = WallTime::Parse(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->unix_seconds, c.unix) << c.in;
    EXPECT_EQ(t->Format(), c.out);
  }
  for (const char* bad : {"2024-05-01", "2024-05-01T10:00:00", "2024-05-01 10:00:00Z", "2023-02-29T00:00:00Z",
                          "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z",
                          "2024-05-01T10:00:00Zx", "2024-05-01T10:00:00+0300"}) {
    // Each text breaks one rule: no time, no zone, a space for the "T", a 29 February outside a
    // leap year, month 13, hour 24, a point without digits, text after the zone, and an offset
    // without its colon.
    EXPECT_FALSE(WallTime::Parse(bad)) << bad;
  }
  // A time that was never set equals the first moment of year 1 and is written as that, not as an
  // empty text or the Unix epoch.
  EXPECT_TRUE(WallTime().IsZero());
  EXPECT_EQ(WallTime().Format(), "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace nolt::core

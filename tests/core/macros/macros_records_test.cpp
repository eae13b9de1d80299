// Library version stamps, the snapshot check and the order of macros.
#include <gtest/gtest.h>

#include "core/macros/macros.h"

namespace nolt::core {
namespace {

// A stamp is either empty or twenty digits, a hyphen and 1 to 100 characters; the rows accept
// letters, digits, "-" and "_" there. Acceptance from a server is stricter: each accepted row is
// also valid, but not the other way round.
TEST(LibraryVersion, Validity) {
  const std::string nines(20, '9');
  struct Case {
    std::string stamp;
    bool valid;
    bool accepted;  // may be taken from a server
  } cases[] = {
      {"", true, true},
      {"00000000000000000000-a", true, true},
      {"00000001714557600000-1714557600000000000-00112233aabbccdd", true, true},
      {"00000001714557600000-A_b-9", true, true},
      {"0000000000000000000-a", false, false},    // nineteen digits
      {"00000000000000000000- a", false, false},  // a space after the hyphen
      {"00000000000000000000-", false, false},    // nothing after it
      {"00000000000000000000_a", false, false},
      {"0000000000000000000x-a", false, false},
      {"00000000000000000000-" + std::string(100, 'a'), true, true},
      {"00000000000000000000-" + std::string(101, 'a'), false, false},
      {"00000000000000000000-ж", false, false},
      // The largest numbers are well formed, but a desktop that took them
      // would have no room left for its own next stamp.
      {"0" + std::string(19, '9') + "-a", true, true},
      {"10000000000000000000-a", true, false},
      {nines + "-a", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validLibraryVersion(c.stamp), c.valid) << c.stamp;
    EXPECT_EQ(acceptedLibraryVersion(c.stamp), c.accepted) << c.stamp;
  }
}

// The next number is the clock or the greatest usable held number plus one, whichever is greater.
// With a clock of 1714557600000 and a held 1714557700000 the result is 1714557700001. A number
// beyond 64 bits must be raised without overflow, as the row ending in 551616 shows.
TEST(LibraryVersion, NextIsLaterThanEveryHeldStamp) {
  const std::string nines(20, '9');
  struct Case {
    const char* name;
    int64_t now_ms;
    std::vector<std::string> held;
    // Only the twenty digits; the loop adds the hyphen and the identifier given to
    // nextLibraryVersion.
    std::string want_digits;
  } cases[] = {
      {"the clock alone", 1714557600000, {}, "00000001714557600000"},
      {"behind a received stamp", 1714557600000, {"00000001714557700000-x"}, "00000001714557700001"},
      {"ahead of the held ones", 1714557600000, {"00000000000000000005-x", ""}, "00000001714557600000"},
      {"invalid stamps do not count",
       5,
       {"0000000000000000099-x", "junk", "99999999999999999999"},
       "00000000000000000005"},
      {"above 64 bits", 0, {"18446744073709551615-x"}, "18446744073709551616"},
      // A stamp with no successor in 20 digits is skipped, so the next stamp
      // stays valid and the library keeps validating.
      {"twenty nines", 7, {nines + "-x"}, "00000000000000000007"},
      {"one below", 7, {nines.substr(0, 19) + "8-x"}, nines},
  };
  for (const Case& c : cases) {
    // The views point into the strings of the case, which outlive the call.
    std::vector<std::string_view> held(c.held.begin(), c.held.end());
    const std::string got = nextLibraryVersion(c.now_ms, held, "id-1");
    EXPECT_EQ(got, c.want_digits + "-id-1") << c.name;
    // Holds for the last row too, where 99999999999999999998 becomes twenty nines: valid, though
    // with no successor.
    EXPECT_TRUE(validLibraryVersion(got)) << c.name;
  }
}

// A tombstone gets no title or text, and the title argument is then ignored. This is the form the
// snapshot check accepts for a deleted macro.
TextMacro Macro(std::string id, std::string version, bool deleted = false, std::string title = "T") {
  TextMacro m;
  m.ID = std::move(id);
  m.Version = std::move(version);
  m.Deleted = deleted;
  if (!deleted) {
    m.Title = std::move(title);
    m.Text = "x";
  }
  return m;
}

// The stamp decides first, then the deletion mark, then the encoded record. Each tie is tried in
// both directions: exactly one side must win, so that desktops that meet the same two records in a
// different order end with the same one.
TEST(NewerLibraryMacro, TotalOrder) {
  const std::string v1 = "00000000000000000001-a", v2 = "00000000000000000002-a";
  struct Case {
    const char* name;
    TextMacro a, b;
    // Whether a should replace b. Equal records give false, so receiving a held record again is
    // not a change.
    bool newer;
  } cases[] = {
      {"greater stamp", Macro("m", v2), Macro("m", v1), true},
      {"smaller stamp", Macro("m", v1), Macro("m", v2, true), false},
      {"tie: the tombstone wins", Macro("m", v1, true), Macro("m", v1), true},
      {"tie: the live one loses", Macro("m", v1), Macro("m", v1, true), false},
      {"tie: greater encoding", Macro("m", v1, false, "b"), Macro("m", v1, false, "a"), true},
      {"tie: smaller encoding", Macro("m", v1, false, "a"), Macro("m", v1, false, "b"), false},
      {"equal", Macro("m", v1), Macro("m", v1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(newerLibraryMacro(c.a, c.b), c.newer) << c.name;
}

TEST(LibrarySnapshotCheck, RefusesBadRecords) {
  // Decoding has to succeed for the bad rows as well: the decoder takes them, and it is
  // validLibrarySnapshot that must refuse them.
  auto decode = [](std::string_view text) {
    LibrarySnapshot s;
    EXPECT_TRUE(DecodeJson(text, s, kGoDecode)) << text;
    return s;
  };
  // The bad rows are each one step from a good one. A thread identifier may not contain "_" while
  // a turn identifier may; a read time of 9007199254740992, which is 2^53, is refused; a live
  // macro needs a title that is not blank, but a deleted one may have it empty.
  struct Case {
    const char* json;
    bool valid;
  } cases[] = {
      {R"({"reads":{},"macros":[]})", true},
      {R"({"reads":null,"macros":[]})", false},
      {R"({"macros":[]})", false},
      {R"({"reads":{},"macros":null})", false},
      {R"({"reads":{"t-1":{"readAt":5,"readTurnIds":["a_b"],"unread":false,"version":""}},"macros":[]})", true},
      {R"({"reads":{"t_1":{"readAt":5,"readTurnIds":[],"unread":false,"version":""}},"macros":[]})", false},
      {R"({"reads":{"t":{"readAt":-1,"readTurnIds":[],"unread":false,"version":""}},"macros":[]})", false},
      {R"({"reads":{"t":{"readAt":9007199254740992,"readTurnIds":[],"unread":false,"version":""}},"macros":[]})",
       false},
      {R"({"reads":{"t":{"readAt":0,"readTurnIds":["a b"],"unread":false,"version":""}},"macros":[]})", false},
      {R"({"reads":{"t":{"readAt":0,"readTurnIds":[],"unread":false,"version":"1-a"}},"macros":[]})", false},
      {R"({"reads":{},"macros":[{"id":"m","title":"T","text":"x"},{"id":"m","title":"U","text":"y"}]})", false},
      {R"({"reads":{},"macros":[{"id":"m","title":" ","text":"x"}]})", false},
      {R"({"reads":{},"macros":[{"id":"m","title":"","text":"","deleted":true}]})", true},
      {R"({"reads":{},"macros":[{"id":"m/1","title":"T","text":"x"}]})", false},
      {R"({"reads":{},"macros":[{"id":"m","title":"T","text":"x","projectPath":"/a\u0000b"}]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validLibrarySnapshot(decode(c.json)), c.valid) << c.json;

  LibrarySnapshot big = decode(R"({"reads":{},"macros":[]})");
  // An empty stamp is valid, so the length of the text is the only thing that can make this record
  // fail.
  big.Macros->push_back(Macro("m", ""));
  big.Macros->back().Text = std::string(kMaxMacroText, 'x');
  EXPECT_TRUE(validLibrarySnapshot(big));
  // Exactly kMaxMacroText characters pass, and one more must not.
  big.Macros->back().Text += "x";
  EXPECT_FALSE(validLibrarySnapshot(big));
}

}  // namespace
}  // namespace nolt::core

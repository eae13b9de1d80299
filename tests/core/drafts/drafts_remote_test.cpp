/*
 * Checks the route a draft takes from an agent's reply to a local draft: the field rules of
 * validRemoteDraft, the decoding of a whole list, and the copy that localCopy makes. The two field
 * tables begin with a value that passes and vary it row by row, so the label of a failing row
 * names the rule concerned. goodFile supplies the accepted file for those tables and for the copy
 * test, and draftJson does the same for list entries. The tests share only constant data and can
 * run in any order.
 */
#include "core/drafts/drafts_remote.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/json/json_writer.h"

namespace nolt::core {
namespace {

// A digest has to be exactly 64 lower-case hex digits; the file table below shows 63 digits and
// capitals being refused.
const std::string kSha(64, 'a');

// Builds a file that passes every check. The path is derived from the ID and the name because the
// validator compares them: goodFile("f1", "b.txt") gets /srv/attachments/t1/u1/f1/content/b.txt. A
// test that changes Name or ID afterwards has to change Path too, or the path check refuses the
// file first.
remoteDraftFile goodFile(std::string id = "f1", std::string name = "a.txt") {
  remoteDraftFile f;
  f.ID = id;
  f.Name = name;
  f.Mime = "text/plain";
  f.Bytes = 3;
  f.SHA256 = kSha;
  f.Path = "/srv/attachments/t1/u1/" + id + "/content/" + name;
  f.Available = true;
  return f;
}

TEST(RemoteDraftChecks, DraftFields) {
  // The defaults describe an accepted draft, so a passing row names only what it varies.
  // Initialisation is by position, so a refused row must spell out every field up to ok.
  struct Case {
    const char* what;
    std::string thread = "thr-1";
    std::string id = "d1";
    std::string text = "hello";
    std::vector<remoteDraftFile> files = {};
    int64_t revision = 1;
    bool ok = true;
  };
  // Limits come in pairs, the last accepted value and the first refused one: 200 and 201 for the
  // thread, 80 and 81 for the ID, 65536 and 65537 for the text, 10 and 11 files. Tab, LF and CR
  // are the control characters the text may hold. U+0085 is refused although its encoding is
  // valid, so the check has to look at characters and not just at bytes.
  const std::vector<Case> cases = {
      {"valid"},
      {"thread of 200", std::string(200, 'a')},
      {"thread of 201", std::string(201, 'a'), "d1", "", {}, 1, false},
      {"thread with _", "thr_1", "d1", "", {}, 1, false},
      {"empty thread", "", "d1", "", {}, 1, false},
      {"id of 80", "t", std::string(80, 'x')},
      {"id of 81", "t", std::string(81, 'x'), "", {}, 1, false},
      {"id with .", "t", "d.1", "", {}, 1, false},
      {"revision 0", "t", "d1", "", {}, 0, false},
      {"text of 65536", "t", "d1", std::string(65536, 'x')},
      {"text of 65537", "t", "d1", std::string(65537, 'x'), {}, 1, false},
      {"tab, LF, CR", "t", "d1", "a\tb\nc\r"},
      {"form feed", "t", "d1", "a\fb", {}, 1, false},
      {"U+0085", "t", "d1", "a\u0085b", {}, 1, false},
      {"DEL", "t", "d1", "a\x7f", {}, 1, false},
      {"invalid UTF-8", "t", "d1", "a\xff", {}, 1, false},
      {"10 files", "t", "d1", "", {goodFile("f0"), goodFile("f1"), goodFile("f2"), goodFile("f3"), goodFile("f4"),
                                  goodFile("f5"), goodFile("f6"), goodFile("f7"), goodFile("f8"), goodFile("f9")}},
      {"11 files", "t", "d1", "",
       {goodFile("f0"), goodFile("f1"), goodFile("f2"), goodFile("f3"), goodFile("f4"), goodFile("f5"),
        goodFile("f6"), goodFile("f7"), goodFile("f8"), goodFile("f9"), goodFile("fa")},
       1, false},
      {"two files, one ID", "t", "d1", "", {goodFile("f1", "a.txt"), goodFile("f1", "b.txt")}, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validRemoteDraft(c.thread, c.id, c.text, c.files, c.revision, 0), c.ok) << c.what;
  }
}

TEST(RemoteDraftChecks, FileFields) {
  struct Case {
    const char* what;
    std::function<void(remoteDraftFile&)> change;
    bool ok;
  };
  // Rows that rename the file use this to set a matching path, so that the verdict depends on the
  // name and not on a path that no longer agrees with it.
  auto path = [](remoteDraftFile& f, std::string p) { f.Path = std::move(p); };
  // Segments are counted with the empty piece before the leading slash.
  // "/attachments/a/b/f1/content/a.txt" splits into "", attachments, a, b, f1, content and a.txt,
  // which is seven and the minimum; leaving out one directory gives six and is refused. Extra
  // leading directories such as /srv are allowed, but the tail must still be the file's own ID,
  // "content" and its own name.
  const std::vector<Case> cases = {
      {"valid", [](remoteDraftFile&) {}, true},
      {"size 0", [](remoteDraftFile& f) { f.Bytes = 0; }, false},
      {"digest in capitals", [](remoteDraftFile& f) { f.SHA256 = std::string(64, 'A'); }, false},
      {"digest of 63", [](remoteDraftFile& f) { f.SHA256 = std::string(63, 'a'); }, false},
      {"name ..", [&](remoteDraftFile& f) { f.Name = ".."; path(f, "/attachments/a/b/f1/content/.."); }, false},
      {"name with /", [](remoteDraftFile& f) { f.Name = "a/b"; }, false},
      {"name with \\", [&](remoteDraftFile& f) { f.Name = "a\\b"; path(f, "/x/attachments/a/b/f1/content/a\\b"); },
       false},
      {"name of 255", [&](remoteDraftFile& f) { f.Name = std::string(255, 'n'); path(f, "/attachments/a/b/f1/content/" + f.Name); },
       true},
      {"name of 256", [&](remoteDraftFile& f) { f.Name = std::string(256, 'n'); path(f, "/attachments/a/b/f1/content/" + f.Name); },
       false},
      {"name with a control", [&](remoteDraftFile& f) { f.Name = "a\tb"; path(f, "/attachments/a/b/f1/content/a\tb"); },
       false},
      {"Cyrillic name", [&](remoteDraftFile& f) { f.Name = "отчёт.pdf"; path(f, "/attachments/a/b/f1/content/отчёт.pdf"); },
       true},
      {"empty MIME", [](remoteDraftFile& f) { f.Mime = ""; }, false},
      {"MIME ending in /", [](remoteDraftFile& f) { f.Mime = "text/"; }, false},
      {"MIME type only", [](remoteDraftFile& f) { f.Mime = "text"; }, true},
      {"MIME with parameters", [](remoteDraftFile& f) { f.Mime = "text/plain; charset=\"utf-8\"; a=b"; }, true},
      {"MIME with trailing ;", [](remoteDraftFile& f) { f.Mime = "text/plain;"; }, true},
      {"MIME with a bad parameter", [](remoteDraftFile& f) { f.Mime = "text/plain; charset"; }, false},
      {"MIME with two slashes", [](remoteDraftFile& f) { f.Mime = "text/plain/x"; }, false},
      {"relative path", [&](remoteDraftFile& f) { path(f, "srv/attachments/a/b/f1/content/a.txt"); }, false},
      {"doubled slash", [&](remoteDraftFile& f) { path(f, "/srv//attachments/a/b/f1/content/a.txt"); }, false},
      {"dot segment", [&](remoteDraftFile& f) { path(f, "/srv/./attachments/a/b/f1/content/a.txt"); }, false},
      {"trailing slash", [&](remoteDraftFile& f) { path(f, "/srv/attachments/a/b/f1/content/a.txt/"); }, false},
      {"another name at the end", [&](remoteDraftFile& f) { path(f, "/srv/attachments/a/b/f1/content/b.txt"); }, false},
      {"another ID", [&](remoteDraftFile& f) { path(f, "/srv/attachments/a/b/f2/content/a.txt"); }, false},
      {"no attachments segment", [&](remoteDraftFile& f) { path(f, "/srv/uploads/a/b/f1/content/a.txt"); }, false},
      {"exactly seven segments", [&](remoteDraftFile& f) { path(f, "/attachments/a/b/f1/content/a.txt"); }, true},
      {"six segments", [&](remoteDraftFile& f) { path(f, "/attachments/b/f1/content/a.txt"); }, false},
      {"NUL in path", [&](remoteDraftFile& f) { path(f, "/s" + std::string(1, '\0') + "/attachments/a/b/f1/content/a.txt"); },
       false},
      {"backslash in path", [&](remoteDraftFile& f) { path(f, "/s\\x/attachments/a/b/f1/content/a.txt"); }, false},
  };
  for (const Case& c : cases) {
    // A fresh file for each row keeps one row's change from leaking into the next.
    remoteDraftFile f = goodFile();
    c.change(f);
    // The text is empty here, and the "valid" row still passes: a draft may consist of files
    // alone.
    EXPECT_EQ(validRemoteDraft("t1", "d1", "", {f}, 1, 0), c.ok) << c.what;
  }
}

// The strings are pasted in without JSON escaping, so callers must pass IDs that hold no quotes or
// backslashes.
std::string draftJson(std::string thread, int64_t revision, std::string id = "d1") {
  return R"({"threadId":")" + thread + R"(","id":")" + id + R"(","text":"x","files":[],"revision":)" +
         std::to_string(revision) + R"(,"updated":5})";
}

TEST(DraftListDecoding, RefusesTheWholeListOnAnyFault) {
  // Builds 101 entries, t0 to t100, each with its own thread and a revision well below the list's
  // 200. That leaves the number of drafts as the reason for the refusal.
  std::string many = R"({"revision":200,"drafts":[)";
  for (int i = 0; i < 101; ++i) many += (i ? "," : "") + draftJson("t" + std::to_string(i), 1);
  many += "]}";
  struct Case {
    std::string text;
    bool ok;
    size_t drafts = 0;
  };
  // A draft's revision may equal the list's but not exceed it: 5 in a list at 5 passes, 6 does
  // not. A null "drafts" counts as an empty list, while a missing one is refused. Keys match in
  // any case and unknown keys are ignored. Two drafts for one thread are refused even when their
  // IDs differ.
  const std::vector<Case> cases = {
      {R"({"revision":5,"drafts":[)" + draftJson("t1", 5) + "]}", true, 1},
      {R"({"revision":0,"drafts":null})", true, 0},
      {R"({"Revision":3,"Drafts":[],"more":1})", true, 0},
      {R"({"revision":5,"drafts":[)" + draftJson("t1", 6) + "]}", false},
      {R"({"drafts":[]})", false},
      {R"({"revision":null,"drafts":[]})", false},
      {R"({"revision":-1,"drafts":[]})", false},
      {R"({"revision":1})", false},
      {many, false},
      {R"({"revision":5,"drafts":[)" + draftJson("t1", 1) + "," + draftJson("t1", 2, "d2") + "]}", false},
      {R"({"revision":5,"drafts":[)" + draftJson("t1", 1) + "," + draftJson("t2", 0) + "]}", false},
  };
  for (const Case& c : cases) {
    draftListResult list;
    // The marker value shows whether a failed decode touched the object; with the default left in
    // place, a reset would go unnoticed.
    list.Revision = 77;
    auto st = list.UnmarshalJSON(c.text);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.text.substr(0, 120);
    if (c.ok) {
      EXPECT_EQ(list.Drafts.size(), c.drafts);
    } else {
      EXPECT_EQ(st.error().Message(), "invalid draft response") << c.text.substr(0, 120);
      EXPECT_EQ(list.Revision, 77) << "nothing is filled";
      EXPECT_TRUE(list.Drafts.empty());
    }
  }
  // A revision of the wrong JSON type fails in the decoder, before the list rules are applied, and
  // its more specific message has to reach the caller.
  draftListResult list;
  auto st = list.UnmarshalJSON(R"({"revision":"5","drafts":[]})");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message(), "invalid draft response") << "a decoding error is returned as it is";
}

TEST(RemoteDraftLocalCopy, KeepsLocalPathsOfMatchingFiles) {
  remoteDraft r;
  r.ThreadID = "t1";
  r.ID = "d9";
  r.Text = "from B";
  r.Revision = 4;
  r.Updated = 1700000000;
  r.Files = {goodFile("f1", "a.txt"), goodFile("f2", "b.txt")};

  Draft prev;
  prev.ID = "d1";
  prev.Applied = 3;
  prev.Changes = 7;
  prev.Dirty = true;
  prev.ClearID = "old";
  DraftFile same;
  same.ID = "f1";
  same.SHA256 = kSha;
  same.Local = "/home/u/a.txt";
  same.Pasted = true;
  // Has the ID of the second remote file but another digest, so the local file it points to holds
  // different content and must not be linked to the remote one.
  DraftFile other_digest;
  other_digest.ID = "f2";
  other_digest.SHA256 = std::string(64, 'b');
  other_digest.Local = "/home/u/b.txt";
  prev.Files = {same, other_digest};

  // Content, ID and revision come from the remote draft. From prev only the matching file's Local
  // and Pasted are carried over, and Applied goes on counting from 3 to 4. Local edit marks and
  // the pending clear are dropped.
  const Draft d = r.localCopy(&prev);
  EXPECT_EQ(d.ID, "d9");
  EXPECT_EQ(d.Text, "from B");
  EXPECT_EQ(d.Revision, 4);
  EXPECT_EQ(d.Updated, 1700000000);
  EXPECT_TRUE(d.Incoming);
  EXPECT_EQ(d.Applied, 4u);
  EXPECT_EQ(d.Changes, 0u);
  EXPECT_FALSE(d.Dirty);
  EXPECT_EQ(d.ClearID, "");
  ASSERT_EQ(d.Files.size(), 2u);
  EXPECT_EQ(d.Files[0].Local, "/home/u/a.txt");
  EXPECT_TRUE(d.Files[0].Pasted);
  EXPECT_EQ(d.Files[0].Path, r.Files[0].Path);
  EXPECT_TRUE(d.Files[0].Available);
  EXPECT_EQ(d.Files[1].Local, "") << "same ID, another digest: no local path";
  // Without a previous draft the count starts from zero, so the first copy already reads 1.
  EXPECT_EQ(r.localCopy(nullptr).Applied, 1u);
}

}  // namespace
}  // namespace nolt::core

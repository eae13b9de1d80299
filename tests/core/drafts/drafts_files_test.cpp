// Files of a draft: attach, upload in the background, remove, retry.
#include <gtest/gtest.h>

#include "base/task.h"
#include "base/text/regex.h"
#include "core/core_draft_agent.h"
#include "platform/files.h"

namespace nolt::core {
namespace {

using draft_testing::DraftCoreTest;
using draft_testing::Fault;
using testing::HasPermissionBits;
using testing::kNoPermissionBits;
using testing::ModeOf;
using draft_testing::DraftAgent;

// Whether anything is at path (UTF-8, as the program names its files).
bool exists(const std::string& path) {
  // A failed inspection gives false as well, the same answer as for a missing path.
  const auto info = platform::Inspect(path);
  return info && info->kind != platform::PathKind::kMissing;
}

// Every 97th byte takes the low byte of its own index, so a part that goes missing or lands at the
// wrong offset shows up in a comparison, which plain repeated letters would hide. With n = 200,
// bytes 0, 97 and 194 are replaced and the rest stay at seed.
std::string bytesOf(size_t n, char seed) {
  std::string s(n, seed);
  for (size_t i = 0; i < n; i += 97) s[i] = static_cast<char>(i);
  return s;
}

class DraftFilesTest : public DraftCoreTest {
 protected:
  // Returned by value: a DraftFile kept from an earlier call does not follow the upload, so tests
  // call this again after each step.
  std::vector<DraftFile> Files() { return core_->Draft(key_).Files; }
};

TEST_F(DraftFilesTest, RepeatsAreAddedOnceAndTheTenFileLimitKeepsTheDraft) {
  const std::string a = WriteFile("a.txt", "same");
  const std::string a_elsewhere = WriteFile("copy/a.txt", "same");
  // Repeats are tried both ways: one path twice within a call, then the same name and bytes from
  // another folder in a second call.
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {a, a}));
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {a_elsewhere}));
  ASSERT_EQ(Files().size(), 1u) << "same content, name and type: one file";
  EXPECT_EQ(core_->Draft(key_).Changes, 2u) << "marked changed even when every file was a repeat";
  const DraftFile f = Files()[0];
  EXPECT_EQ(f.Name, "a.txt");
  EXPECT_EQ(f.Mime, "text/plain");
  EXPECT_EQ(f.Bytes, 4);
  EXPECT_EQ(f.SHA256, Sha256Hex("same"));
  EXPECT_EQ(f.ID, FileIdentifier(f.SHA256, "a.txt", "text/plain"));
  EXPECT_EQ(f.Local, a);

  std::vector<std::string> more;
  // Names and contents all differ here, so none folds into another: 1 + 8 = 9 files.
  for (int i = 0; i < 8; ++i) more.push_back(WriteFile("f" + std::to_string(i) + ".txt", std::to_string(i)));
  ASSERT_TRUE(core_->AttachDraftFiles(key_, more));
  ASSERT_EQ(Files().size(), 9u);
  // 9 + 2 would be 11, so the whole call is refused and not even x.txt gets in. The same x.txt
  // alone then fits as the tenth.
  auto st = core_->AttachDraftFiles(key_, {WriteFile("x.txt", "x"), WriteFile("y.txt", "y")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "не больше 10 файлов в одном сообщении");
  EXPECT_EQ(Files().size(), 9u);
  EXPECT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("x.txt", "x")}));
  EXPECT_EQ(Files().size(), 10u);
}

TEST_F(DraftFilesTest, AFileAttachedOfflineIsUploadedOnceTheServerMirrorsDrafts) {
  const std::string data = bytesOf(200000, 'q');
  const std::string path = WriteFile("big.bin", data);
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {path}));
  EXPECT_EQ(agent_.Count("nolt/attachments/begin"), 0u) << "waiting while offline";

  GoOnlineWithDrafts();  // the pass finds the file without a path and starts its upload
  // Uploads run in the background, so the draft and the agent's records are settled for checking
  // once this returns.
  core_->waitDraftTasks();
  const DraftFile f = Files().at(0);
  EXPECT_EQ(f.Path, DraftAgent::FilePath("thr-1", f.ID, "big.bin"));
  EXPECT_TRUE(f.Available);
  EXPECT_EQ(f.Progress, 100);
  EXPECT_FALSE(f.Uploading);
  EXPECT_EQ(agent_.FileBytes(f.ID), data);
  // If all chunks but the last are equally long, four calls for 200000 bytes put the chunk size
  // between 50000 and 66666 bytes.
  EXPECT_EQ(agent_.Count("nolt/attachments/chunk"), 4u);
  // The finished upload flushed the draft, so the mirror names the file.
  const Json held = agent_.HeldDraft("thr-1");
  ASSERT_EQ(held["files"].size(), 1u);
  EXPECT_EQ(StrAt(held["files"][0], "id"), f.ID);
  EXPECT_FALSE(core_->Draft(key_).Dirty);
}

TEST_F(DraftFilesTest, AFailedUploadIsRecordedAndRetriedOnRequest) {
  GoOnlineWithDrafts();
  // The refusal holds for every chunk call, so a hidden second attempt would fail too and would
  // show in the call count below.
  agent_.SetFaults([](const std::string& method, const Json&, int) {
    return method == "nolt/attachments/chunk" ? Fault::Refuse(-32000, "disk full") : Fault{};
  });
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("a.txt", "abc")}));
  core_->waitDraftTasks();
  // Taken after the failure is recorded, so the comparison at the end covers just the retry:
  // clearing the error and starting again add nothing, the finished upload adds one.
  const uint64_t changes = core_->Draft(key_).Changes;
  DraftFile f = Files().at(0);
  EXPECT_EQ(f.Error, "Не удалось передать файл") << "whatever the agent said";
  EXPECT_FALSE(f.Uploading);
  EXPECT_EQ(f.Path, "");
  EXPECT_EQ(agent_.Count("nolt/attachments/chunk"), 1u) << "a refusal is not repeated";

  core_->syncDrafts("s1");
  core_->waitDraftTasks();
  EXPECT_EQ(agent_.Count("nolt/attachments/begin"), 1u) << "no automatic upload while the error stands";

  agent_.SetFaults(nullptr);
  // Lifting the fault does not start anything by itself; the request is what clears the way for a
  // new upload.
  core_->RetryDraftFile(key_, f.ID);
  core_->waitDraftTasks();
  f = Files().at(0);
  EXPECT_EQ(f.Error, "");
  EXPECT_TRUE(f.Available);
  EXPECT_EQ(core_->Draft(key_).Changes, changes + 1) << "only the success is a change";
}

TEST_F(DraftFilesTest, AFileEditedOnDiskIsNeverUploadedUnderItsOldIdentity) {
  const std::string path = WriteFile("notes.txt", "first");
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {path}));
  // Both words are five bytes long, so comparing sizes would miss the edit; the content itself has
  // to be checked against the hash taken when the file was attached.
  testing::WriteFileText(path, "fifth");  // same size, other content
  GoOnlineWithDrafts();
  core_->waitDraftTasks();
  EXPECT_EQ(Files().at(0).Error, "Не удалось передать файл");
  EXPECT_EQ(agent_.Count("nolt/attachments/begin"), 0u);

  // The same path now gives another hash and so another identity, which is why this is not folded
  // into the failed entry.
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {path}));
  core_->waitDraftTasks();
  ASSERT_EQ(Files().size(), 2u) << "the new content is a new file; the old entry stays";
  EXPECT_TRUE(Files().at(1).Available);
}

TEST_F(DraftFilesTest, RemovingAFileWhileItUploadsCancelsItOnTheServer) {
  GoOnlineWithDrafts();
  // These two fix the order of the threads: the upload reports that its first chunk call has
  // arrived, then stays blocked in it until the test has removed the file. Without them the upload
  // could finish before the removal.
  WaitGroup chunk_held, release;
  chunk_held.Add(1);
  release.Add(1);
  agent_.SetFaults([&](const std::string& method, const Json&, int n) {
    // Held at the first chunk call alone, as each group is counted up by one and expects a single
    // Done.
    if (method == "nolt/attachments/chunk" && n == 1) {
      chunk_held.Done();
      release.Wait();
    }
    return Fault{};
  });
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("big.bin", bytesOf(150000, 'z'))}));
  chunk_held.Wait();
  const DraftFile f = Files().at(0);
  core_->RemoveDraftFile(key_, f.ID);
  // The file leaves the draft at once, while its chunk call is still blocked.
  EXPECT_TRUE(Files().empty());
  release.Done();
  core_->waitDraftTasks();
  auto cancels = agent_.Calls("nolt/attachments/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(WriteJson(cancels[0].params), WriteJson(Json{{"threadId", "thr-1"}, {"id", f.ID}}));
  EXPECT_EQ(agent_.Count("nolt/attachments/chunk"), 1u) << "the upload stopped at its next call";
  EXPECT_EQ(agent_.Count("nolt/attachments/finish"), 0u);
  EXPECT_TRUE(Files().empty()) << "nothing recorded for a removed file";

  // An uploaded file goes without a word to the server.
  agent_.SetFaults(nullptr);
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("small.txt", "s")}));
  core_->waitDraftTasks();
  core_->RemoveDraftFile(key_, Files().at(0).ID);
  core_->waitDraftTasks();
  EXPECT_EQ(agent_.Count("nolt/attachments/cancel"), 1u);
}

TEST_F(DraftFilesTest, AServerPathOfTheWrongShapeIsRefused) {
  GoOnlineWithDrafts();
  agent_.SetFaults([](const std::string& method, const Json& p, int) {
    if (method != "nolt/attachments/finish") return Fault{};
    // The reply is complete and carries the right hash of "abc", so the path is the one thing left
    // to refuse.
    return Fault::Answer(Json{{"complete", true},
                              {"sha256", Sha256Hex("abc")},
                              {"path", "/srv/attachments/x/" + StrAt(p, "id") + "/content/a.txt"}});
  });
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("a.txt", "abc")}));
  core_->waitDraftTasks();
  EXPECT_EQ(Files().at(0).Error, "Не удалось передать файл");
  EXPECT_EQ(Files().at(0).Path, "");
}

TEST_F(DraftFilesTest, PastedImagesAreWrittenOwnerOnlyAndLimitedTogether) {
  // Repeated letters will do, since the attach does not check that the bytes are an image; here
  // the size matters.
  const std::string three_mb(3 * 1024 * 1024, 'p');
  ASSERT_TRUE(core_->AttachDraftPNG(key_, three_mb));
  const DraftFile f = Files().at(0);
  EXPECT_TRUE(f.Pasted);
  EXPECT_EQ(f.Mime, "image/png");
  EXPECT_TRUE(Regex(R"(Снимок экрана \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.png)").FullMatch(f.Name)) << f.Name;
  EXPECT_TRUE(f.Local.starts_with(dir_ + "/draft-files/")) << f.Local;
  const auto written = platform::ReadWholeFile(f.Local);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_FALSE(written->missing) << "the file is found under its own name: " << f.Local;
  EXPECT_EQ(written->bytes, three_mb);

  // 3 MB held + 4 MB new = 7 MB, over the shared limit of 6 MB, though either image alone would
  // fit.
  auto st = core_->AttachDraftPNG(key_, std::string(4 * 1024 * 1024, 'q'));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "изображения больше 6 МБ вместе");
  EXPECT_EQ(core_->AttachDraftPNG(key_, "").error().Message(), "пустое изображение");
  EXPECT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("big.bin", std::string(7 * 1024 * 1024, 'b'))}))
      << "ordinary files are not counted";
  EXPECT_EQ(Files().size(), 2u);

  // The skip comes last so that the checks above run on every platform.
  if (!HasPermissionBits()) GTEST_SKIP() << kNoPermissionBits;
  EXPECT_EQ(ModeOf(f.Local), 0600u);
  EXPECT_EQ(ModeOf(platform::FolderOf(f.Local)), 0700u);
}

// Copies the program made for sending go once no draft holds them: when
// removed, when sent, and when another device's draft replaced them. The
// user's own files are never touched.
TEST_F(DraftFilesTest, CopiesMadeForSendingAreDeletedOnceSentOrAbandoned) {
  GoOnlineWithDrafts();
  // Returns the first pasted entry, so it relies on each stage below having cleared the previous
  // image from the draft.
  auto pastedFile = [&] {
    EXPECT_TRUE(core_->AttachDraftPNG(key_, "\x89PNG pixels"));
    for (const DraftFile& f : Files()) {
      if (f.Pasted) return f;
    }
    return DraftFile{};
  };
  // Each copy sits in a folder of its own, and that must go too, or empty folders would pile up.
  auto gone = [](const std::string& path) {
    return !exists(path) && !exists(platform::FolderOf(path));
  };
  const std::string own = WriteFile("own.txt", "mine");

  // Removed.
  DraftFile pasted = pastedFile();
  ASSERT_TRUE(exists(pasted.Local));
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {own}));
  core_->waitDraftTasks();
  core_->RemoveDraftFile(key_, pasted.ID);
  // With the image removed, own.txt has moved up to index 0.
  core_->RemoveDraftFile(key_, Files().at(0).ID);
  EXPECT_TRUE(gone(pasted.Local));
  EXPECT_TRUE(exists(own)) << "the user's file stays";

  // A failed send keeps the copy; the send that goes through deletes it.
  pasted = pastedFile();
  core_->waitDraftTasks();
  // Refuses the first turn/start and lets the second through, so the same draft is sent twice with
  // different outcomes.
  agent_.SetFaults([](const std::string& method, const Json&, int n) {
    return method == "turn/start" && n == 1 ? Fault::Refuse(-32000, "busy") : Fault{};
  });
  EXPECT_FALSE(core_->SendDraftSnapshot(key_, "", "", nullptr, core_->CaptureDraft(key_)));
  EXPECT_TRUE(exists(pasted.Local));
  ASSERT_TRUE(core_->SendDraftSnapshot(key_, "", "", nullptr, core_->CaptureDraft(key_)));
  EXPECT_TRUE(gone(pasted.Local));

  // Replaced by the agent's draft from another device.
  core_->waitDraftTasks();
  pasted = pastedFile();
  core_->waitDraftTasks();
  core_->syncDrafts("s1");
  // The local draft must have no unsent changes here, so that the other device's draft can replace
  // it instead of meeting a local edit.
  ASSERT_FALSE(core_->Draft(key_).Dirty);
  agent_.PutRemoteDraft("thr-1", "other", "с другого устройства");
  core_->syncDrafts("s1");
  ASSERT_EQ(core_->Draft(key_).Text, "с другого устройства");
  EXPECT_TRUE(gone(pasted.Local));
}

// A pasted image a crash left behind without its draft goes at the next
// start; one a draft still holds stays.
TEST_F(DraftFilesTest, PastedImagesNoDraftHoldsAreSweptAtStart) {
  ASSERT_TRUE(core_->AttachDraftPNG(key_, "\x89PNG kept"));
  const std::string kept = Files().at(0).Local;
  // A second thread has its own draft, so one image can lose its draft while the other keeps its.
  ASSERT_TRUE(core_->AttachDraftPNG(ThreadKey("s1", "thr-2"), "\x89PNG lost"));
  const std::string lost = core_->Draft(ThreadKey("s1", "thr-2")).Files.at(0).Local;
  // Stopped before the state file is edited, so that the running core cannot write its own copy
  // over the edit.
  core_->Shutdown();
  {
    // The crash came before the second draft was saved.
    auto doc = ParseJson(testing::ReadFileText(path_));
    ASSERT_TRUE(doc);
    (*doc)["drafts"].erase(ThreadKey("s1", "thr-2"));
    testing::WriteFileText(path_, WriteJson(*doc));
  }
  Crash();
  core_->Start();
  // The kept image shows that the sweep goes by what the saved drafts hold and does not simply
  // empty the folder. There is no wait after Start, so the sweep has to be done when it returns.
  EXPECT_TRUE(exists(kept));
  EXPECT_FALSE(exists(lost));
  EXPECT_FALSE(exists(platform::FolderOf(lost)));
  core_->Shutdown();
}

}  // namespace
}  // namespace nolt::core

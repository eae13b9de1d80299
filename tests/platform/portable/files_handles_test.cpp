/*
 * Checks on real files the open handles for appending, for unique names and for reading, and then
 * the calls that inspect, list, move and remove paths. Each FileHandles test works in a private
 * folder of its own, made in SetUp and removed with its contents in TearDown. Names and texts are
 * mostly Cyrillic, so a path that is not carried as UTF-8 shows up as a failure. Contents are read
 * back through ReadWholeFile, independently of the handle that wrote them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"

namespace nolt::platform {
namespace {

namespace fs = std::filesystem;

// The char8_t string tells the path that its bytes are UTF-8; from a plain std::string, Windows
// would take them in its own code page.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

class FileHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmp = TempFolder();
    ASSERT_TRUE(tmp) << tmp.error().Message();
    auto made = MakePrivateFolder(*tmp, "nolt-ручки-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
  }
  void TearDown() override { RemoveTree(dir_); }

  // A failed read is recorded and gives "<error>", which matches no expected text. A missing file
  // is no failure to ReadWholeFile and gives an empty text here.
  std::string read(const std::string& path) {
    auto got = ReadWholeFile(path);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? got->bytes : std::string("<error>");
  }

  std::string dir_;
};

TEST_F(FileHandles, AppendsSurviveReopeningAndRotationKeepsTheOldFile) {
  const std::string log = JoinPath(dir_, "журнал.log");
  {
    // The handle goes out of scope at the end of this block, so the file is opened again below
    // with the first handle gone.
    auto file = WriteHandle::OpenAppend(log);
    ASSERT_TRUE(file) << file.error().Message();
    ASSERT_TRUE(file->Write("первая\n"));
    ASSERT_TRUE(file->Write("вторая\n"));
  }
  auto again = WriteHandle::OpenAppend(log);
  ASSERT_TRUE(again) << again.error().Message();
  auto size = again->Size();
  ASSERT_TRUE(size) << size.error().Message();
  // The size is in bytes and includes what the first handle wrote: a Cyrillic letter takes two, so
  // each line is 6 * 2 + 1 = 13 and the sum is 26.
  EXPECT_EQ(*size, int64_t(std::string("первая\nвторая\n").size()));
  ASSERT_TRUE(again->Write("третья\n"));
  // The handle is still open, so its writes must be visible to other readers without a Close.
  EXPECT_EQ(read(log), "первая\nвторая\nтретья\n");

  // Rotation: the open file is closed, renamed, and a fresh one started;
  // the rename replaces an older rotated file.
  const std::string old = log + ".1";
  ASSERT_TRUE(WriteNewFile(old, "давнее"));
  ASSERT_TRUE(again->Close());
  // A closed handle reports an error, so a line written between Close and the next OpenAppend is
  // not lost unnoticed.
  EXPECT_FALSE(again->Write("после закрытия"));
  ASSERT_TRUE(MovePath(log, old));
  auto fresh = WriteHandle::OpenAppend(log);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  ASSERT_TRUE(fresh->Write("новая\n"));
  EXPECT_EQ(read(old), "первая\nвторая\nтретья\n");
  EXPECT_EQ(read(log), "новая\n");
  // The source does not exist. A move that fails must leave the file at the destination as it was.
  EXPECT_FALSE(MovePath(JoinPath(dir_, "нет-такого"), old));
  EXPECT_EQ(read(old), "первая\nвторая\nтретья\n");
}

TEST_F(FileHandles, AppendRefusesALinkAndAFolderAtItsName) {
  const std::string target = JoinPath(dir_, "чужой.txt");
  const std::string log = JoinPath(dir_, "журнал.log");
  ASSERT_TRUE(WriteNewFile(target, "чужое"));
  ASSERT_TRUE(MakeFolders(JoinPath(dir_, "папка")));
  // The folder case comes before the link, so it is also checked where the test is skipped below.
  EXPECT_FALSE(WriteHandle::OpenAppend(JoinPath(dir_, "папка")));

  std::error_code ec;
  fs::create_symlink(native(target), native(log), ec);
  // Windows lets a user create links only with a special right or in developer mode, so a failure
  // here says nothing about OpenAppend.
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  auto file = WriteHandle::OpenAppend(log);
  EXPECT_FALSE(file) << "the link was followed";
  EXPECT_EQ(read(target), "чужое");
}

TEST_F(FileHandles, UniqueFilesGetNamesOfTheirOwn) {
  // Both handles are open at once with the same folder and prefix, so the second name cannot be a
  // reuse of the first.
  auto a = WriteHandle::CreateUnique(dir_, ".загрузка-");
  auto b = WriteHandle::CreateUnique(dir_, ".загрузка-");
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_NE(a->Path(), b->Path());
  EXPECT_EQ(FolderOf(a->Path()), dir_);
  EXPECT_TRUE(NameOf(a->Path()).starts_with(".загрузка-"));
  // The name is the prefix and six more characters; size counts bytes, and the prefix is measured
  // the same way.
  EXPECT_EQ(NameOf(a->Path()).size(), std::string(".загрузка-").size() + 6);
  ASSERT_TRUE(a->Write("кусок 1;"));
  ASSERT_TRUE(a->Write("кусок 2"));
  ASSERT_TRUE(a->Close());
  EXPECT_EQ(read(a->Path()), "кусок 1;кусок 2");
  EXPECT_FALSE(WriteHandle::CreateUnique(JoinPath(dir_, "нет-папки"), "x-"));
}

TEST_F(FileHandles, ReadHandleSeeksAndTellsItsSize) {
  std::string bytes(100000, '\0');
  // The pattern repeats every 253 bytes, which is no power of two, so a read from a wrong round
  // offset gives different bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  const std::string path = JoinPath(dir_, "данные.bin");
  ASSERT_TRUE(WriteNewFile(path, bytes));

  auto file = ReadHandle::Open(path);
  ASSERT_TRUE(file) << file.error().Message();
  auto size = file->Size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, int64_t(bytes.size()));
  char buf[16];
  ASSERT_TRUE(file->Seek(99990));
  // Only 100000 - 99990 = 10 bytes are left for a buffer of 16: the read returns those ten, and
  // the next one returns 0 for the end, not an error.
  auto n = file->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), bytes.substr(99990));
  auto end = file->Read(buf, sizeof buf);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  ASSERT_TRUE(file->Seek(0));  // back to the start, as a retried upload does
  n = file->Read(buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), bytes.substr(0, 4));

  // The position moves along with the handle: four bytes were read before the move, so this read
  // gives bytes 4 to 7.
  ReadHandle moved(std::move(*file));
  n = moved.Read(buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), bytes.substr(4, 4));

  auto missing = ReadHandle::Open(JoinPath(dir_, "нет-такого"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("open " + JoinPath(dir_, "нет-такого") + ": "))
      << missing.error().Message();
  // The message names the action and the path, while the underlying error stays available as the
  // cause.
  ASSERT_NE(missing.error().cause(), nullptr);
}

TEST_F(FileHandles, BoundedReadRefusesALargerFile) {
  const std::string path = JoinPath(dir_, "картинка.png");
  ASSERT_TRUE(WriteNewFile(path, std::string(70000, 'p')));
  // The limit itself is still allowed: 70000 bytes pass with a limit of 70000 and are refused with
  // 69999.
  const struct {
    size_t limit;
    bool ok;
  } cases[] = {{70000, true}, {100000, true}, {69999, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto got = ReadFileAtMost(path, c.limit);
    ASSERT_EQ(bool(got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->size(), 70000u);
    } else {
      EXPECT_EQ(got.error().Message(), "read " + path + ": больше " + std::to_string(c.limit) + " байт");
    }
  }
  EXPECT_FALSE(ReadFileAtMost(JoinPath(dir_, "нет-такого"), 10));
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "пустой"), ""));
  // An empty file is not larger than a limit of 0, so it is read successfully, whereas a missing
  // file above is an error.
  auto empty = ReadFileAtMost(JoinPath(dir_, "пустой"), 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(FileHandles, InspectTellsKindAndSize) {
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "файл"), "12345"));
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "пустой"), ""));
  ASSERT_TRUE(MakeFolders(JoinPath(dir_, "папка")));
  const struct {
    std::string name;
    PathKind kind;
    int64_t size;
  } cases[] = {
      {"файл", PathKind::kFile, 5},
      {"пустой", PathKind::kFile, 0},
      {"папка", PathKind::kFolder, 0},
      {"нет-такого", PathKind::kMissing, 0},
      {JoinPath("нет-папки", "файл"), PathKind::kMissing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing path is an answer and not an error, even when its parent folder is missing too. A
    // folder reports size 0, whatever the system says about it.
    auto info = Inspect(JoinPath(dir_, c.name));
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->kind, c.kind);
    EXPECT_EQ(info->size, c.size);
  }
}

TEST_F(FileHandles, ListingNamesEntriesInUtf8) {
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "Снимок экрана.png"), "x"));
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "ёлка"), ""));
  ASSERT_TRUE(MakeFolders(JoinPath(dir_, "вложенная папка")));
  auto got = ListFolder(dir_);
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::pair<std::string, PathKind>> names;
  for (const FolderEntry& e : *got) names.emplace_back(e.name, e.kind);
  // A folder is listed in no promised order. Sorting compares UTF-8 bytes, which puts the capital
  // "С" first and "ё" (U+0451) after "в" (U+0432), as in the list below.
  std::sort(names.begin(), names.end());
  const std::vector<std::pair<std::string, PathKind>> want = {
      {"Снимок экрана.png", PathKind::kFile},
      {"вложенная папка", PathKind::kFolder},
      {"ёлка", PathKind::kFile},
  };
  EXPECT_EQ(names, want);

  // A missing folder lists as empty without an error, so a caller who must tell the two apart has
  // to ask Inspect.
  auto missing = ListFolder(JoinPath(dir_, "нет-такой"));
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_TRUE(missing->empty());
  auto empty = ListFolder(JoinPath(dir_, "вложенная папка"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(ListFolder(JoinPath(dir_, "ёлка"))) << "a file is not a folder";
}

TEST_F(FileHandles, RemovalsLeaveWhatTheyMustNot) {
  const std::string folder = JoinPath(dir_, "копии");
  const std::string file = JoinPath(folder, "файл.txt");
  ASSERT_TRUE(MakeFolders(folder));
  ASSERT_TRUE(WriteNewFile(file, "x"));
  EXPECT_FALSE(RemoveEmptyFolder(folder)) << "a folder with a file stays";
  EXPECT_TRUE(fs::exists(native(file)));
  ASSERT_TRUE(RemoveFile(file));
  EXPECT_FALSE(fs::exists(native(file)));
  EXPECT_TRUE(RemoveFile(file)) << "a missing file is no error";
  EXPECT_TRUE(RemoveEmptyFolder(folder));
  // Unlike RemoveFile, which accepts a missing file, removing a folder that is already gone is an
  // error.
  EXPECT_FALSE(RemoveEmptyFolder(folder));

  const std::string tree = JoinPath(dir_, "дерево");
  ASSERT_TRUE(MakeFolders(JoinPath(JoinPath(tree, "а"), "б")));
  ASSERT_TRUE(WriteNewFile(JoinPath(JoinPath(tree, "а"), "в.txt"), "в"));
  // The outcome is checked on the disk, with a file and an empty folder below the root so that the
  // removal has to go down the tree.
  RemoveTree(tree);
  EXPECT_FALSE(fs::exists(native(tree)));
}

TEST(TempFolder, IsAFolderWithoutATrailingSeparator) {
  auto tmp = TempFolder();
  ASSERT_TRUE(tmp) << tmp.error().Message();
  // back() on an empty string is undefined, so the test has to stop here if there is no path.
  ASSERT_FALSE(tmp->empty());
  EXPECT_NE(tmp->back(), '/');
  EXPECT_NE(tmp->back(), '\\');
  auto info = Inspect(*tmp);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, PathKind::kFolder);
}

}  // namespace
}  // namespace nolt::platform

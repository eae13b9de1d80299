/*
 * Checks the calls that work on whole files and folders: atomic replacement, new files from a text
 * or a source, reading, folder creation and the splitting and joining of paths. Tests of the Files
 * fixture run in a private folder made for each of them, and look at the disk both through the
 * tested calls and through the standard library. Many of them provoke a failure and then check
 * that the earlier contents are unchanged or that no partial file is left. The path test at the
 * end touches no files and has different expectations on Windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace nolt::platform {
namespace {

namespace fs = std::filesystem;

// Paths here are UTF-8, as the program's are; the standard library's are
// wide on Windows.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The way back from native: u8string gives UTF-8 on both systems, but as char8_t, so the bytes are
// copied into a plain string.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = MakePrivateFolder(utf8(fs::temp_directory_path()), "nolt-файлы-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a failed SetUp, when dir_ is still empty and there is nothing to
    // remove. With ec, a failing removal does not throw.
    if (!dir_.empty()) fs::remove_all(native(dir_), ec);
  }

  // The missing flag is dropped here, so a file that does not exist reads as an empty text; tests
  // that care about the difference call ReadWholeFile themselves.
  std::string read(const std::string& path) {
    auto got = ReadWholeFile(path);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? got->bytes : std::string("<error>");
  }

  std::string dir_;
};

TEST_F(Files, AtomicReplaceKeepsTheOldBytesWhenItFailsBeforeTheRename) {
  const std::string path = JoinPath(dir_, "состояние.json");
  ASSERT_TRUE(WriteFileAtomic(path, "старое"));
  // A folder where the temporary file goes: it can be neither removed nor
  // opened as a file, on either system.
  ASSERT_TRUE(MakeFolders(path + ".tmp"));
  auto st = WriteFileAtomic(path, "новое");
  ASSERT_FALSE(st);
  // The temporary name in the message shows that the failure came from that step, before the
  // rename could touch the old file.
  EXPECT_NE(st.error().Message().find(".tmp"), std::string::npos) << st.error().Message();
  EXPECT_EQ(read(path), "старое");

  // The obstacle is an empty folder, which fs::remove can delete; after that the same call
  // succeeds and leaves no temporary file.
  fs::remove(native(path + ".tmp"));
  ASSERT_TRUE(WriteFileAtomic(path, "новое"));
  EXPECT_EQ(read(path), "новое");
  EXPECT_FALSE(fs::exists(native(path + ".tmp")));
}

TEST_F(Files, AtomicReplaceMakesItsFoldersAndReplacesAStrayTemporaryFile) {
  const std::string path = JoinPath(JoinPath(JoinPath(dir_, "папка"), "вложенная"), "ключ.bin");
  ASSERT_TRUE(MakeFolders(FolderOf(path)));
  // The stray file is much longer than the new text, so if it were reused without being cut, its
  // remaining bytes would follow "abc".
  ASSERT_TRUE(WriteNewFile(path + ".tmp", std::string(100000, 'x')));  // left by an earlier run
  ASSERT_TRUE(WriteFileAtomic(path, "abc"));
  EXPECT_EQ(read(path), "abc");
  EXPECT_FALSE(fs::exists(native(path + ".tmp")));

  // Missing folders are made on the way.
  const std::string deeper = JoinPath(JoinPath(JoinPath(dir_, "а"), "б"), "в.txt");
  ASSERT_TRUE(WriteFileAtomic(deeper, "в"));
  EXPECT_EQ(read(deeper), "в");
}

TEST_F(Files, WriteNewFileRefusesAnExistingName) {
  const std::string path = JoinPath(dir_, "Снимок экрана.png");
  ASSERT_TRUE(WriteNewFile(path, "первый"));
  EXPECT_FALSE(WriteNewFile(path, "второй"));
  EXPECT_EQ(read(path), "первый");

  // A folder of that name is refused as well, and stays.
  const std::string folder = JoinPath(dir_, "папка");
  ASSERT_TRUE(MakeFolders(folder));
  EXPECT_FALSE(WriteNewFile(folder, "x"));
  EXPECT_TRUE(fs::is_directory(native(folder)));
}

// The bytes a source gives in small pieces, or, when fail_at is reached, a
// read error.
ByteSource pieces(const std::string& bytes, size_t piece, size_t fail_at = std::string::npos) {
  // The lambda is mutable because it keeps its own position in at. A copy of the source carries
  // its position along and goes on independently.
  return [bytes, piece, fail_at, at = size_t{0}](char* buf, size_t size) mutable -> Result<size_t> {
    // With the default npos the position never gets this far, so the source does not fail.
    if (at >= fail_at) return Fail(Error::New("источник сломался"));
    // Never more than the buffer holds or than is left. At the end the smallest value is 0, which
    // tells the reader that the source is finished: the 12 bytes of "другое" in pieces of 3 take
    // four calls, and the fifth gives 0.
    const size_t n = std::min({piece, size, bytes.size() - at});
    bytes.copy(buf, n, at);
    at += n;
    return n;
  };
}

TEST_F(Files, NewFileFromASourceIsWholeOrGone) {
  // 153605 bytes make 153 full pieces of 1000 and a last one of 605; the marked first and last
  // bytes show that neither end was lost.
  std::string bytes(150 * 1024 + 5, 'z');
  bytes[0] = 'a';
  bytes.back() = 'b';
  const std::string whole = JoinPath(dir_, "копия.pdf");
  ASSERT_TRUE(WriteNewFileFrom(whole, pieces(bytes, 1000)));
  EXPECT_TRUE(read(whole) == bytes);
  EXPECT_FALSE(WriteNewFileFrom(whole, pieces("другое", 3))) << "an existing name is refused";
  EXPECT_TRUE(read(whole) == bytes);

  const std::string broken = JoinPath(dir_, "обрыв.pdf");
  // Seventy pieces are delivered before the next call fails, so a part of the file may already be
  // on the disk when the error comes.
  auto st = WriteNewFileFrom(broken, pieces(bytes, 1000, 70000));
  ASSERT_FALSE(st);
  // The source's own error reaches the caller unchanged, without a path or an action put before
  // it.
  EXPECT_EQ(st.error().Message(), "источник сломался");
  EXPECT_FALSE(fs::exists(native(broken))) << "the partial file is removed";

  ASSERT_TRUE(WriteNewFileFrom(JoinPath(dir_, "пустой"), pieces("", 10)));
  auto empty = ReadWholeFile(JoinPath(dir_, "пустой"));
  ASSERT_TRUE(empty);
  // A source with no bytes still creates the file, and only this flag tells it from a missing one.
  EXPECT_FALSE(empty->missing);
  EXPECT_TRUE(empty->bytes.empty());
}

TEST_F(Files, ReadWholeFileTellsMissingFromEmpty) {
  std::string big(200 * 1024 + 7, '\0');  // several read chunks, with zero bytes
  // The values repeat every 251 bytes, out of step with chunks whose size is a power of two, so a
  // repeated or swapped chunk changes the text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "пустой"), ""));
  ASSERT_TRUE(WriteNewFile(JoinPath(dir_, "большой"), big));

  const struct {
    std::string name;
    bool missing;
    std::string bytes;
  } cases[] = {
      {"нет-такого", true, ""},
      {JoinPath("нет-папки", "файл"), true, ""},
      {"пустой", false, ""},
      {"большой", false, big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadWholeFile(JoinPath(dir_, c.name));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->missing, c.missing);
    // The texts are compared inside EXPECT_TRUE so that a failure prints a byte count and not 200
    // KiB of binary data.
    EXPECT_TRUE(got->bytes == c.bytes) << got->bytes.size() << " bytes";
  }
  EXPECT_FALSE(ReadWholeFile(dir_)) << "a folder is not a file";
}

TEST_F(Files, PrivateFoldersGetFreshNames) {
  // The parent folder does not exist yet, so the first call has to make it and the second finds it
  // there.
  auto a = MakePrivateFolder(JoinPath(dir_, "вложения"), "p-");
  auto b = MakePrivateFolder(JoinPath(dir_, "вложения"), "p-");
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_NE(*a, *b);
  for (const std::string& made : {*a, *b}) {
    EXPECT_EQ(FolderOf(made), JoinPath(dir_, "вложения"));
    const std::string name = utf8(native(made).filename());
    // Two bytes of prefix and six that make the name unique.
    EXPECT_EQ(name.size(), 8u) << name;
    EXPECT_TRUE(name.starts_with("p-")) << name;
    EXPECT_TRUE(fs::is_directory(native(made)));
  }
}

TEST_F(Files, MakeFoldersKeepsWhatIsThereAndRefusesAFileOnTheWay) {
  const std::string nested = JoinPath(JoinPath(dir_, "один"), "два");
  ASSERT_TRUE(MakeFolders(nested));
  ASSERT_TRUE(WriteNewFile(JoinPath(nested, "f"), "x"));
  // Repeating the call on an existing folder succeeds and leaves its contents alone; a trailing
  // slash below makes no difference.
  ASSERT_TRUE(MakeFolders(nested));
  EXPECT_EQ(read(JoinPath(nested, "f")), "x");
  ASSERT_TRUE(MakeFolders(nested + "/"));

  // A file cannot serve as a folder, neither in the middle of the path nor, in the next call, as
  // its last part.
  EXPECT_FALSE(MakeFolders(JoinPath(JoinPath(nested, "f"), "три")));
  EXPECT_FALSE(MakeFolders(JoinPath(nested, "f")));
}

TEST(FilePaths, FolderAndJoin) {
  // The root keeps its slash and a bare name gives ".", so the folder part is not empty in these
  // cases.
  const struct {
    std::string path, folder;
  } folders[] = {
      {"a/b/c", "a/b"}, {"/c", "/"}, {"c", "."}, {"/data/Nolt/state.json", "/data/Nolt"},
#ifdef _WIN32
      {"C:\\Users\\Я\\Nolt/state.json", "C:\\Users\\Я\\Nolt"}, {"C:\\Users\\Я", "C:\\Users"},
#endif
  };
  for (const auto& c : folders) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  // An empty folder adds no slash: "/b" would point at the root instead of the current folder.
  EXPECT_EQ(JoinPath("", "b"), "b");
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\Users\\", "b"), "C:\\Users\\b");
#endif

  // The name is what follows the last separator, so a path that ends in one has an empty name.
  const struct {
    std::string path, name;
  } names[] = {
      {"a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"/c", "c"}, {"a/", ""},
#ifdef _WIN32
      {"C:\\Users\\Я\\Снимок.png", "Снимок.png"}, {"C:\\Users/Я", "Я"},
#endif
  };
  for (const auto& c : names) EXPECT_EQ(NameOf(c.path), c.name) << c.path;

  // On Windows a drive needs a separator after its colon: "C:x" starts from the current folder of
  // that drive, and "\x" depends on the current drive. Elsewhere such text is an ordinary relative
  // name.
  const struct {
    std::string path;
    bool absolute;
  } roots[] = {
      {"tmp/x", false}, {"", false}, {"./x", false},
#ifdef _WIN32
      {"C:\\Users", true}, {"C:/Users", true}, {"c:/tmp", true}, {"\\\\server\\share\\x", true},
      {"\\\\server\\share", true}, {"C:x", false}, {"C:", false}, {"\\x", false},
      {"/tmp/x", false},  // the current drive's root
#else
      {"/tmp/x", true}, {"C:\\Users", false}, {"c:/tmp", false}, {"\\\\server\\share", false},
#endif
  };
  for (const auto& c : roots) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
}

}  // namespace
}  // namespace nolt::platform

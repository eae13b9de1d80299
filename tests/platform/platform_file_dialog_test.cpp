// The answers of the file dialog read as local paths, and the dialog (a
// stand-in zenity, with no desktop portal to reach) answering or ended.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_dialog.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace nolt::platform {
namespace {

TEST(FileDialogAnswer, LinesAndFileURIsGiveLocalPaths) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"zenity lines", "/home/u/a.txt\n/home/u/b c.pdf\n", {"/home/u/a.txt", "/home/u/b c.pdf"}},
      {"portal URIs", "file:///home/u/%D0%B0.txt\nfile:///tmp/x%20y\n", {"/home/u/а.txt", "/tmp/x y"}},
      {"CR LF and empty lines", "/a\r\n\r\n/b", {"/a", "/b"}},
      {"other hosts and schemes", "file://host/a\nhttps://x/y\nrelative\n", {}},
      {"broken escapes and NUL", "file:///a%2\nfile:///a%zz\nfile:///a%00b\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PathsOfChoice(c.text), c.want) << c.what;
}

class FileDialogZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("nolt-zenity-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_.emplace("PATH", (dir_.string() + ":" + std::getenv("PATH")).c_str());
  }
  void TearDown() override {
    path_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A zenity that runs body as a shell script.
  void Zenity(const std::string& body) {
    const auto p = dir_ / "zenity";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0700);
  }
  std::filesystem::path dir_;
  std::optional<testing::ScopedEnv> path_;
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

TEST_F(FileDialogZenity, AnswersAreReadAndAClosedDialogChoosesNothing) {
  Zenity("printf '/home/u/a.txt\\n/home/u/b c.pdf\\n'");
  auto chosen = ChooseFiles(Context::Background(), "Прикрепить файлы");
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(**chosen, (std::vector<std::string>{"/home/u/a.txt", "/home/u/b c.pdf"}));
  Zenity("exit 1");
  chosen = ChooseFiles(Context::Background(), "Прикрепить файлы");
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->has_value());
}

// The save form asks zenity to save under the proposed name and to confirm an
// overwrite, and takes its one line as the path.
TEST_F(FileDialogZenity, TheSaveFormProposesTheNameAndTakesThePath) {
  const std::string args = (dir_ / "args").string();
  Zenity("printf '%s\\n' \"$@\" > '" + args + "'; printf '/home/u/Картинки/chart 1.png\\n'");
  auto chosen = ChooseSaveFile(Context::Background(), "Сохранить изображение", "chart 1.png");
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(chosen->value_or(""), "/home/u/Картинки/chart 1.png");
  std::ifstream in(args);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"--file-selection", "--title=Сохранить изображение", "--save",
                                           "--confirm-overwrite", "--filename=chart 1.png"}));
  Zenity("exit 1");
  chosen = ChooseSaveFile(Context::Background(), "Сохранить изображение", "chart 1.png");
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->has_value());
}

// Ending the context ends a dialog nobody answers, instead of leaving the
// caller (and the dialog) waiting for good.
TEST_F(FileDialogZenity, AnEndedContextClosesTheDialog) {
  Zenity("echo $$ > '" + (dir_ / "pid").string() + "'; exec sleep 600");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread ender([&, cancel = cancel] {
    // Ends the call once the dialog runs; without a dialog the call would not wait.
    (void)nolt::testing::Eventually([&] { return std::filesystem::exists(dir_ / "pid"); });
    cancel();
  });
  auto chosen = ChooseFiles(ctx, "Прикрепить файлы");
  ender.join();
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().Is(ErrorKind::kCanceled));
  pid_t pid = 0;
  std::ifstream(dir_ / "pid") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0) << "the dialog is gone";
}

}  // namespace
}  // namespace nolt::platform

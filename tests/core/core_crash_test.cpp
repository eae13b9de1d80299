// A writer killed at any moment of a save leaves a state file that parses and
// is either the old or the new document, with a vault that opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "core/core_state.h"
#include "core/core_test_util.h"
#include "core/core_vault.h"

extern char** environ;

namespace nolt::core {
namespace {

using testing::DataDirTest;
using testing::ReadFileText;

constexpr const char* kDirEnv = "NOLT_CRASH_DIR";
constexpr int kReadyFd = 3;
// The atomic writer is killed this many times at least, and further until
// both documents have been seen.
constexpr int kMinRounds = 50;
constexpr int kMaxRounds = 400;
// Kill moments are drawn from this span after the writer's drawn number of saves.
constexpr int kMaxKillDelayMicros = 30000;

// Two documents that differ everywhere, large enough that writing one takes
// many system calls.
State document(bool first) {
  State st;
  Server s;
  s.ID = "srv1";
  s.Name = first ? "Первый" : "Второй";
  s.Seed = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  st.Servers = {s};
  st.Settings.Theme = first ? "light" : "dark";
  for (int i = 0; i < 3000; ++i) {
    st.Names[std::string("srv1") + '\0' + "/home/user/project-" + std::to_string(i)] =
        (first ? "проект номер " : "другое имя проекта ") + std::to_string(i);
  }
  return st;
}

void useKeyFile() {
  SetVaultProtection([](const std::string& dir) {
    return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(dir + "/secrets.key"));
  });
}

// Tells the parent that one more save is complete.
void reportSave() {
  const char saved = 's';
  ASSERT_EQ(write(kReadyFd, &saved, 1), 1);
}

// The writer: saves the two documents in turn until it is killed.
TEST(CoreCrashChild, Writer) {
  const char* dir = std::getenv(kDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "runs inside CoreCrash only";
  useKeyFile();
  const std::string path = std::string(dir) + "/state.json";
  const State docs[] = {document(true), document(false)};
  for (uint64_t i = 0;; ++i) {
    ASSERT_TRUE(saveState(path, docs[i % 2]));
    ASSERT_NO_FATAL_FAILURE(reportSave());
  }
}

// The control: the same documents written in place, truncated and then filled
// a block at a time, as a writer without a temporary file and a rename does.
TEST(CoreCrashChild, InPlaceWriter) {
  const char* dir = std::getenv(kDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "runs inside CoreCrash only";
  const std::string path = std::string(dir) + "/state.json";
  const std::string docs[] = {EncodeState(document(true)), EncodeState(document(false))};
  constexpr size_t kBlock = 4096;
  for (uint64_t i = 0;; ++i) {
    const std::string& bytes = docs[i % 2];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      const size_t n = std::min(kBlock, bytes.size() - at);
      ASSERT_EQ(::write(fd, bytes.data() + at, n), ssize_t(n));
    }
    ::close(fd);
    ASSERT_NO_FATAL_FAILURE(reportSave());
  }
}

pid_t startWriter(const std::string& dir, const char* writer, int ready_write) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kDirEnv) + "=" + dir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready_write, kReadyFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string filter = std::string("--gtest_filter=CoreCrashChild.") + writer;
  const char* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// What the state file held after each kill.
struct KillTally {
  int first = 0, second = 0, torn = 0, rounds = 0;
  std::string torn_example;  // the round and size of the first torn file
};

class CoreCrash : public DataDirTest {
 protected:
  // Starts the writer, waits for a drawn number of its saves to complete,
  // kills it a drawn moment later (inside one of the next saves) and reads the
  // file. check sees each file left behind; the rounds go on past min_rounds
  // until done holds or kMaxRounds have run.
  void KillLoop(const char* writer, int min_rounds, KillTally& tally,
                const std::function<void(const std::string&)>& check, const std::function<bool(const KillTally&)>& done) {
    std::filesystem::create_directories(dir_);
    const std::string first = EncodeState(document(true));
    const std::string second = EncodeState(document(false));
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> saves(1, 4);
    std::uniform_int_distribution<int> delay(0, kMaxKillDelayMicros);
    for (int round = 0; round < kMaxRounds && (round < min_rounds || !done(tally)); ++round) {
      int ready[2];
      ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
      const pid_t pid = startWriter(dir_, writer, ready[1]);
      close(ready[1]);
      ASSERT_GT(pid, 0);
      // Both parities of the save count occur whatever a save costs.
      const int wanted = saves(random);
      int completed = 0;
      for (char c = 0; completed < wanted && read(ready[0], &c, 1) == 1;) ++completed;
      if (completed == wanted) std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      close(ready[0]);
      ASSERT_EQ(completed, wanted) << "round " << round << ": the writer stopped after " << completed << " saves";
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped by itself";

      const std::string bytes = ReadFileText(path_);
      ++tally.rounds;
      if (bytes == first) {
        ++tally.first;
      } else if (bytes == second) {
        ++tally.second;
      } else if (++tally.torn == 1) {
        tally.torn_example = "round " + std::to_string(round) + ": " + std::to_string(bytes.size()) + " of " +
                             std::to_string(first.size()) + " bytes";
      }
      ASSERT_NO_FATAL_FAILURE(check(bytes)) << "round " << round;
    }
  }
};

TEST_F(CoreCrash, KilledWriterLeavesTheOldOrTheNewDocument) {
  useKeyFile();
  KillTally tally;
  KillLoop(
      "Writer", kMinRounds, tally,
      [&](const std::string& bytes) {
        ASSERT_EQ(tally.torn, 0) << "a torn state file, " << tally.torn_example;
        auto loaded = loadState(path_);
        ASSERT_TRUE(loaded) << loaded.error().Message();
        EXPECT_EQ(loaded->Servers[0].Seed, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_EQ(EncodeState(*loaded), bytes);
      },
      [](const KillTally& t) { return t.first > 0 && t.second > 0; });
  // Kills landed both before and after a rename: a run that only ever saw one
  // document would not show that either outcome is whole.
  EXPECT_GT(tally.first, 0) << tally.rounds << " rounds";
  EXPECT_GT(tally.second, 0) << tally.rounds << " rounds";
  RecordProperty("first", tally.first);
  RecordProperty("second", tally.second);
}

// The same kills against a writer that overwrites the file in place leave
// torn files: the check above catches the fault it guards against.
TEST_F(CoreCrash, KilledInPlaceWriterLeavesATornFile) {
  KillTally tally;
  KillLoop("InPlaceWriter", 1, tally, [](const std::string&) {}, [](const KillTally& t) { return t.torn > 0; });
  EXPECT_GT(tally.torn, 0) << tally.rounds << " rounds, " << tally.first << " first, " << tally.second << " second";
  RecordProperty("torn", tally.torn);
}

}  // namespace
}  // namespace nolt::core

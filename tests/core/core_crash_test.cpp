// A writer killed at any moment of a save leaves a state file that parses and
// is either the old or the new document, with a vault that opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "core/core_state.h"
#include "core/core_test_util.h"
#include "core/core_vault.h"
#include "platform/child_process.h"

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

// Tells the parent that one more save is complete (the writer's first pipe
// beyond the standard streams).
void reportSave() {
  const char saved = 's';
  ASSERT_EQ(write(kReadyFd, &saved, 1), 1);
}

// The writer: saves the two documents in turn until it is killed.
TEST(CoreCrashChild, Writer) {
  const char* dir = std::getenv(kDirEnv);
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "runs inside CoreCrash only";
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
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "runs inside CoreCrash only";
  const std::string path = std::string(dir) + "/state.json";
  const std::string docs[] = {EncodeState(document(true)), EncodeState(document(false))};
  constexpr size_t kBlock = 4096;
  for (uint64_t i = 0;; ++i) {
    const std::string& bytes = docs[i % 2];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      const size_t n = std::min(kBlock, bytes.size() - at);
      ASSERT_EQ(std::fwrite(bytes.data() + at, 1, n, f), n);
      ASSERT_EQ(std::fflush(f), 0);
    }
    std::fclose(f);
    ASSERT_NO_FATAL_FAILURE(reportSave());
  }
}

// This test program again, running one writer; its save reports arrive on
// the child's first extra pipe and its output on its standard output.
Result<std::unique_ptr<platform::Child>> startWriter(const std::string& dir, const char* writer) {
  auto self = platform::ProgramPath();
  if (!self) return Fail(self.error());
  nolt::testing::ScopedEnv env(kDirEnv, dir.c_str());  // the child inherits it
  platform::ChildOptions o;
  o.argv = {*self, std::string("--gtest_filter=CoreCrashChild.") + writer};
  o.out = platform::ChildStream::kPipe;
  o.extra = {platform::ChildPipe::kOut};
  return platform::StartChild(o);
}

// What is left in a pipe whose writer has ended.
std::string drain(platform::Pipe& p) {
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = p.Read(buf, sizeof buf);
    if (!n || *n == 0) return got;
    got.append(buf, *n);
  }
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
      auto child = startWriter(dir_, writer);
      ASSERT_TRUE(child) << child.error().Message();
      platform::Pipe& ready = *(*child)->extra[0];
      // Both parities of the save count occur whatever a save costs.
      const int wanted = saves(random);
      int completed = 0;
      for (char c = 0; completed < wanted;) {
        auto n = ready.Read(&c, 1);
        if (!n || *n != 1) break;
        ++completed;
      }
      if (completed == wanted) std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      (*child)->EndTree();
      auto status = (*child)->Wait();
      // A writer that stopped by itself printed its test's result.
      const std::string output = drain(*(*child)->out);
      ASSERT_EQ(completed, wanted) << "round " << round << ": the writer stopped after " << completed << " saves\n"
                                   << output;
      ASSERT_TRUE(status) << status.error().Message();
      ASSERT_NE(*status, 0) << "round " << round << ": the writer stopped by itself";
      ASSERT_EQ(output.find("tests ran"), std::string::npos) << "round " << round << ": the writer stopped by itself\n"
                                                             << output;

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

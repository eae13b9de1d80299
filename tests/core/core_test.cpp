/*
 * Drives a Core against a temporary data folder and a fake clock, then checks what reaches the
 * state file, the log, the vault and the change callback. Time for the debounced save moves only
 * when a test advances the clock, so save timing is exact. Change callbacks run on tasks of their
 * own in real time, so the tests wait for them on condition variables with a 10-second bound.
 * State is touched under the core's Mu, and changed() is called with that lock still held. Objects
 * used by callbacks are held through shared pointers, since a task may outlast the test body.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core_log.h"
#include "core/core_test_util.h"
#include "support/time_zone.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::DataDirTest;
using testing::ReadFileText;
using testing::WriteFileText;

// Counts change callbacks and where they ran. Shared with the callback
// tasks, which may still run after a test ends.
struct Changes : std::enable_shared_from_this<Changes> {
  // Guards count and on_caller_thread. caller is set once at construction and only read
  // afterwards, so it must be built on the thread that later makes the changes.
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  bool on_caller_thread = false;
  std::thread::id caller = std::this_thread::get_id();

  // The lambda owns a reference to this object, so a late task still finds it alive. The object
  // must already be held by a shared_ptr, or shared_from_this() throws.
  Core::ChangeFn fn() {
    return [self = shared_from_this()] {
      std::lock_guard lock(self->mu);
      self->count += 1;
      if (std::this_thread::get_id() == self->caller) self->on_caller_thread = true;
      self->cv.notify_all();
    };
  }
  // Waits (bounded) until n callbacks have run.
  bool waitFor(int n) {
    // The 10 seconds are real time, not the fake clock's. The test is "at least n", so extra
    // callbacks do not fail it.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return count >= n; });
  }
  // Reads the count at this moment without waiting, for checks that no further callback came.
  int seen() {
    std::lock_guard lock(mu);
    return count;
  }
};

class CoreTest : public DataDirTest {
 protected:
  // Returns null on failure, because ASSERT macros cannot be used in a function that returns a
  // value; each test must assert the result itself. The core gets a bare pointer to clock_, so it
  // must be destroyed before the fixture.
  std::unique_ptr<Core> open() {
    auto core = Core::Open(changes_->fn(), nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
    EXPECT_TRUE(core) << (core ? "" : core.error().Message());
    return core ? std::move(*core) : nullptr;
  }

  // Runs the debounce timer if it is due and waits for the save it starts.
  void advance(Duration d, Core& core) {
    clock_.Advance(d);
    // Without this wait a check of the file could run before the save has finished.
    core.waitSaves();
  }

  // Each call raises the width by one, so the width found in the file tells which change the save
  // captured.
  void change(Core& core, bool save) {
    std::unique_lock lock(core.Mu);
    core.state.Settings.WindowWidth += 1;
    core.changed(save);
  }

  // Log stamps are compared as literal hours, so the zone of the machine running the tests must
  // not shift them.
  nolt::testing::TimeZone utc_{"UTC"};
  FakeClock clock_;
  std::shared_ptr<Changes> changes_ = std::make_shared<Changes>();
};

TEST_F(CoreTest, SavesAreDebouncedToOneAfterTheLatestRequest) {
  auto core = open();
  ASSERT_TRUE(core);
  change(*core, true);
  // The save is due 400ms after the latest request. The first request alone would fire at 400ms;
  // the second, made at 300ms, moves that to 700ms. The next step stops at 699ms, where no file
  // may exist yet.
  advance(300ms, *core);
  change(*core, true);
  advance(399ms, *core);
  EXPECT_FALSE(std::filesystem::exists(path_)) << "the second request moved the save";
  advance(1ms, *core);
  ASSERT_TRUE(std::filesystem::exists(path_));
  EXPECT_NE(ReadFileText(path_).find("\"windowWidth\":2"), std::string::npos);
  // With the file gone, a second save of the same burst would show itself by creating it again.
  std::filesystem::remove(path_);
  advance(5s, *core);
  EXPECT_FALSE(std::filesystem::exists(path_)) << "one save for the burst";
  change(*core, true);  // the fired timer is armed again
  advance(400ms, *core);
  EXPECT_NE(ReadFileText(path_).find("\"windowWidth\":3"), std::string::npos);
  // Waits for one callback, not three, because several changes may share a run. Rev below does
  // count each change.
  EXPECT_TRUE(changes_->waitFor(1));
  EXPECT_FALSE(changes_->on_caller_thread) << "the callback runs on a task of its own";
  EXPECT_EQ(core->Rev.load(), 3u);
}

// A change callback that holds its first run until released and records the
// latest change number each run read at its start. Shared with the callback
// tasks.
struct HeldChanges {
  // Guards all the fields below, which the callback tasks and the test thread share.
  std::mutex mu;
  std::condition_variable cv;
  bool held = true;    // the first run waits while set
  int runs = 0;
  uint64_t made = 0;   // numbered changes, set before changed()
  uint64_t seen = 0;   // the highest number a finished run read
  bool running_twice = false;
  int inside = 0;
};

TEST_F(CoreTest, ChangeCallbacksCoalesceAndAlwaysSeeTheLastChange) {
  auto held = std::make_shared<HeldChanges>();
  auto opened = Core::Open(
      [held] {
        std::unique_lock lock(held->mu);
        // Read before the wait on purpose. The first run reads 1 and reports 1 even if it ends
        // after the burst, so only a later run can report the last change.
        const uint64_t read = held->made;
        held->runs += 1;
        if (++held->inside > 1) held->running_twice = true;
        held->cv.notify_all();
        // Waiting releases the mutex, so the burst can raise made meanwhile, and a second run that
        // overlapped would get in and set running_twice.
        if (held->runs == 1) held->cv.wait(lock, [&] { return !held->held; });
        held->seen = std::max(held->seen, read);
        held->inside -= 1;
        held->cv.notify_all();
      },
      nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
  ASSERT_TRUE(opened);
  Core& core = **opened;
  auto numbered = [&](bool save) {
    std::unique_lock lock(core.Mu);
    {
      // made goes up before changed(), so the run started for this change can read it. The lock
      // order is Mu first, then held->mu; the callback takes only the second, so the two cannot
      // deadlock.
      std::lock_guard h(held->mu);
      held->made += 1;
    }
    core.state.Settings.WindowWidth += 1;
    core.changed(save);
  };
  auto wait = [&](auto done) {
    std::unique_lock lock(held->mu);
    return held->cv.wait_for(lock, 10s, [&] { return done(); });
  };
  numbered(false);
  // The burst must begin with the first run already inside. Otherwise that run might read part of
  // the burst and the count of runs would not be fixed.
  ASSERT_TRUE(wait([&] { return held->runs == 1; }));
  // A burst while the first run is busy leaves one run waiting, not one per change.
  constexpr int kBurst = 500;
  // Alternates changes with and without a save, as both must coalesce alike. The clock stands
  // still here.
  for (int i = 0; i < kBurst; ++i) numbered(i % 2 == 0);
  {
    std::lock_guard lock(held->mu);
    held->held = false;
    held->cv.notify_all();
  }
  // One change before the burst plus 500 in it: 501.
  const uint64_t last = kBurst + 1;
  // inside must be zero too, so that the counters are read after the run has ended.
  ASSERT_TRUE(wait([&] { return held->seen == last && held->inside == 0; })) << "the last change was not seen";
  std::lock_guard lock(held->mu);
  EXPECT_EQ(held->runs, 2);
  EXPECT_FALSE(held->running_twice) << "one run at a time here: the second waited for the first";
}

TEST_F(CoreTest, ChangesFromManyThreadsAllReachTheCallback) {
  // Each change of four threads must be followed by a run that reads it.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t made = 0, seen = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto opened = Core::Open(
      [seen] {
        std::lock_guard lock(seen->mu);
        seen->seen = std::max(seen->seen, seen->made);
        seen->cv.notify_all();
      },
      nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
  ASSERT_TRUE(opened);
  Core& core = **opened;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::unique_lock lock(core.Mu);
        {
          std::lock_guard s(seen->mu);
          // Raised under both locks and before changed(), so a run that follows this change reads
          // at least this number.
          seen->made += 1;
        }
        core.changed(false);
      }
    });
  }
  // Joined before taking seen->mu: the writers need that mutex, and holding it here would block
  // them forever. They also capture locals by reference, so they must end before the test does.
  for (auto& w : writers) w.join();
  std::unique_lock lock(seen->mu);
  // Runs may be far fewer than changes; what counts is that one of them reads the final 4 * 2000 =
  // 8000.
  EXPECT_TRUE(seen->cv.wait_for(lock, 10s, [&] { return seen->seen == uint64_t(kThreads) * kEach; }));
}

TEST_F(CoreTest, ChangeWithoutSaveRunsTheCallbackOnly) {
  auto core = open();
  ASSERT_TRUE(core);
  change(*core, false);
  EXPECT_TRUE(changes_->waitFor(1));
  // No timer is armed at all, so the missing file below is not just a save that is still to come.
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  advance(10s, *core);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(CoreTest, UpdateSettingsReachesTheFile) {
  auto core = open();
  ASSERT_TRUE(core);
  // Called without holding Mu, unlike changed(). The test never asks for a save itself, so the
  // write below comes from this call.
  core->UpdateSettings([](Settings& s) { s.Theme = "light"; });
  {
    std::shared_lock lock(core->Mu);
    EXPECT_EQ(core->Settings().Theme, "light");
  }
  advance(400ms, *core);
  EXPECT_NE(ReadFileText(path_).find("\"theme\":\"light\""), std::string::npos);
}

TEST_F(CoreTest, ShutdownWritesOnceAndThenNothingRuns) {
  auto core = open();
  ASSERT_TRUE(core);
  {
    // The data folder is empty, so the server and its host are put in by hand, under the same ID
    // in both places.
    std::unique_lock lock(core->Mu);
    Server s;
    s.ID = "srv1";
    s.Seed = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    core->state.Servers.push_back(s);
    core->hosts["srv1"] = std::make_shared<Host>();
  }
  int cancelled = 0;
  {
    std::unique_lock lock(core->Mu);
    auto [run, cancel] = Context::WithCancel(Context::Background(clock_));
    core->hosts["srv1"]->run = run;
    // Wraps the real cancel to count calls. The init capture keeps a copy that outlives this
    // block.
    core->hosts["srv1"]->cancel = [&cancelled, cancel = cancel] {
      cancelled += 1;
      cancel();
    };
  }
  change(*core, true);  // a save is pending when the core stops
  // Lets the one callback finish first, so the final count of 1 can show that nothing ran after
  // the stop.
  ASSERT_TRUE(changes_->waitFor(1));
  core->Shutdown();
  EXPECT_EQ(cancelled, 1) << "a host that never connected is only cancelled";
  {
    std::shared_lock lock(core->Mu);
    EXPECT_FALSE(core->hosts["srv1"]->cancel);
    EXPECT_FALSE(core->hosts["srv1"]->run);
  }
  // The clock has not moved since the request, so this file was written by Shutdown and not by the
  // timer.
  ASSERT_TRUE(std::filesystem::exists(path_));
  EXPECT_NE(ReadFileText(path_).find("\"id\":\"srv1\""), std::string::npos);
  // The seed is read back from the vault, where it is stored under the server's ID.
  EXPECT_EQ(readVault(path_)->Seeds.at("srv1"), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  std::filesystem::remove(path_);
  // Tries a stopped core by a new change, by passing time and by a direct flush; the file removed
  // above must stay away after all three.
  change(*core, true);
  advance(10s, *core);
  core->flush();
  EXPECT_FALSE(std::filesystem::exists(path_)) << "a stopped core writes nothing";
  EXPECT_EQ(changes_->seen(), 1) << "a stopped core starts no callback";
}

TEST_F(CoreTest, FailedSaveIsLoggedAndRetriedByTheNextChange) {
  auto core = open();
  ASSERT_TRUE(core);
  // A folder where the temporary file must go: the state file cannot be written.
  std::filesystem::create_directories(path_ + ".tmp");
  std::filesystem::create_directories(base_);
  ASSERT_TRUE(OpenLogFile(base_));
  change(*core, true);
  advance(400ms, *core);
  // Closed before reading, so the file holds everything logged so far.
  CloseLogFile();
  // As the log writes any text: a Windows path's backslashes come escaped.
  EXPECT_NE(ReadFileText(base_ + "/nolt-desktop.log").find(LogText("save state: open " + path_ + ".tmp")),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path_));
  {
    std::shared_lock lock(core->Mu);
    EXPECT_TRUE(core->Log.empty()) << "save errors go to the file only";
    EXPECT_TRUE(core->SaveError.starts_with("open " + path_ + ".tmp")) << "kept for the interface: " << core->SaveError;
  }
  // Removes the empty folder that blocked the write, so the next attempt can succeed.
  std::filesystem::remove(path_ + ".tmp");
  change(*core, true);
  advance(400ms, *core);
  EXPECT_TRUE(std::filesystem::exists(path_)) << "the next change that asks for a save tries again";
  std::shared_lock lock(core->Mu);
  EXPECT_EQ(core->SaveError, "") << "a save that succeeds clears it";
}

TEST_F(CoreTest, LogRingKeepsTheLast200Lines) {
  auto core = open();
  ASSERT_TRUE(core);
  // The base is 10:00:00 UTC; adding 3 h, 4 min and 5 s gives 13:04:05.
  clock_.Set(TimePoint(std::chrono::seconds(1714557600 + 3 * 3600 + 4 * 60 + 5)));  // 13:04:05 UTC
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(OpenLogFile(dir_));
  {
    std::unique_lock lock(core->Mu);
    for (int i = 1; i <= 201; ++i) core->logf("%s: строка %d", "srv", i);
    ASSERT_EQ(core->Log.size(), 200u);
    EXPECT_EQ(core->Log.front(), "13:04:05 srv: строка 2");
    EXPECT_EQ(core->Log.back(), "13:04:05 srv: строка 201");
  }
  CloseLogFile();
  // Every line reaches the file with the file's one stamp, "YYYY/MM/DD HH:MM:SS ".
  const std::string log = ReadFileText(dir_ + "/nolt-desktop.log");
  std::vector<std::string> lines;
  // Splits at newlines. A last piece without one would not be counted, so 201 lines also means
  // that each was ended.
  for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(log.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 201u) << log;
  for (int i : {1, 201}) {
    const std::string& line = lines[size_t(i - 1)];
    // The stamp takes 10 + 1 + 8 + 1 = 20 bytes. Sizes are in bytes on both sides, so Cyrillic
    // letters compare correctly. An exact size rules out a second stamp from the ring's text, and
    // it must be checked before substr(20), which throws on a shorter line.
    ASSERT_EQ(line.size(), 20 + std::string("srv: строка ").size() + std::to_string(i).size()) << line;
    EXPECT_EQ(line[4], '/') << line;
    EXPECT_EQ(line.substr(20), "srv: строка " + std::to_string(i)) << line;
  }
}

TEST_F(CoreTest, OpenCarriesUnreadMarksIntoTheReadRecord) {
  // The keys hold a zero byte between server and thread parts, so the length 7 is given; without
  // it the string would end after "srv1".
  const std::string known = std::string("srv1\0t1", 7), fresh = std::string("srv1\0t2", 7),
                    with_turns = std::string("srv1\0t3", 7), unmarked = std::string("srv1\0t4", 7);
  // Four cases: known already has a read record saying false, which must win; fresh has none and
  // gets true; with_turns has unread turn ids and gets no read record; unmarked is false and is
  // dropped from Unread.
  Json doc = {{"unreadMarks", {{known, true}, {fresh, true}, {with_turns, true}, {unmarked, false}}},
              {"readVersions", {{known, "00000001714557600000-x"}}},
              {"readUnread", {{known, false}}},
              {"unreadTurnIds", {{with_turns, {"turn-a"}}}},
              {"servers", {{{"id", "srv1"}}, {{"id", "srv2"}}}}};
  WriteFileText(path_, WriteJson(doc));
  auto core = open();
  ASSERT_TRUE(core);
  std::shared_lock lock(core->Mu);
  EXPECT_EQ(core->Unread, (std::map<std::string, bool>{{known, true}, {fresh, true}, {with_turns, true}}));
  std::map<std::string, bool> shared;
  for (const auto& [key, mark] : core->state.Marks) {
    // Only marks that carry the field are collected, so a missing record is told apart from one
    // that says false.
    if (mark.Has(ReadMark::kReadUnread)) shared[std::string(key.view())] = mark.ReadUnread();
  }
  EXPECT_EQ(shared, (std::map<std::string, bool>{{known, false}, {fresh, true}}));
  ASSERT_EQ(core->hosts.size(), 2u);
  EXPECT_EQ(core->hosts.at("srv1")->Status, HostDisconnected);
  EXPECT_FALSE(core->hosts.at("srv1")->client);
  EXPECT_TRUE(core->hosts.at("srv1")->wake->TrySend(1));
  EXPECT_FALSE(core->hosts.at("srv1")->wake->TrySend(1)) << "the wake queue holds one value";
}

TEST_F(CoreTest, OpenFailsOnADamagedStateFile) {
  WriteFileText(path_, "{");
  auto core = Core::Open(nullptr, nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
  ASSERT_FALSE(core);
  EXPECT_TRUE(core.error().Message().starts_with("файл состояния повреждён: "));
}

TEST_F(CoreTest, SnapshotHoldsTheLiveUnreadSetAndTheModelAsItWas) {
  auto core = open();
  ASSERT_TRUE(core);
  State snap;
  {
    std::unique_lock lock(core->Mu);
    core->Unread["a"] = true;
    core->Unread["b"] = false;
    core->state.Pinned = {"p"};
    // Taken with Mu held. The edits after it must not show in the copy: "q" and "c" come too late,
    // and "b" is false, so it yields no mark.
    snap = core->snapshotStateLocked();
    core->state.Pinned.push_back("q");
    core->Unread["c"] = true;
  }
  std::vector<std::string> marked;
  for (const auto& [key, mark] : snap.Marks) {
    if (mark.Has(ReadMark::kUnreadMark)) marked.emplace_back(key.view());
  }
  EXPECT_EQ(marked, std::vector<std::string>{"a"});
  EXPECT_EQ(snap.Pinned, std::vector<std::string>{"p"});
}

TEST(HostStatusText, EveryValue) {
  EXPECT_EQ(String(HostDisconnected), "Отключено");
  EXPECT_EQ(String(HostConnecting), "Подключение…");
  EXPECT_EQ(String(HostOnline), "В сети");
  EXPECT_EQ(String(HostReconnecting), "Переподключение");
  // Values outside the enum, above or below, fall back to the text for disconnected.
  EXPECT_EQ(String(static_cast<HostStatus>(7)), "Отключено");
  EXPECT_EQ(String(static_cast<HostStatus>(-1)), "Отключено");
}

}  // namespace
}  // namespace nolt::core

namespace nolt::core {
namespace {

// No seed, pairing token, pair secret or speech key is ever written in the
// clear: not to the state file, not to the log, not into the sealed vault.
TEST_F(CoreTest, SecretsNeverReachTheStateFileOrTheLog) {
  const std::string seed = "SEEDSEEDSEEDSEEDSEEDSEEDSEEDSEEDSEEDSEEDSEA";
  const std::string token = "TOKENTOKENTOKENTOKENTOKENTOKENTOKENTOKENTOA";
  const std::string secret = "PAIRSECRETPAIRSECRETPAIRSECRETPAIRSECRETPAA";
  const std::string speech = "AQVN-speech-service-key-0123456789";
  // Contains both the token and the pair secret, so searching for those two also catches an
  // invitation written in the clear.
  const std::string invite = "https://relay.example/pair#v=1&transport=tls13&serverId=0b6e4a52-37c4-4bb0-9e9a-"
                             "6d1f2c3b4a59&publicKey=PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPA&token=" +
                             token + "&pairSecret=" + secret;
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(OpenLogFile(dir_));
  // An older file with the secrets in the clear, and a speech key in the vault.
  Vault v;
  // Only the speech key starts out in the vault. The seed and the invitation must get there from
  // the plain state file through the save below.
  v.Yandex = speech;
  ASSERT_TRUE(writeVault(path_, v));
  Json doc = {{"servers", {{{"id", "srv1"}, {"name", "Сервер"}, {"seed", seed}, {"pendingInvitation", invite}}}}};
  WriteFileText(path_, WriteJson(doc));

  auto core = open();
  ASSERT_TRUE(core);
  {
    std::unique_lock lock(core->Mu);
    // In memory the secrets are whole; only what goes to disk is limited.
    EXPECT_EQ(core->state.Servers[0].Seed, seed);
    EXPECT_EQ(core->state.Servers[0].PendingInvitation, invite);
    core->logf("%s: подключено", core->state.Servers[0].Name.c_str());
    core->changed(true);
  }
  advance(400ms, *core);
  // Stopped before the log is closed, so lines logged during the stop are searched too.
  core->Shutdown();
  CloseLogFile();

  const std::string files[] = {path_, dir_ + "/nolt-desktop.log", dir_ + "/secrets.bin"};
  for (const std::string& file : files) {
    const std::string bytes = ReadFileText(file);
    // A search in an empty text finds nothing and would pass without proving anything.
    ASSERT_FALSE(bytes.empty()) << file;
    for (const std::string& s : {seed, token, secret, speech}) {
      EXPECT_EQ(bytes.find(s), std::string::npos) << file << " holds " << s;
    }
  }
  auto vault = readVault(path_);
  ASSERT_TRUE(vault);
  // The secrets must also survive: dropping them from the state file is right only if the vault
  // gives them back unchanged.
  EXPECT_EQ(vault->Seeds.at("srv1"), seed);
  EXPECT_EQ(vault->Invitations.at("srv1"), invite);
  EXPECT_EQ(vault->Yandex, speech);
}

}  // namespace
}  // namespace nolt::core

namespace nolt::core {
namespace {

TEST(CoreDeviceID, KnownServerUnknownServerAndDamagedSeed) {
  State st;
  Server good;
  good.ID = "srv1";
  good.Seed = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  Server damaged;
  damaged.ID = "srv2";
  damaged.Seed = "not a seed";
  st.Servers = {good, damaged};
  // Built straight from a State, with no data folder, clock or callbacks.
  auto core = Core::NewDetached(st);
  const std::string id = core->DeviceID("srv1");
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(core->DeviceID("srv1"), id) << "the same seed gives the same device";
  // A seed that cannot be used and a server that is not known both give an empty ID, so callers
  // cannot tell the two apart by the result.
  EXPECT_EQ(core->DeviceID("srv2"), "");
  EXPECT_EQ(core->DeviceID("unpaired"), "");
}

}  // namespace
}  // namespace nolt::core

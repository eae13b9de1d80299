// Reading and writing the state document of a user who has read n
// dialogues (read time, arrival time, read version and three turn
// identifiers each, about 300 bytes a dialogue): loadState from the file,
// EncodeState of the document, and the file's size. Prints the mean and 99th
// percentile of the wall time, and the mean processor time of the process.
// Then the heap a dialogue keeps: in the loaded document, and as a record of
// the dialogue list (the object a listing gives, in the core's store), with
// the members the program reads and with the further ones an agent sends.
// Last, the document loaded on a thread of its own, as the program loads it
// at start: its live heap and the anonymous memory it keeps once the freed
// pages are given back, the difference being the room left between blocks.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/core_state.h"
#include "core/core_keys.h"
#include "core/thread_store.h"

namespace {

using namespace nolt;
using namespace nolt::core;
using Clock = std::chrono::steady_clock;

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

struct Figures {
  double mean_ms = 0;
  double p99_ms = 0;
  double cpu_ms = 0;
  size_t runs = 0;
};

// Runs f at least 5 times and for about 2 s.
Figures Measure(const std::function<void()>& f) {
  std::vector<double> ms;
  double cpu = 0;
  const auto start = Clock::now();
  while (ms.size() < 5 || (Clock::now() - start < std::chrono::seconds(2) && ms.size() < 500)) {
    const double c0 = CpuMs(), t0 = WallMs();
    f();
    ms.push_back(WallMs() - t0);
    cpu += CpuMs() - c0;
  }
  Figures out;
  out.runs = ms.size();
  out.cpu_ms = cpu / double(ms.size());
  for (double v : ms) out.mean_ms += v;
  out.mean_ms /= double(ms.size());
  std::sort(ms.begin(), ms.end());
  out.p99_ms = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
  return out;
}

State MarkedDocument(int n) {
  State s;
  Server server;
  server.ID = "a1b2c3d4e5f60718";
  server.Name = "Стенд";
  s.Servers.push_back(server);
  const int64_t now = 1'766'000'000;
  for (int i = 0; i < n; ++i) {
    const std::string id = "demo-" + std::to_string(i), key = ThreadKey(server.ID, id);
    const int64_t at = now - int64_t(i) * 4000;
    ReadMark& mark = s.Marks.Edit(key);
    mark.SetReadAt(at);
    s.IncomingMessageTimes[key] = at;
    mark.SetVersion(std::to_string(at) + ":" + id);
    mark.SetReadTurns(TextList{id + "-turn-1", id + "-turn-2", id + "-turn-3"});
  }
  return s;
}

// Bytes of the heap in use: the main arena (the bench allocates on this
// thread only) and the blocks large enough to be mapped apart.
double HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd);
}

// Resident anonymous memory of the process (bytes).
double AnonBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) * 1024;
  }
  return 0;
}

// n dialogues as a listing gives them, stored as the refresh stores them;
// full: with the further members an agent sends beside those the program reads.
void FillThreads(ThreadStore& store, int n, bool full) {
  const std::string server = "a1b2c3d4e5f60718";
  const int64_t now = 1'766'000'000;
  for (int i = 0; i < n; ++i) {
    const std::string id = "019b6c1e-" + std::to_string(1000000 + i) + "-7c3a-9f1e-4b2d8a6c";
    Thread t;
    t.ServerID = server;
    t.Data = Json{{"id", id},
                  {"name", "Починить сборку релиза (" + std::to_string(i / 30 + 1) + ")"},
                  {"cwd", "/home/dev/shop-backend"},
                  {"preview", "Посмотри, почему падает сборка на CI"},
                  {"updatedAt", now - int64_t(i) * 4000},
                  {"createdAt", now - int64_t(i) * 4000 - 3600},
                  {"status", {{"type", "idle"}}}};
    if (full) {
      Json more = {{"path", "/home/dev/.codex/sessions/2026/12/29/rollout-2026-12-29T02-41-07-" + id + ".jsonl"},
                   {"modelProvider", "openai"},
                   {"cliVersion", "0.77.0"},
                   {"source", "vscode"},
                   {"gitInfo", {{"sha", "9f1e4b2d8a6c7c3a019b6c1e1000000000000000"}, {"branch", "main"},
                                {"originUrl", "git@example.org:dev/shop-backend.git"}}},
                   {"turns", Json::array()}};
      t.Data.Edit([&](Json& d) {
        for (auto& [name, value] : more.items()) d[name] = value;
      });
    }
    store[ThreadKey(server, id)] = std::move(t);
  }
  store.Settle();
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nolt-bench-state-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = StatePath(dir.string());
  for (const int n : {0, 2'000, 20'000}) {
    const State doc = MarkedDocument(n);
    if (auto st = saveState(path, doc); !st) {
      std::fprintf(stderr, "save: %s\n", st.error().Message().c_str());
      return 1;
    }
    bool ok = true;
    const Figures load = Measure([&] {
      auto loaded = loadState(path);
      ok = ok && loaded && loaded->Marks.Count(ReadMark::kReadAt) == size_t(n);
    });
    const Figures encode = Measure([&] { ok = ok && !EncodeState(doc).empty(); });
    std::printf("%6d dialogues  %8.1f KiB  load mean %7.2f ms p99 %7.2f ms (cpu %7.2f ms)  encode mean %7.2f ms p99 %7.2f ms  (%zu/%zu runs)%s\n",
                n, double(fs::file_size(path)) / 1024, load.mean_ms, load.p99_ms, load.cpu_ms, encode.mean_ms,
                encode.p99_ms, load.runs, encode.runs, ok ? "" : "  FAILED");
    std::fflush(stdout);
  }
  {
    constexpr int kDialogues = 20'000;
    malloc_trim(0);
    double before = HeapBytes();
    auto loaded = loadState(path);
    const double doc = (HeapBytes() - before) / kDialogues;
    double listed[2] = {};
    for (const bool full : {false, true}) {
      before = HeapBytes();
      ThreadStore store;
      FillThreads(store, kDialogues, full);
      listed[full] = (HeapBytes() - before) / kDialogues;
    }
    std::printf("heap per dialogue at %d: document %.0f B, listed record %.0f B, with an agent's further members %.0f B (sizeof Thread %zu B)\n",
                kDialogues, doc, listed[0], listed[1], sizeof(Thread));
    if (!loaded) return 1;
  }
  {
    // A new thread's allocations go to an arena of their own.
    constexpr int kDialogues = 20'000;
    malloc_trim(0);
    const double heap0 = HeapBytes(), anon0 = AnonBytes();
    double heap = 0, anon = 0;
    std::optional<Result<State>> loaded;
    std::thread([&] {
      loaded.emplace(loadState(path));
      malloc_trim(0);
      heap = HeapBytes() - heap0;
      anon = AnonBytes() - anon0;
    }).join();
    std::printf("loaded on a thread of its own at %d: live heap %.0f B, resident anonymous %.0f B per dialogue\n",
                kDialogues, heap / kDialogues, anon / kDialogues);
    if (!*loaded) return 1;
  }
  fs::remove_all(dir);
  return 0;
}

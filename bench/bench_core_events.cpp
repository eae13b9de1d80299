// Live model throughput: server notifications through handleEvent into a
// dialogue of 10,000 items, with the change callback wired as the program
// wires it (a wake of the window and the tray menu's snapshot under the read
// lock). Prints events per second and the cost of one event for the common
// shapes: answer deltas, command output deltas and item completions, with the
// items in one turn or spread over 100 turns, with and without the callback;
// a run ends when the callback has seen the last change. Then the mean and
// 99th percentile of one handleEvent in one turn of 1,000, 10,000 and 50,000
// items, for a known item and for new ones (the turn grows), in wall and
// in processor time, and apart the first event (the turns' side index comes
// made with them, as a history load hands it in, so it costs no more than the
// rest). "latency" as the argument runs only these, "latency N" only the turn
// of N items, "latency N TEXT" only the rows whose name holds TEXT; each row
// also gives how often the thread waited (a lock, a wake), the allocations
// one event made and its page faults. "large [RUNS]" runs only the large
// agent data cases: how long a reader of the model waited for the lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "base/json/json.h"
#include "core/core.h"
#include "core/live/live_threads.h"
#include "core/live/live_turns.h"
#include "core/tray/tray_model.h"
#include "platform/tray.h"
#include "remote/rpc/rpc_client.h"
#include "remote/rpc/rpc_message.h"

// The allocations of each thread are counted: the cost of an event is
// mostly the heap's.
namespace {
thread_local uint64_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  t_allocations += 1;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler takes free() after new for a mismatch.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace nolt::core {

// Reaches the dispatch as the connection task does.
class LiveTestPeer {
 public:
  static bool Event(Core& core, const std::string& id, int64_t generation, const std::shared_ptr<rpc::Client>& c,
                    const rpc::Message& m) {
    return core.handleEvent(id, generation, c, m);
  }
};

}  // namespace nolt::core

namespace {

using namespace nolt;
using namespace nolt::core;
using Clock = std::chrono::steady_clock;

// A transport that never delivers anything; the client only has to exist.
class IdleTransport : public rpc::Transport {
 public:
  Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return Ok();
  }
  Result<std::string> Read() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return Fail(Error::Transport("closed"));
  }
  Status Write(std::string_view) override { return Ok(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

constexpr int kItems = 10'000;

// What the program's change callback does: the window's wake (its lock, then
// one wake event until the frame takes it) and the tray menu's refresh (a
// snapshot of the tray model under the read lock, compared by signature).
struct Wiring {
  Core* core = nullptr;
  std::mutex windowMu;
  std::atomic<bool> wakePending{false};
  std::mutex trayMu;
  TrayActivityMap activity;
  std::string lastSignature;
  std::atomic<uint64_t> seen{0};  // the highest revision a finished callback read
  std::atomic<uint64_t> calls{0};
  std::atomic<int> inside{0};  // callbacks running now
  // Set before the core goes: the change runner is the pool's and may still
  // run the callback once after Drain (a change that came during its last
  // run owes one more).
  std::atomic<bool> gone{false};

  void OnChange() {
    inside.fetch_add(1);
    if (gone.load()) {
      inside.fetch_sub(1);
      return;
    }
    const uint64_t rev = core->Rev.load();
    { std::lock_guard lock(windowMu); }
    (void)wakePending.exchange(true);
    {
      std::lock_guard lock(trayMu);
      tray::Snapshot snap;
      {
        std::shared_lock read(core->Mu);
        snap = TraySnapshot(TrayModelLocked(*core), activity);
      }
      std::string sig = tray::Signature(snap);
      if (sig != lastSignature) lastSignature = std::move(sig);
    }
    calls.fetch_add(1);
    uint64_t prev = seen.load();
    while (prev < rev && !seen.compare_exchange_weak(prev, rev)) {
    }
    inside.fetch_sub(1);
  }
};

struct Bench {
  std::shared_ptr<Wiring> wiring;
  std::unique_ptr<Core> core;
  std::shared_ptr<rpc::Client> client;

  explicit Bench(int turns, int total = kItems, bool wired = true) {
    State st;
    Server s;
    s.ID = "s";
    s.Name = "bench";
    st.Servers.push_back(s);
    if (wired) {
      wiring = std::make_shared<Wiring>();
      core = Core::NewDetached(std::move(st), [w = wiring] { w->OnChange(); });
      wiring->core = core.get();
    } else {
      core = Core::NewDetached(std::move(st));
    }
    client = rpc::Client::New(std::make_shared<IdleTransport>());
    std::unique_lock lock(core->Mu);
    Host& host = *core->hosts.at("s");
    host.Status = HostOnline;
    host.Generation = 1;
    host.client = client;
    Thread t;
    t.ServerID = "s";
    t.Data = Json{{"id", "t"}, {"name", "bench"}};
    core->Threads[ThreadKey("s", "t")] = t;
    History& h = core->Histories[ThreadKey("s", "t")];
    const int per_turn = total / turns;
    for (int i = 0; i < turns; ++i) {
      Json items = Json::array();
      for (int j = 0; j < per_turn; ++j) {
        items.push_back(Json{{"id", "i" + std::to_string(i) + "-" + std::to_string(j)},
                             {"type", j % 2 ? "agentMessage" : "commandExecution"},
                             {"text", "a line of an earlier answer"}});
      }
      h.Turns.push_back(Json{{"id", "u" + std::to_string(i)}, {"status", "completed"}, {"items", std::move(items)}});
    }
    h.Turns.back()["status"] = "inProgress";
    h.Loaded = true;
    adoptTurnIndex(h, indexTurns(h.Turns));  // as a history load hands it in
  }
  ~Bench() {
    Drain();
    core->Shutdown();
    if (wiring) {
      wiring->gone = true;
      while (wiring->inside.load() != 0) std::this_thread::yield();
    }
    client->Close();
  }

  // Waits until a callback has read the last change and none runs.
  void Drain() {
    if (!wiring) return;
    const uint64_t last = core->Rev.load();
    while (wiring->seen.load() < last || wiring->inside.load() != 0) std::this_thread::yield();
  }

  // Sends n events built beforehand by make(i); returns seconds.
  template <class F>
  double Run(int n, F make) {
    std::vector<rpc::Message> messages(n);
    for (int i = 0; i < n; ++i) make(i, messages[i]);
    const auto start = Clock::now();
    for (const rpc::Message& m : messages) LiveTestPeer::Event(*core, "s", 1, client, m);
    Drain();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

void Report(const char* name, int n, double seconds) {
  std::printf("%-52s %9.0f events/s  %8.2f us/event\n", name, n / seconds, seconds * 1e6 / n);
}

void Case(const char* name, int turns, int n, const char* method, bool new_item, bool wired = true) {
  Bench b(turns, kItems, wired);
  const std::string last_turn = "u" + std::to_string(turns - 1);
  const std::string method_s = method;
  const double s = b.Run(n, [&](int i, rpc::Message& m) {
    m.Method = method_s;
    Json p;
    if (method_s == "item/completed") {
      const std::string id = new_item ? "n" + std::to_string(i) : "i" + std::to_string(turns - 1) + "-1";
      p = Json{{"threadId", "t"}, {"turnId", last_turn},
               {"item", {{"id", id}, {"type", "agentMessage"}, {"text", "done"}}}};
    } else {
      p = Json{{"threadId", "t"}, {"turnId", last_turn}, {"itemId", "live"}, {"delta", "token "}};
    }
    m.Params = RawJson::Of(p);
  });
  Report(name, n, s);
  if (b.wiring) std::printf("%-52s %9llu callbacks\n", "", static_cast<unsigned long long>(b.wiring->calls.load()));
}

// Events per second for the common shapes.
void Throughput() {
  std::printf("dialogue of %d items\n", kItems);
  Case("agentMessage delta, 1 turn, no callback", 1, 200'000, "item/agentMessage/delta", false, false);
  Case("agentMessage delta, 1 turn of 10,000 items", 1, 200'000, "item/agentMessage/delta", false);
  Case("agentMessage delta, 100 turns of 100 items", 100, 200'000, "item/agentMessage/delta", false);
  Case("outputDelta, 100 turns of 100 items", 100, 200'000, "item/commandExecution/outputDelta", false);
  Case("item/completed of a known item, 1 turn of 10,000", 1, 20'000, "item/completed", false);
  Case("item/completed of a known item, 100 turns of 100", 100, 100'000, "item/completed", false);
  Case("item/completed of a new item, 100 turns of 100", 100, 20'000, "item/completed", true);
}

// Processor time of the calling thread (us).
double threadMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Times the calling thread gave up the processor to wait (a lock, a wake).
long threadWaits() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

// Page faults of the calling thread that needed no disk (fresh heap pages).
long threadFaults() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt;
}

// Mean and 99th percentile of one handleEvent, one turn of `items` items.
void Latency(int items, const char* what, int n, bool new_item, bool delta) {
  Bench b(1, items);
  std::vector<rpc::Message> messages(n);
  for (int i = 0; i < n; ++i) {
    rpc::Message& m = messages[i];
    const std::string id = new_item ? "n" + std::to_string(i) : "i0-" + std::to_string((i * 7919) % items);
    Json p;
    if (delta) {
      m.Method = "item/agentMessage/delta";
      p = Json{{"threadId", "t"}, {"turnId", "u0"}, {"itemId", id}, {"delta", "token "}};
    } else {
      m.Method = "item/completed";
      p = Json{{"threadId", "t"}, {"turnId", "u0"}, {"item", {{"id", id}, {"type", "agentMessage"}, {"text", "done"}}}};
    }
    m.Params = RawJson::Of(p);
  }
  // Wall time, and the thread's own processor time: on a loaded machine the
  // wall time's tail is mostly the waits for a processor.
  std::vector<double> us(n), cpu(n);
  const long waits0 = threadWaits();
  const long faults0 = threadFaults();
  const uint64_t allocations0 = t_allocations;
  for (int i = 0; i < n; ++i) {
    const double c0 = threadMicros();
    const auto start = Clock::now();
    LiveTestPeer::Event(*b.core, "s", 1, b.client, messages[i]);
    us[i] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    cpu[i] = threadMicros() - c0;
  }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / double(v.size());
  };
  const double waits = double(threadWaits() - waits0) / n;
  const double allocations = double(t_allocations - allocations0) / n;
  const double faults = double(threadFaults() - faults0) / n;
  const double wall_mean = mean(us), cpu_mean = mean(cpu);
  const double first_cpu = cpu[0];
  std::sort(us.begin(), us.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf(
      "%6d items, %-34s mean %9.2f us  p99 %9.2f us  (processor: mean %6.2f us  p99 %6.2f us; first %8.0f us; "
      "waits %.3f/event; %.1f allocations/event; page faults %.3f/event)\n",
      items, what, wall_mean, us[n * 99 / 100], cpu_mean, cpu[n * 99 / 100], first_cpu, waits, allocations, faults);
}

// Large agent data: the longest a reader (the window's frame takes the read
// lock) waited for the lock while the events of one case ran, over several
// runs (median and worst), with the events' own wall time. The parse runs
// before the write lock is taken, so what a reader waits for is the handling.
void ReaderWait(const char* name, int runs, const std::function<std::vector<rpc::Message>()>& make) {
  std::vector<double> waits, walls;
  for (int run = 0; run < runs; ++run) {
    const std::vector<rpc::Message> messages = make();
    Bench b(1, 1'000);
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread reader([&] {
      while (!done.load()) {
        const auto t0 = Clock::now();
        { std::shared_lock read(b.core->Mu); }
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto start = Clock::now();
    for (const rpc::Message& m : messages) LiveTestPeer::Event(*b.core, "s", 1, b.client, m);
    b.Drain();
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    done = true;
    reader.join();
    waits.push_back(longest);
  }
  std::sort(waits.begin(), waits.end());
  std::sort(walls.begin(), walls.end());
  std::printf("%-40s reader waited: median %7.2f ms  worst %7.2f ms   events took: median %8.1f ms\n", name,
              waits[waits.size() / 2], waits.back(), walls[walls.size() / 2]);
}

rpc::Message Notification(const char* method, const Json& params) {
  rpc::Message m;
  m.Method = method;
  m.Params = RawJson::Of(params);
  return m;
}

void LargeData(int runs) {
  std::printf("large agent data into a turn of 1,000 items, %d runs\n", runs);
  ReaderWait("a 15 MB error", runs, [] {
    return std::vector{Notification("error", {{"threadId", "t"}, {"turnId", "u0"}, {"willRetry", false},
                                              {"error", {{"message", std::string(15 << 20, 'e')}}}})};
  });
  ReaderWait("a 15 MB error that will be retried", runs, [] {
    return std::vector{Notification("error", {{"threadId", "t"}, {"turnId", "u0"}, {"willRetry", true},
                                              {"error", {{"message", std::string(15 << 20, 'e')}}}})};
  });
  ReaderWait("a 15 MB retried error, then progress", runs, [] {
    return std::vector{Notification("error", {{"threadId", "t"}, {"turnId", "u0"}, {"willRetry", true},
                                              {"error", {{"message", std::string(15 << 20, 'e')}}}}),
                       Notification("item/agentMessage/delta",
                                    {{"threadId", "t"}, {"turnId", "u0"}, {"itemId", "m"}, {"delta", "d"}})};
  });
  ReaderWait("a 15 MB dialogue name", runs, [] {
    return std::vector{Notification("thread/name/updated", {{"threadId", "t"}, {"threadName", std::string(15 << 20, 'n')}})};
  });
  ReaderWait("a dialogue started with a 15 MB preview", runs, [] {
    return std::vector{Notification(
        "thread/started", {{"thread", {{"id", "t2"}, {"name", "n"}, {"preview", std::string(15 << 20, 'p')}}}})};
  });
  ReaderWait("a 15 MB turn diff", runs, [] {
    return std::vector{
        Notification("turn/diff/updated", {{"threadId", "t"}, {"turnId", "u0"}, {"diff", std::string(15 << 20, 'f')}})};
  });
  ReaderWait("a dialogue status with 15 MB in it", runs, [] {
    return std::vector{Notification("thread/status/changed",
                                    {{"threadId", "t"},
                                     {"status", {{"type", "active"}, {"activeFlags", {std::string(15 << 20, 's')}}}}})};
  });
  ReaderWait("a message of a 10,000-row table", runs, [] {
    std::string table = "| a | b | c | d |\n|---|---|---|---|";
    for (int r = 0; r < 10'000; ++r) {
      table += "\n|";
      for (int c = 0; c < 4; ++c) table += " " + std::to_string(r * 4 + c) + " |";
    }
    return std::vector{Notification("item/completed",
                                    {{"threadId", "t"}, {"turnId", "u0"},
                                     {"item", {{"id", "table"}, {"type", "agentMessage"}, {"text", table}}}})};
  });
  ReaderWait("100k deltas of 100 B", runs, [] {
    std::vector<rpc::Message> out;
    const std::string delta = std::string(99, 'd') + " ";
    for (int i = 0; i < 100'000; ++i) {
      out.push_back(Notification("item/agentMessage/delta",
                                 {{"threadId", "t"}, {"turnId", "u0"}, {"itemId", "m"}, {"delta", delta}}));
    }
    return out;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "latency": only the cost of one handleEvent (for a profiler's run).
  const bool only_latency = argc > 1 && std::string_view(argv[1]) == "latency";
  // "large": only the reader's waits during large agent data.
  if (argc > 1 && std::string_view(argv[1]) == "large") {
    LargeData(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7);
    return 0;
  }
  if (!only_latency) Throughput();
  std::printf("one handleEvent, one turn\n");
  // "latency N": only the turn of N items.
  const int only_items = only_latency && argc > 2 ? std::atoi(argv[2]) : 0;
  // "latency N TEXT": only the rows whose name holds TEXT.
  const std::string_view only_row = only_latency && argc > 3 ? std::string_view(argv[3]) : std::string_view();
  struct Row {
    const char* what;
    bool new_item, delta;
  };
  constexpr Row kRows[] = {{"item/completed of a known item", false, false},
                           {"item/completed of a new item", true, false},
                           {"delta of a new item", true, true}};
  for (int items : {1'000, 10'000, 50'000}) {
    if (only_items != 0 && items != only_items) continue;
    const int n = items >= 50'000 ? 2'000 : 5'000;
    for (const Row& row : kRows) {
      if (std::string_view(row.what).find(only_row) == std::string_view::npos) continue;
      Latency(items, row.what, n, row.new_item, row.delta);
    }
  }
  return 0;
}

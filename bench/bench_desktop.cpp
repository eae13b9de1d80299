// The real program under an X display, beside an empty SDL2 + ImGui window:
// start to first frame, PSS and threads at rest (no server; one server of
// 200 dialogues; three such servers), and frames/s with CPU while an answer
// streams at 50 deltas/s into the open dialogue. Frames are read from the
// times of the frames shown (swapped, or shown in part) and begun that the
// preloaded probe notes (bench_frame_probe.c); CPU and memory from /proc. The
// hostile cases send agent data at the sizes a frame allows into the open
// dialogue, each to a fresh start, and print the longest frame (the event
// loop's longest busy stretch), the longest gap between two frames drawn,
// the peak memory, how long "quit-for-update" takes to end it and how many
// busy stretches took over 16 ms (with --detail, when and how long each).
// The open dialogue is the long one, known opened by the calls the program
// makes for it; a figure that cannot be measured (the dialogue not opened,
// the deltas not drawn) is told as such, with why.
//
//   nolt_bench_desktop [--runs N] [--only start|startn|memory|stream|hostile] [--case TEXT] [--count N] [--nolt PATH] [--before PATH] [--detail] [--keep]
//
// --count N starts with no server and with N dialogues only (default: 0,
// 200, 2,000 and 20,000).
// --before names an earlier build of the program that the start with n
// dialogues runs too, each of its starts just before the program's own.
//
// Needs DISPLAY (an Xvfb of its own: the pointer is moved) and xdotool;
// ImageMagick's import reads the window to see the streamed text drawn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/core.h"
#include "core/core_log.h"
#include "peer/peer_demo.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "peer/peer_tunnel.h"
#include "platform/clipboard.h"
#include "platform/single_instance.h"
#include "remote/cloud/cloud_encoding.h"

extern char** environ;

namespace nolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// What cmd writes to its standard output, byte for byte.
std::string output(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
  }
  return out;
}

std::string sh(const std::string& cmd) {
  std::string out = output(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds patience = 30s) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

struct Stats {
  double mean = 0, median = 0, p99 = 0, min = 0, max = 0;
  size_t n = 0;
};

Stats statsOf(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
  s.median = v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.p99 = v[std::min(v.size() - 1, size_t(std::ceil(0.99 * double(v.size()))) - 1)];
  s.min = v.front();
  s.max = v.back();
  return s;
}

// The times of the frames shown that the probe notes in its file.
class Probe {
 public:
  explicit Probe(fs::path path) : path_(std::move(path)) {
    fs::remove(path_);
  }
  ~Probe() {
    if (map_ != nullptr) munmap(map_, bytes_);
  }
  const fs::path& path() const { return path_; }
  // Whether the last frame swapped was drawn from what the program held after t.
  bool drawnAfter(uint64_t t) {
    const uint64_t n = std::min<uint64_t>(count(), kSwapSlots);
    if (n == 0) return false;
    const uint64_t at = this->at(n - 1), began = stretchBegan(at);
    return (began != 0 ? began : at) > t;
  }
  // Whether no frame has been swapped for d (false before the first).
  bool quietFor(std::chrono::nanoseconds d) {
    const uint64_t n = std::min<uint64_t>(count(), kSwapSlots);
    return n > 0 && nowNs() - at(n - 1) >= uint64_t(d.count());
  }
  // Whether `need` frames drawn after t came each within `pace` of the one before.
  bool pacedAfter(uint64_t t, int need, std::chrono::nanoseconds pace) {
    const uint64_t n = std::min<uint64_t>(count(), kSwapSlots);
    int run = 0;
    uint64_t prev = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t at = this->at(i);
      if (at <= t) continue;
      const uint64_t began = stretchBegan(at);
      if ((began != 0 ? began : at) <= t) continue;
      run = prev != 0 && at - prev < uint64_t(pace.count()) ? run + 1 : 1;
      prev = at;
      if (run >= need) return true;
    }
    return false;
  }
  uint64_t count() {
    if (!open()) return 0;
    return __atomic_load_n(&map_[0], __ATOMIC_ACQUIRE);
  }
  uint64_t at(uint64_t i) {
    if (!open()) return 0;
    return __atomic_load_n(&map_[1 + i], __ATOMIC_ACQUIRE);
  }
  // The busy stretches of the event loop within [t0, t1] (each ended in it,
  // counted from t0 at most, or still running): the longest (ms), when it
  // ended (s after t0), and how many took over 35 ms.
  struct Busy {
    double longest = -1, at = 0;
    int over35 = 0;
  };
  Busy busyStretches(uint64_t t0, uint64_t t1) {
    Busy b;
    if (!open() || bytes_ < sizeof(uint64_t) * (kSwapSlots + 3 + 2 * kBusySlots)) return b;
    const uint64_t* busy = map_ + 1 + kSwapSlots;
    uint64_t longest = 0, at = t0;
    const uint64_t n = std::min(__atomic_load_n(&busy[1], __ATOMIC_ACQUIRE), kBusySlots);
    const auto note = [&](uint64_t len, uint64_t end) {
      if (len > 35'000'000) ++b.over35;
      if (len > longest) {
        longest = len;
        at = end;
      }
    };
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t end = __atomic_load_n(&busy[2 + 2 * i], __ATOMIC_ACQUIRE);
      const uint64_t len = __atomic_load_n(&busy[3 + 2 * i], __ATOMIC_ACQUIRE);
      if (end < t0 || end > t1) continue;
      note(std::min(len, end - t0), end);
    }
    if (const uint64_t since = __atomic_load_n(&busy[0], __ATOMIC_ACQUIRE); since != 0 && since < t1) {
      note(t1 - std::max(since, t0), t1);
    }
    b.longest = double(longest) / 1e6;
    b.at = double(at - t0) / 1e9;
    return b;
  }
  // The busy stretches that ended in [t0, t1] and took at least min_ms:
  // (end less t0, length) in ms, in order.
  std::vector<std::pair<double, double>> slowStretches(uint64_t t0, uint64_t t1, double min_ms) {
    std::vector<std::pair<double, double>> out;
    if (!open() || bytes_ < sizeof(uint64_t) * (kSwapSlots + 3 + 2 * kBusySlots)) return out;
    const uint64_t* busy = map_ + 1 + kSwapSlots;
    const uint64_t n = std::min(__atomic_load_n(&busy[1], __ATOMIC_ACQUIRE), kBusySlots);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t end = __atomic_load_n(&busy[2 + 2 * i], __ATOMIC_ACQUIRE);
      const double len = double(__atomic_load_n(&busy[3 + 2 * i], __ATOMIC_ACQUIRE)) / 1e6;
      if (end >= t0 && end <= t1 && len >= min_ms) out.emplace_back(double(end - t0) / 1e6, len);
    }
    return out;
  }
  // When the event loop's busy stretch that holds time t began (0 when t
  // falls in no stretch): a frame swapped at t was drawn from what the
  // program held then or later.
  uint64_t stretchBegan(uint64_t t) {
    if (!open() || bytes_ < sizeof(uint64_t) * (kSwapSlots + 3 + 2 * kBusySlots)) return 0;
    const uint64_t* busy = map_ + 1 + kSwapSlots;
    const uint64_t n = std::min(__atomic_load_n(&busy[1], __ATOMIC_ACQUIRE), kBusySlots);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t end = __atomic_load_n(&busy[2 + 2 * i], __ATOMIC_ACQUIRE);
      const uint64_t len = __atomic_load_n(&busy[3 + 2 * i], __ATOMIC_ACQUIRE);
      if (end >= t && end - len <= t) return end - len;
    }
    const uint64_t since = __atomic_load_n(&busy[0], __ATOMIC_ACQUIRE);
    return since != 0 && since <= t ? since : 0;
  }
  // When the first frame begun after t0 and done after t1 was done (0 while
  // there is none yet): its swap, or, for a frame that changed nothing on
  // screen and so showed nothing, the end of its stretch of the event loop.
  uint64_t frameDoneAfter(uint64_t t0, uint64_t t1) {
    if (!open() || bytes_ < sizeof(uint64_t) * (kSwapSlots + 3 + 2 * kBusySlots + 1 + kFrameSlots)) return 0;
    const uint64_t* busy = map_ + 1 + kSwapSlots;
    const uint64_t* frames = busy + 2 + 2 * kBusySlots;
    const uint64_t stretches = std::min(__atomic_load_n(&busy[1], __ATOMIC_ACQUIRE), kBusySlots);
    const uint64_t made = std::min(__atomic_load_n(&frames[0], __ATOMIC_ACQUIRE), kFrameSlots);
    const uint64_t swaps = std::min<uint64_t>(count(), kSwapSlots);
    for (uint64_t i = 0; i < made; ++i) {
      const uint64_t began = __atomic_load_n(&frames[1 + i], __ATOMIC_ACQUIRE);
      if (began <= t0) continue;
      uint64_t end = 0;
      for (uint64_t k = 0; k < stretches && end == 0; ++k) {
        const uint64_t e = __atomic_load_n(&busy[2 + 2 * k], __ATOMIC_ACQUIRE);
        const uint64_t len = __atomic_load_n(&busy[3 + 2 * k], __ATOMIC_ACQUIRE);
        if (e >= began && e - len <= began) end = e;
      }
      if (end == 0) {
        const uint64_t since = __atomic_load_n(&busy[0], __ATOMIC_ACQUIRE);
        if (since != 0 && since <= began) return 0;  // the frame's stretch is still running
        continue;  // made before the event loop's first wait: the window's making, no frame
      }
      if (i + 1 < made) end = std::min(end, __atomic_load_n(&frames[2 + i], __ATOMIC_ACQUIRE));
      uint64_t done = end;
      for (uint64_t k = 0; k < swaps; ++k) {
        if (const uint64_t at = this->at(k); at >= began && at <= end) {
          done = at;
          break;
        }
      }
      if (done > t1) return done;
    }
    return 0;
  }

 private:
  bool open() {
    if (map_ != nullptr) return true;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size < 8) {
      ::close(fd);
      return false;
    }
    bytes_ = size_t(st.st_size);
    void* m = mmap(nullptr, bytes_, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) return false;
    map_ = static_cast<uint64_t*>(m);
    return true;
  }
  static constexpr uint64_t kSwapSlots = 1 << 17, kBusySlots = 1 << 17, kFrameSlots = 1 << 17;
  fs::path path_;
  uint64_t* map_ = nullptr;
  size_t bytes_ = 0;
};

struct Proc {
  pid_t pid = -1;
  uint64_t spawned_ns = 0;
};

// CPU time of all threads of pid (s).
double cpuSeconds(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string s((std::istreambuf_iterator<char>(in)), {});
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string f;
  std::vector<std::string> fields;
  while (rest >> f) fields.push_back(f);
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  if (fields.size() < 13) return 0;
  return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

std::map<std::string, double> rollup(pid_t pid) {
  std::map<std::string, double> kib;
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(" kB") == std::string::npos) continue;
    kib[line.substr(0, colon)] = std::stod(line.substr(colon + 1));
  }
  return kib;
}

int threadsOf(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); it != fs::directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

// The largest mappings by PSS, grouped by name ([heap], a file, anonymous).
void printMappings(pid_t pid, int top) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/smaps"));
  std::map<std::string, std::pair<double, int>> by;
  std::string line, name;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream l(line);
      std::string range, perms, off, dev, inode;
      l >> range >> perms >> off >> dev >> inode;
      std::getline(l, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "[anon " + perms + "]";
      by[name].second++;
    } else if (line.rfind("Pss:", 0) == 0) {
      by[name].first += std::stod(line.substr(4));
    }
  }
  std::vector<std::pair<double, std::string>> v;
  for (const auto& [n, p] : by) v.emplace_back(p.first, n + " (" + std::to_string(p.second) + " maps)");
  std::sort(v.rbegin(), v.rend());
  for (int i = 0; i < top && i < int(v.size()); ++i) std::printf("      %8.1f KiB  %s\n", v[i].first, v[i].second.c_str());
}

// How long a hostile case is watched after its data went out.
constexpr std::chrono::seconds kHostileSpan{10};

class Bench {
 public:
  Bench(fs::path root, fs::path nolt, fs::path reference, fs::path probe_lib)
      : root_(std::move(root)), nolt_(std::move(nolt)), reference_(std::move(reference)), probe_lib_(std::move(probe_lib)) {
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~Bench() {
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }

  Proc start(const fs::path& exe, const fs::path& data, Probe& probe, const std::vector<std::string>& args = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv = *e;
      const size_t eq = kv.find('=');
      if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env["NOLT_DESKTOP_STATE"] = data.string();
    env["XDG_CONFIG_HOME"] = (root_ / "config").string();
    env["HOME"] = root_.string();
    env["LD_PRELOAD"] = probe_lib_.string();
    env["NOLT_FRAME_PROBE"] = probe.path().string();
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{exe.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string err = (root_ / "stderr").string();
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    Proc p;
    p.spawned_ns = nowNs();
    if (posix_spawn(&p.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (p.pid > 0) running_.push_back(p.pid);
    return p;
  }

  void stop(Proc& p, const fs::path& data) {
    if (p.pid <= 0) return;
    bool asked = false;
    if (!data.empty()) asked = single::Request(data.string(), "quit-for-update").text == "ok";
    if (!asked) kill(p.pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::erase(running_, p.pid);
    p.pid = -1;
  }

  // Milliseconds from the spawn to the first swap.
  double firstFrame(const fs::path& exe, const fs::path& data) {
    Probe probe(root_ / "probe-start");
    Proc p = start(exe, data, probe);
    double ms = -1;
    if (eventually([&] { return probe.count() > 0; })) ms = double(probe.at(0) - p.spawned_ns) / 1e6;
    // Let the start finish before the next run (the state is written, the lock taken).
    if (exe == nolt_) eventually([&] { return single::Request(data.string(), "update-state").text.find("running") != std::string::npos; });
    stop(p, exe == nolt_ ? data : fs::path());
    return ms;
  }

  void measureStart(int runs) {
    std::printf("== start to first frame (%d runs each)\n", runs);
    const fs::path data = root_ / "data-start";
    // One start beforehand creates the data directory; every run then starts as a user's does.
    (void)firstFrame(nolt_, data);
    std::vector<double> ref, app;
    for (int i = 0; i < runs; ++i) {
      ref.push_back(firstFrame(reference_, {}));
      app.push_back(firstFrame(nolt_, data));
    }
    const Stats r = statsOf(ref), a = statsOf(app);
    std::printf("  empty window  mean %6.1f ms  median %6.1f ms  p99 %6.1f ms  (min %.1f)\n", r.mean, r.median, r.p99,
                r.min);
    std::printf("  nolt          mean %6.1f ms  median %6.1f ms  p99 %6.1f ms  (min %.1f)  +%.1f ms (median +%.1f) over the empty window\n",
                a.mean, a.median, a.p99, a.min, a.mean - r.mean, a.median - r.median);
  }

  void printRest(const char* what, pid_t pid, bool detail) {
    auto r = rollup(pid);
    std::printf("  %-28s PSS %6.1f MiB (anon %5.1f, file %5.1f)  RSS %6.1f MiB  threads %d\n", what, r["Pss"] / 1024,
                r["Pss_Anon"] / 1024, r["Pss_File"] / 1024, r["Rss"] / 1024, threadsOf(pid));
    if (detail) printMappings(pid, 14);
  }

  // Waits until the program has drawn and then rests for the given time.
  bool rest(Probe& probe, std::chrono::seconds settle) {
    if (!eventually([&] { return probe.count() > 0; })) return false;
    std::this_thread::sleep_for(settle);
    return true;
  }

  void measureMemory(bool detail) {
    std::printf("== PSS at rest\n");
    {
      Probe probe(root_ / "probe-ref");
      Proc p = start(reference_, {}, probe);
      if (rest(probe, 3s)) printRest("empty window", p.pid, detail);
      stop(p, {});
    }
    {
      const fs::path data = root_ / "data-empty";
      Probe probe(root_ / "probe-mem0");
      Proc p = start(nolt_, data, probe);
      if (rest(probe, 6s)) printRest("nolt, no server", p.pid, detail);
      stop(p, data);
    }
    {
      const fs::path data = pairedData(200);
      Probe probe(root_ / "probe-mem1");
      Proc p = start(nolt_, data, probe);
      online(data);
      if (rest(probe, 8s)) printRest("nolt, 200 dialogues", p.pid, detail);
      stop(p, data);
    }
    {
      // The threads a server costs: against one server above.
      const fs::path data = pairedData(200, 3);
      Probe probe(root_ / "probe-mem3");
      Proc p = start(nolt_, data, probe);
      online(data, 3);
      if (rest(probe, 8s)) printRest("nolt, 3 servers of 200", p.pid, detail);
      stop(p, data);
    }
  }

  // A data directory paired with the demo server (made once); with more
  // servers, as many new servers of the same peer and demo agent.
  fs::path pairedData(int dialogues, size_t servers = 1) {
    const fs::path data =
        root_ / ("data-paired-" + std::to_string(dialogues) + (servers > 1 ? "x" + std::to_string(servers) : ""));
    if (!peer_) {
      peer_ = std::make_unique<testpeer::TestPeer>();
      testpeer::DemoOptions o;
      o.dialogues = dialogues;
      demo_ = std::make_unique<testpeer::DemoAgent>(peer_->agent(), o);
      if (!peer_->Start()) {
        std::fprintf(stderr, "test peer did not start\n");
        std::exit(1);
      }
      server_ = peer_->AddServer();
      testpeer::TrustRelayInThisProcess(peer_->relay());
      // The long dialogue is listed as the newest, a day ahead, so it is the
      // list's first row whatever the demo starts meanwhile (its sub-task
      // dialogue, the local PC's). With onePage() the live list comes whole
      // in one page: the sidebar keeps the order it first drew and ranks
      // dialogues it learns of later above it, so a second page that comes
      // after the first was drawn would stand above the long dialogue.
      const testpeer::MethodHandler list = peer_->agent().Handler("thread/list");
      peer_->agent().Handle("thread/list", [list](const rpc::Message& m) {
        rpc::Message asked = m;
        if (onePage().load()) {
          Json params = testpeer::ParamsOf(m);
          params.erase("limit");
          asked.Params = RawJson::Of(params);
        }
        testpeer::AgentReply reply = list(asked);
        auto body = reply.result.Parse();
        if (!body || !body->is_object() || !body->contains("data") || !(*body)["data"].is_array()) return reply;
        for (Json& t : (*body)["data"]) {
          if (StrAt(t, "id") == testpeer::DemoAgent::kLongDialogue) t["updatedAt"] = NumAt(t, "updatedAt") + 86400;
        }
        reply.result = RawJson::Of(*body);
        return reply;
      });
      // The model case: the dialogue's model and a model of the list are
      // 15 MB names while hugeModel() is set.
      const std::string name(15 << 20, 'M');
      for (const char* method : {"thread/resume", "model/list"}) {
        const testpeer::MethodHandler inner = peer_->agent().Handler(method);
        if (!inner) continue;
        peer_->agent().Handle(method, [inner, name, method = std::string(method)](const rpc::Message& m) {
          testpeer::AgentReply reply = inner(m);
          if (!hugeModel().load()) return reply;
          auto body = reply.result.Parse();
          if (!body || !body->is_object()) return reply;
          if (method == "thread/resume") {
            (*body)["model"] = name;
          } else if (body->contains("data") && (*body)["data"].is_array()) {
            (*body)["data"].push_back(Json{{"model", name}, {"displayName", name}, {"supportedReasoningEfforts", Json::array()}});
          }
          reply.result = RawJson::Of(*body);
          return reply;
        });
      }
      // When the peer answered the calls the sidebar's rows and the open
      // dialogue are drawn from.
      for (const char* method : {"thread/list", "nolt/reminders/list", "nolt/executors/approvals/pending",
                                 "thread/resume", "thread/read", "thread/turns/list", "thread/items/list"}) {
        const testpeer::MethodHandler inner = peer_->agent().Handler(method);
        if (!inner) continue;
        peer_->agent().Handle(method, [this, inner, method = std::string(method)](const rpc::Message& m) {
          testpeer::AgentReply reply = inner(m);
          const std::string thread = StrAt(testpeer::ParamsOf(m), "threadId");
          const uint64_t now = nowNs();
          std::lock_guard lock(replied_mu_);
          replied_[method] = now;
          if (!thread.empty()) replied_["dialogue " + thread] = now;
          return reply;
        });
      }
    }
    if (fs::exists(data)) return data;
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = data.string()});
    if (!opened) {
      std::fprintf(stderr, "core: %s\n", opened.error().Message().c_str());
      std::exit(1);
    }
    // A server is claimed by the first device paired with it: more servers
    // are new ones.
    std::vector<testpeer::PeerServer> targets{server_};
    if (servers > 1) {
      targets.clear();
      for (size_t i = 0; i < servers; ++i) targets.push_back(peer_->AddServer());
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      const testpeer::PeerServer& server = targets[i];
      auto paired = (*opened)->Pair(Context::Background(), peer_->InvitationLink(server),
                                    i == 0 ? "Стенд" : "Стенд " + std::to_string(i + 1), nullptr);
      if (!paired) {
        std::fprintf(stderr, "pairing: %s\n", paired.error().Message().c_str());
        std::exit(1);
      }
    }
    (*opened)->Shutdown();
    return data;
  }

  // Waits until the started program has listed the server's dialogues (each
  // of its servers connected).
  void online(const fs::path& data, size_t servers = 1) {
    const std::string log = (data / std::string(core::kLogFileName)).string();
    const size_t before = count("подключено", readFile(log));
    (void)eventually([&] { return count("подключено", readFile(log)) >= before + servers; });
    const auto ctx = Context::WithTimeout(Context::Background(), 30s).first;
    const size_t lists = peer_->agent().WaitMessage(ctx, "thread/list", 1) ? 1 : 0;
    (void)lists;
  }

  // The newest live session of the Codex connection: the Claude runtime's
  // tunnel takes no dialogue events, and sessions of earlier starts have ended.
  std::shared_ptr<testpeer::AgentSession> codexSession() {
    std::shared_ptr<testpeer::AgentSession> found;
    (void)eventually([&] {
      testpeer::TestAgent& agent = peer_->agent();
      for (size_t n = agent.Sessions(); n > 0 && !found; --n) {
        auto s = agent.WaitSession(Context::Background(), n);
        if (s && !s->ended() && !s->tunnel().claude) found = s;
      }
      return found != nullptr;
    });
    return found;
  }

  static size_t count(const std::string& what, const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  struct Window {
    double fps = 0, cpu = 0;
    Stats interval;  // ms between frames
  };

  Window window(Probe& probe, pid_t pid, std::chrono::milliseconds span) {
    const uint64_t f0 = probe.count();
    const double c0 = cpuSeconds(pid);
    const uint64_t t0 = nowNs();
    std::this_thread::sleep_for(span);
    const uint64_t f1 = probe.count();
    const double c1 = cpuSeconds(pid);
    const uint64_t t1 = nowNs();
    Window w;
    const double secs = double(t1 - t0) / 1e9;
    w.fps = double(f1 - f0) / secs;
    w.cpu = (c1 - c0) / secs;
    std::vector<double> gaps;
    for (uint64_t i = f0 + 1; i < f1; ++i) gaps.push_back(double(probe.at(i) - probe.at(i - 1)) / 1e6);
    w.interval = statsOf(gaps);
    return w;
  }

  uint64_t repliedAt(const std::string& key) {
    std::lock_guard lock(replied_mu_);
    const auto it = replied_.find(key);
    return it == replied_.end() ? 0 : it->second;
  }

  // The program's own window once it is shown (another program's window on
  // the display is passed over); empty when none is shown within patience.
  static std::string windowOf(pid_t pid, std::chrono::milliseconds patience = 30s) {
    std::string wid;
    (void)eventually([&] {
      wid = sh("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Nolt' 2>/dev/null | head -1");
      return !wid.empty();
    }, patience);
    return wid;
  }

  // Whether the sidebar shows the list as the click expects it: the peer has
  // answered, since `since`, the list and the calls that add the rows above
  // it (the reminders, the approvals waiting), a frame drawn after the last
  // of those answers was swapped and none followed for 500 ms.
  bool listDrawn(Probe& probe, uint64_t since, std::chrono::seconds patience) {
    return eventually([&] {
      uint64_t last = 0;
      for (const char* m : {"thread/list", "nolt/reminders/list", "nolt/executors/approvals/pending"}) {
        const uint64_t at = repliedAt(m);
        if (at <= since) return false;
        last = std::max(last, at);
      }
      return probe.drawnAfter(last) && probe.quietFor(500ms);
    }, patience);
  }

  // Opens the long dialogue, the newest, by a click on the first row of the
  // list once the list is drawn (the window is 1120 x 740 at a scale of 1,
  // its title drawn); the pointer then leaves the window, so no hover
  // changes during the figures. True once the program has asked for the
  // dialogue and drawn the answers; a click that opened another dialogue or
  // none is told and made again, and a dialogue not opened is told.
  bool openLongDialogue(Probe& probe, const Proc& p) {
    const std::string wid = windowOf(p.pid);
    if (wid.empty()) {
      std::printf("  not measured: the program showed no window in 30 s\n");
      return false;
    }
    const std::string want = testpeer::DemoAgent::kLongDialogue;
    bool opened = false;
    uint64_t clicked = 0;
    for (int attempt = 1; attempt <= 3 && !opened; ++attempt) {
      if (!listDrawn(probe, p.spawned_ns, 30s)) std::printf("  the list was not drawn and at rest in 30 s; clicking all the same\n");
      const size_t asked = peer_->agent().Received().size();
      // The pointer is on the row for a frame before the click.
      const uint64_t moved = nowNs();
      sh("xdotool mousemove --window " + wid + " 120 285");
      (void)eventually([&] { return probe.drawnAfter(moved); }, 1s);
      clicked = nowNs();
      sh("xdotool click 1");
      std::string other;
      opened = eventually([&] {
        const std::vector<rpc::Message> got = peer_->agent().Received();
        for (size_t i = asked; i < got.size(); ++i) {
          const std::string thread = StrAt(testpeer::ParamsOf(got[i]), "threadId");
          if (thread == want) return true;
          if (other.empty() && got[i].Method == "thread/resume") other = thread;
        }
        return false;
      }, 10s);
      if (!opened) {
        std::printf("  click %d on the first row opened %s, not %s\n", attempt, other.empty() ? "no dialogue" : other.c_str(),
                    want.c_str());
      }
    }
    sh("xdotool mousemove 5 5");
    if (!opened) {
      std::printf("  not measured: %s was not opened\n", want.c_str());
      return false;
    }
    // Shown: a frame drawn after the last answer that loads the dialogue
    // (its pages come one after another), none for 500 ms since.
    const bool shown = eventually([&] {
      const uint64_t at = repliedAt("dialogue " + want);
      return at > clicked && nowNs() - at > 500'000'000 && probe.drawnAfter(at);
    }, 30s);
    if (!shown) std::printf("  not measured: %s was asked for but not drawn in 30 s\n", want.c_str());
    return shown;
  }

  // The pixels (RGB) of the open dialogue's messages in the window, from
  // below its toolbar to above the composer; empty when they cannot be read.
  static std::string messagePixels(const std::string& wid) {
    return output("import -silent -window " + wid + " -crop 780x420+320+150 +repage rgb:- 2>/dev/null");
  }

  // The share of pixels that differ between two reads of messagePixels (0
  // when one of them is missing).
  static double changedShare(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return double(n) / double(a.size() / 3);
  }

  // One xdotool run that moves the pointer to and fro over the message list
  // every 20 ms for span, then out of the window.
  static std::string jiggle(const std::string& wid, std::chrono::seconds span) {
    std::string cmd = "xdotool";
    for (long i = 0; i < span.count() * 50; ++i) {
      cmd += " mousemove --window " + wid + (i % 2 ? " 700 420" : " 702 421") + " sleep 0.02";
    }
    return cmd + " mousemove 5 5";
  }

  void measureStream() {
    std::printf("== streaming at 50 deltas/s into the open dialogue\n");
    const fs::path data = pairedData(200);
    onePage().store(true);
    Probe probe(root_ / "probe-stream");
    Proc p = start(nolt_, data, probe);
    if (p.pid <= 0) {
      std::printf("  not measured: %s did not start\n", nolt_.c_str());
      return;
    }
    // The screenshot (NOLT_BENCH_SHOT) shows the streamed text in the open
    // dialogue, or what was shown when a figure could not be measured.
    const auto shot = [] {
      if (const char* out = std::getenv("NOLT_BENCH_SHOT")) sh(std::string("import -window root ") + out);
    };
    const auto fail = [&](const char* why) {
      if (why != nullptr) std::printf("  not measured: %s\n", why);
      shot();
      stop(p, data);
    };
    online(data);
    if (!openLongDialogue(probe, p)) return fail(nullptr);
    std::this_thread::sleep_for(1s);
    const Window idle = window(probe, p.pid, 5s);
    std::printf("  open, idle       %5.1f frames/s  %4.2f cores  interval mean %6.1f ms p99 %6.1f ms\n", idle.fps,
                idle.cpu, idle.interval.mean, idle.interval.p99);

    auto session = codexSession();
    if (!session) return fail("the program's Codex connection is not live");
    const std::string thread = testpeer::DemoAgent::kLongDialogue, turn = "turn-bench", item = "turn-bench-a";
    const std::string wid = windowOf(p.pid);
    const Status began[] = {
        session->Notify("thread/status/changed", {{"threadId", thread}, {"status", {{"type", "active"}}}}),
        session->Notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn}, {"status", "inProgress"}}}}),
        session->Notify("item/started", {{"threadId", thread},
                                         {"turnId", turn},
                                         {"item", {{"id", item}, {"type", "agentMessage"}, {"text", ""}}}})};
    const uint64_t item_sent = nowNs();
    for (const Status& st : began) {
      if (!st) {
        std::printf("  not measured: the turn was not sent: %s\n", st.error().Message().c_str());
        return fail(nullptr);
      }
    }
    // The messages as drawn with the answer's item begun and empty: the deltas change them.
    (void)eventually([&] { return probe.drawnAfter(item_sent); }, 5s);
    const std::string before = messagePixels(wid);
    std::atomic<bool> streaming{true};
    std::atomic<int> sent{0}, lost{0};
    std::atomic<uint64_t> first_sent{0};
    std::thread stream([&] {
      const char* pieces[] = {"Сделаю так: ", "прочитаю код ", "вокруг задачи, ", "внесу правку ",
                              "и **прогоню тесты**. ", "`make test` ", "\n\n", "- пункт списка;\n"};
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; streaming; ++i) {
        const uint64_t at = nowNs();
        if (session->Notify("item/agentMessage/delta",
                            {{"threadId", thread}, {"turnId", turn}, {"itemId", item}, {"delta", pieces[i % 8]}})) {
          uint64_t none = 0;
          first_sent.compare_exchange_strong(none, at);
        } else {
          lost.fetch_add(1);
        }
        sent.fetch_add(1);
        next += 20ms;
        std::this_thread::sleep_until(next);
      }
    });
    const auto end_stream = [&] {
      streaming = false;
      stream.join();
    };
    // The deltas are drawn: a frame drawn after the first one went out shows
    // messages of which over 2 % of the pixels changed (a countdown's second
    // changes a few hundred; an answer's growing text scrolls the list).
    // Without import the frames' pace stands in: three within 400 ms of one
    // another, which an active dialogue's spinner alone also makes.
    if (before.empty()) std::printf("  the deltas are not checked on screen (import does not read the window)\n");
    const bool drawn = eventually([&] {
      const uint64_t first = first_sent.load();
      if (first == 0 || !probe.drawnAfter(first)) return false;
      if (before.empty()) return probe.pacedAfter(first, 3, 400ms);
      return changedShare(before, messagePixels(wid)) > 0.02;
    }, 15s);
    if (!drawn) {
      shot();
      end_stream();
      std::printf("  not measured: the deltas were not drawn in the open dialogue in 15 s (%d sent, %d lost)\n",
                  sent.load(), lost.load());
      stop(p, data);
      return;
    }
    // The figures start 2 s into the stream.
    while (nowNs() < first_sent.load() + 2'000'000'000) std::this_thread::sleep_for(10ms);
    // NOLT_BENCH_PERF names a perf.data to record the streaming program into.
    std::thread perf;
    if (const char* out = std::getenv("NOLT_BENCH_PERF")) {
      perf = std::thread([out, pid = p.pid] {
        sh("perf record -F 499 -g -o " + std::string(out) + " -p " + std::to_string(pid) + " -- sleep 8 2>/dev/null");
      });
    }
    const int s0 = sent.load(), l0 = lost.load();
    const Window live = window(probe, p.pid, 10s);
    const int s1 = sent.load(), l1 = lost.load();
    if (perf.joinable()) perf.join();
    shot();
    end_stream();
    if (live.fps == 0) {
      std::printf("  not measured: no frame was drawn in the 10 s of streaming (%d deltas sent, %d lost)\n", s1 - s0, l1 - l0);
    } else {
      std::printf("  streaming        %5.1f frames/s  %4.2f cores  interval mean %6.1f ms p99 %6.1f ms  (%.1f deltas/s%s)\n",
                  live.fps, live.cpu, live.interval.mean, live.interval.p99, double(s1 - s0) / 10.0,
                  l1 > l0 ? (", " + std::to_string(l1 - l0) + " lost").c_str() : "");
    }
    (void)session->Notify("turn/completed", {{"threadId", thread}, {"turn", {{"id", turn}, {"status", "completed"}}}});
    (void)session->Notify("thread/status/changed", {{"threadId", thread}, {"status", {{"type", "idle"}}}});
    std::this_thread::sleep_for(2s);
    const Window after = window(probe, p.pid, 5s);
    std::printf("  after the turn   %5.1f frames/s  %4.2f cores\n", after.fps, after.cpu);
    stop(p, data);
  }

  // Start with n dialogues listed by the server (0: no server): spawn to the
  // first frame, to the first frame after the first list page, and to the
  // list drawn; then frames/s and CPU at rest, and PSS. The list is drawn by
  // the first frame that the program began after the last list reply was
  // sent and that was done after the peer saw a call the program makes once
  // the whole list is merged and pruned (the drafts' or the reminders'
  // list): its swap, or, when the whole list changed nothing on screen (its
  // later pages add rows below the view), the end of that frame. Such a
  // frame read the whole list, but for one begun in the moment between the
  // reply and its merge; and one begun after the merge and done before
  // those calls come is passed over. The figure is off by one frame at
  // most. Frames the follow-up answers, the clock or the window's timed
  // redraws bring later are not the list's (the sidebar's pixels do not
  // tell the whole list from its first pages: the newest rows are the
  // same).
  // Each count has a peer of its own; one start beforehand pairs and fills
  // the state as a user's earlier run did. With before set, that program
  // starts too, each run of it just before the program's own; the empty
  // window starts before both in every run. With detail, each side's
  // medians of when the peer saw the steps of the connection and the list
  // (from the spawn): the relay's clock, the tunnel's upgrade, "initialize",
  // "nolt/general/path", the first list call, the last list reply and the
  // first call after the merge.
  void measureStartWith(int runs, const fs::path& before, int count, bool detail) {
    std::printf("== start with n dialogues (%d runs each, interleaved with the empty window%s), idle over 10 s, PSS\n",
                runs, before.empty() ? "" : " and the program before");
    double pss0 = 0, anon0 = 0;
    const std::vector<int> counts = count > 0 ? std::vector<int>{0, count} : std::vector<int>{0, 200, 2000, 20000};
    for (const int n : counts) {
      std::unique_ptr<testpeer::TestPeer> peer;
      std::unique_ptr<testpeer::DemoAgent> demo;
      std::atomic<uint64_t> replied{0};
      std::atomic<uint64_t> first_replied{0};  // the first list page of a start
      // The first time in a start the peer saw each step, as in kSteps.
      static constexpr const char* kSteps[] = {"clock",      "upgrade",   "initialize", "path",
                                               "list asked", "last list", "merged"};
      constexpr size_t kStepCount = std::size(kSteps);
      std::array<std::atomic<uint64_t>, kStepCount> seen{};
      auto mark = [&seen](size_t step) {
        uint64_t none = 0;
        seen[step].compare_exchange_strong(none, nowNs());
      };
      // Each live list call of a start: when it came and when its reply was made.
      std::mutex calls_mu;
      std::vector<std::pair<uint64_t, uint64_t>> calls;
      size_t list_reads = 0;  // live list calls without a cursor: each a read of the whole list
      testpeer::MethodHandler list;
      const fs::path data = root_ / ("data-startn-" + std::to_string(n));
      if (n > 0) {
        peer = std::make_unique<testpeer::TestPeer>();
        testpeer::DemoOptions o;
        o.dialogues = n;
        demo = std::make_unique<testpeer::DemoAgent>(peer->agent(), o);
        list = peer->agent().Handler("thread/list");
        peer->agent().Handle("thread/list", [list, &replied, &first_replied, &seen, mark, &calls_mu, &calls, &list_reads](const rpc::Message& m) {
          const Json params = m.Params.Parse().value_or(Json::object());
          const bool live = !BoolAt(params, "archived");
          if (live && StrAt(params, "cursor").empty()) {
            std::lock_guard lock(calls_mu);
            list_reads += 1;
          }
          const uint64_t came = nowNs();
          if (live) mark(4);
          testpeer::AgentReply reply = list(m);
          const uint64_t now = nowNs();
          if (live) {
            seen[5].store(now);
            std::lock_guard lock(calls_mu);
            calls.emplace_back(came, now);
          }
          uint64_t none = 0;
          first_replied.compare_exchange_strong(none, now);
          replied.store(now);
          return reply;
        });
        // The first of the calls made at once after the whole list is merged.
        for (const char* method : {"nolt/drafts/list", "nolt/reminders/list"}) {
          testpeer::MethodHandler inner = peer->agent().Handler(method);
          if (!inner) continue;
          peer->agent().Handle(method, [inner, mark, &seen](const rpc::Message& m) {
            if (seen[5].load() != 0) mark(6);
            return inner(m);
          });
        }
        for (const char* method : {"initialize", "nolt/general/path"}) {
          const size_t step = std::string_view(method) == "initialize" ? 2 : 3;
          peer->agent().Handle(method, [inner = peer->agent().Handler(method), mark, step](const rpc::Message& m) {
            mark(step);
            return inner(m);
          });
        }
        peer->relay().SetNow([mark] {
          mark(0);
          return std::chrono::system_clock::now();
        });
        peer->tunnel().SetNow([mark] {
          mark(1);
          return std::chrono::system_clock::now();
        });
        if (!peer->Start()) {
          std::fprintf(stderr, "test peer did not start\n");
          std::exit(1);
        }
        const testpeer::PeerServer server = peer->AddServer();
        testpeer::TrustRelayInThisProcess(peer->relay());
        auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = data.string()});
        if (!opened) std::exit(1);
        if (!(*opened)->Pair(Context::Background(), peer->InvitationLink(server), "Стенд", nullptr)) {
          std::fprintf(stderr, "pairing failed\n");
          std::exit(1);
        }
        // The read marks a user who has read every dialogue keeps in the
        // state (about 300 bytes a dialogue).
        {
          core::Core& c = **opened;
          rpc::Message m;
          m.Method = "thread/list";
          m.Params = RawJson::Of(Json{{"limit", n}});
          const Json reply = list(m).result.Parse().value_or(Json::object());
          std::unique_lock lock(c.Mu);
          const std::string sid = c.state.Servers.empty() ? std::string() : c.state.Servers.front().ID;
          if (const Json* all = ArrAt(reply, "data")) {
            for (const Json& t : *all) {
              const std::string id = StrAt(t, "id"), key = core::ThreadKey(sid, id);
              const int64_t at = NumAt(t, "updatedAt");
              core::ReadMark& mark = c.state.Marks.Edit(key);
              mark.SetReadAt(at);
              c.state.IncomingMessageTimes[key] = at;
              mark.SetVersion(std::to_string(at) + ":" + id);
              mark.SetReadTurns(TextList{id + "-turn-1", id + "-turn-2", id + "-turn-3"});
            }
          }
        }
        (*opened)->Shutdown();
      }
      // One start: spawn to the first frame, to the first frame after the
      // first list page and to the list drawn (ms).
      auto once = [&](Probe& probe, Proc& p, double& first, double& paged, double& listed) {
        const uint64_t asked = replied.load();
        first_replied.store(0);
        first = paged = listed = -1;
        if (!eventually([&] { return probe.count() > 0; })) return;
        first = double(probe.at(0) - p.spawned_ns) / 1e6;
        if (n == 0) {
          paged = listed = first;
          return;
        }
        if (!eventually([&] { return replied.load() != asked; }, 60s)) return;
        const uint64_t first_page = first_replied.load();
        (void)eventually([&] {
          const uint64_t c = probe.count();
          for (uint64_t i = 0; i < c; ++i) {
            if (probe.at(i) > first_page) {
              paged = double(probe.at(i) - p.spawned_ns) / 1e6;
              return true;
            }
          }
          return false;
        }, 60s);
        if (!eventually([&] { return seen[6].load() != 0; }, 60s)) return;
        const uint64_t merged = seen[6].load(), last_reply = seen[5].load();
        (void)eventually([&] {
          const uint64_t at = probe.frameDoneAfter(last_reply, merged);
          if (at != 0) listed = double(at - p.spawned_ns) / 1e6;
          return at != 0;
        }, 60s);
      };
      {
        for (auto& at : seen) at.store(0);  // this process's own list read marked them
        Probe probe(root_ / "probe-startn-warm");
        Proc p = start(nolt_, data, probe);
        double first = 0, paged = 0, listed = 0;
        once(probe, p, first, paged, listed);
        std::this_thread::sleep_for(3s);  // the state is saved
        stop(p, data);
      }
      struct Side {
        fs::path exe;
        const char* name;
        std::vector<double> firsts, pages, lists;
        std::array<std::vector<double>, kStepCount> steps;
        std::vector<double> gaps, handled;  // per page of a start: from call to call, and in the peer's handler
        std::vector<size_t> reads;  // whole list reads of each start
        // Per start: from the last list reply, and from the first call after
        // the merge, to the list drawn.
        std::vector<double> from_reply, from_merge;
      };
      std::vector<Side> sides;
      if (!before.empty()) sides.push_back({before, "before", {}, {}, {}});
      sides.push_back({nolt_, before.empty() ? "nolt" : "after", {}, {}, {}});
      std::vector<double> refs;
      for (int i = 0; i < runs; ++i) {
        refs.push_back(firstFrame(reference_, {}));
        for (Side& side : sides) {
          const bool own = &side == &sides.back();
          Probe probe(root_ / ("probe-startn-" + std::to_string(i)));
          for (auto& at : seen) at.store(0);
          {
            std::lock_guard lock(calls_mu);
            calls.clear();
            list_reads = 0;
          }
          Proc p = start(side.exe, data, probe);
          double first = 0, paged = 0, listed = 0;
          once(probe, p, first, paged, listed);
          side.firsts.push_back(first);
          side.pages.push_back(paged);
          side.lists.push_back(listed);
          if (const uint64_t reply = seen[5].load(), merged = seen[6].load(); listed > 0 && reply > p.spawned_ns && merged > reply) {
            side.from_reply.push_back(listed - double(reply - p.spawned_ns) / 1e6);
            side.from_merge.push_back(listed - double(merged - p.spawned_ns) / 1e6);
          }
          for (size_t k = 0; k < kStepCount; ++k) {
            const uint64_t at = seen[k].load();
            if (at > p.spawned_ns) side.steps[k].push_back(double(at - p.spawned_ns) / 1e6);
          }
          {
            std::lock_guard lock(calls_mu);
            // The first read's pages: a second read would follow them.
            const size_t pages = std::min(calls.size(), size_t(n + 99) / 100);
            double handled = 0;
            for (size_t k = 0; k < pages; ++k) handled += double(calls[k].second - calls[k].first) / 1e6;
            if (pages > 1) {
              side.gaps.push_back(double(calls[pages - 1].first - calls[0].first) / 1e6 / double(pages - 1));
              side.handled.push_back(handled / double(pages));
            }
          }
          if (i == 0 && n > 0 && own) {
            std::error_code ec;
            std::printf("  %5d dialogues  state.json %.1f KiB\n", n, double(fs::file_size(data / core::kStateFileName, ec)) / 1024);
          }
          // What is read of the list, once the start's list is drawn: with
          // detail, a while longer than a list read for one that follows.
          if (detail) std::this_thread::sleep_for(2s);
          {
            std::lock_guard lock(calls_mu);
            side.reads.push_back(list_reads);
          }
          if (i + 1 < runs || !own) {
            stop(p, data);
            continue;
          }
          const Stats r = statsOf(refs);
          std::printf("  %5d dialogues  empty window first frame mean %6.1f ms  median %6.1f ms  p99 %6.1f ms  min %6.1f  max %6.1f\n",
                      n, r.mean, r.median, r.p99, r.min, r.max);
          for (const Side& s : sides) {
            const Stats f = statsOf(s.firsts), g = statsOf(s.pages), l = statsOf(s.lists);
            std::printf("  %5d %-7s first frame mean %6.1f ms  median %6.1f ms  p99 %6.1f ms (+%.1f, median +%.1f; %.1f-%.1f)  first page drawn mean %7.1f ms  median %7.1f ms  list drawn mean %7.1f ms  median %7.1f ms  p99 %7.1f ms (%.1f-%.1f)\n",
                        n, s.name, f.mean, f.median, f.p99, f.mean - r.mean, f.median - r.median, f.min, f.max, g.mean,
                        g.median, l.mean, l.median, l.p99, l.min, l.max);
            if (!detail || n == 0) continue;
            std::printf("  %5d %-7s medians from the spawn:", n, s.name);
            for (size_t k = 0; k < kStepCount; ++k) {
              if (!s.steps[k].empty()) std::printf("  %s %.1f", kSteps[k], statsOf(s.steps[k]).median);
            }
            std::printf("  first frame %.1f  list drawn %.1f ms", f.median, l.median);
            if (!s.from_reply.empty()) {
              std::printf("; list drawn after the last list reply median %.1f ms, after the first call after the merge %.1f",
                          statsOf(s.from_reply).median, statsOf(s.from_merge).median);
            }
            if (!s.gaps.empty()) {
              std::printf("; a page every %.2f ms, %.2f of it in the peer", statsOf(s.gaps).median, statsOf(s.handled).median);
            }
            std::printf("; list reads per start");
            for (const size_t r : s.reads) std::printf(" %zu", r);
            std::printf("\n");
          }
          std::this_thread::sleep_for(3s);
          // NOLT_BENCH_PERF names a perf.data to record the idle program into (the largest count).
          std::thread perf;
          if (const char* out = std::getenv("NOLT_BENCH_PERF"); out != nullptr && n == counts.back()) {
            const char* event = std::getenv("NOLT_BENCH_PERF_EVENT");
            perf = std::thread([out, event, pid = p.pid] {
              sh("perf record " + (event ? "-e " + std::string(event) + " " : std::string("-F 499 ")) + "-g -o " +
                 std::string(out) + " -p " + std::to_string(pid) + " -- sleep 9 2>/dev/null");
            });
          }
          const Window idle = window(probe, p.pid, 10s);
          if (perf.joinable()) perf.join();
          auto roll = rollup(p.pid);
          const double pss = roll["Pss"], anon = roll["Pss_Anon"];
          if (n == 0) pss0 = pss, anon0 = anon;
          std::printf("                   idle %4.1f frames/s  %5.3f cores  PSS %6.1f MiB (anon %6.1f)", idle.fps, idle.cpu,
                      pss / 1024, anon / 1024);
          // The anonymous part is the program's own: the shared files' part
          // moves with whatever else maps them.
          if (n > 0) std::printf("  (%.2f KiB per dialogue over none, anon %.2f)", (pss - pss0) / n, (anon - anon0) / n);
          std::printf("  threads %d\n", threadsOf(p.pid));
          std::fflush(stdout);
          stop(p, data);
        }
      }
      if (demo) demo->Stop();
      if (peer) peer->Stop();
    }
  }

  // One hostile case: what the agent sends into the open long dialogue.
  struct Hostile {
    const char* name;
    std::function<void(testpeer::AgentSession&)> send;
    std::function<void()> prepare = {};  // before the program starts (encoding images)
  };

  // n different PNG images of side x side, encoded once and kept.
  static const std::vector<std::string>& pngs(int n, int side) {
    static std::map<std::pair<int, int>, std::vector<std::string>> made;
    std::vector<std::string>& out = made[{n, side}];
    for (int i = int(out.size()); i < n; ++i) {
      clipboard::Image img{side, side, std::vector<uint8_t>(size_t(side) * size_t(side) * 4, 0)};
      for (size_t p = 0; p < img.RGBA.size(); p += 4) {
        img.RGBA[p] = uint8_t((p / 4 + size_t(i)) % 251);
        img.RGBA[p + 3] = 255;
      }
      auto png = clipboard::EncodePNG(img);
      out.push_back(png ? cloud::Base64Encode(*png, cloud::Base64Form::kStd) : std::string());
    }
    return out;
  }

  // The dialogue open in the window: the newest the demo agent lists, the
  // first row of the list that openLongDialogue clicks.
  std::string openDialogue() {
    const testpeer::MethodHandler list = peer_->agent().Handler("thread/list");
    if (!list) return testpeer::DemoAgent::kLongDialogue;
    rpc::Message m;
    m.Method = "thread/list";
    m.Params = RawJson::Of(Json{{"limit", 1000}});
    const Json reply = list(m).result.Parse().value_or(Json::object());
    std::string newest = testpeer::DemoAgent::kLongDialogue;
    int64_t at = -1;
    if (const Json* data = ArrAt(reply, "data")) {
      for (const Json& t : *data) {
        if (NumAt(t, "updatedAt") > at) {
          at = NumAt(t, "updatedAt");
          newest = StrAt(t, "id");
        }
      }
    }
    return newest;
  }

  static std::vector<Hostile> hostileCases(const std::string& thread) {
    const auto item = [](const std::string& id, const std::string& text) {
      return Json{{"id", id}, {"type", "agentMessage"}, {"text", text}};
    };
    // Requests wait for the desktop's answer on threads of their own.
    const auto ask = [thread](testpeer::AgentSession& s, int n, const std::string& command, const std::string& reason) {
      for (int i = 0; i < n; ++i) {
        std::thread([thread, i, command, reason, keep = s.shared_from_this()] {
          (void)keep->Request(Context::WithTimeout(Context::Background(), 120s).first, "item/commandExecution/requestApproval",
                          Json{{"threadId", thread}, {"itemId", "hostile-" + std::to_string(i)}, {"command", command},
                               {"reason", reason}});
        }).detach();
      }
    };
    const auto turn = [thread](testpeer::AgentSession& s, const std::string& id) {
      (void)s.Notify("turn/started", {{"threadId", thread}, {"turn", {{"id", id}, {"status", "inProgress"}}}});
    };
    // Cells of their number, or of one letter (tiny: a wide table that fits a frame).
    const auto table = [](int cols, int rows, bool tiny = false) {
      std::string t = "|";
      for (int c = 0; c < cols; ++c) t += " Столбец " + std::to_string(c) + " |";
      t += "\n|";
      for (int c = 0; c < cols; ++c) t += "---|";
      for (int r = 0; r < rows; ++r) {
        t += "\n|";
        for (int c = 0; c < cols; ++c) t += tiny ? std::string("x|") : " " + std::to_string(r * cols + c) + " |";
      }
      return t;
    };
    const auto lines = [](int n, bool code) {
      std::string t = code ? "```cpp\n" : "";
      for (int i = 0; i < n; ++i) t += (code ? "int x" : "строка ") + std::to_string(i) + (code ? " = 0;\n" : "\n");
      return code ? t + "```" : t;
    };
    // A case whose data does not go out says so.
    const auto sent = [](const Status& st) {
      if (!st) std::printf("    not sent: %s\n", st.error().Message().c_str());
    };
    const auto message = [thread, turn, item, sent](testpeer::AgentSession& s, const std::string& text) {
      turn(s, "hostile-t");
      sent(s.Notify("item/completed", {{"threadId", thread}, {"turnId", "hostile-t"}, {"item", item("hostile-m", text)}}));
    };
    // Generated images as the agent sends them, the PNG inline; each differs.
    const auto images = [thread, turn, sent](testpeer::AgentSession& s, int n, int side) {
      turn(s, "hostile-t");
      const std::vector<std::string>& data = pngs(n, side);
      std::printf("    PNG of %d x %d: %zu bytes of base64\n", side, side, data[0].size());
      for (int i = 0; i < n; ++i) {
        sent(s.Notify("item/completed", {{"threadId", thread}, {"turnId", "hostile-t"},
                                         {"item", {{"id", "img-" + std::to_string(i)}, {"type", "imageGeneration"},
                                                   {"result", data[size_t(i)]}}}}));
      }
    };
    return {
        {"approval, 1 MB command and reason",
         [=](testpeer::AgentSession& s) { ask(s, 1, std::string(1 << 20, 'c'), std::string(1 << 20, 'r')); }},
        {"64 approvals, 4 MB reasons", [=](testpeer::AgentSession& s) { ask(s, 64, "make", std::string(4 << 20, 'r')); }},
        {"40 deltas of 8 MB over 8 items",
         [=](testpeer::AgentSession& s) {
           turn(s, "hostile-t");
           for (int i = 0; i < 8; ++i) {
             (void)s.Notify("item/started", {{"threadId", thread}, {"turnId", "hostile-t"}, {"item", item("m" + std::to_string(i), "")}});
           }
           const std::string delta(8 << 20, 'd');
           for (int i = 0; i < 40; ++i) {
             (void)s.Notify("item/agentMessage/delta", {{"threadId", thread}, {"turnId", "hostile-t"},
                                                        {"itemId", "m" + std::to_string(i % 8)}, {"delta", delta}});
           }
         }},
        {"100k deltas of 100 B",
         [=](testpeer::AgentSession& s) {
           turn(s, "hostile-t");
           (void)s.Notify("item/started", {{"threadId", thread}, {"turnId", "hostile-t"}, {"item", item("m", "")}});
           const std::string delta = std::string(99, 'd') + " ";
           for (int i = 0; i < 100000; ++i) {
             (void)s.Notify("item/agentMessage/delta",
                            {{"threadId", thread}, {"turnId", "hostile-t"}, {"itemId", "m"}, {"delta", delta}});
           }
         }},
        {"20k new turns",
         [=](testpeer::AgentSession& s) {
           for (int i = 0; i < 20000; ++i) turn(s, "hostile-" + std::to_string(i));
         }},
        {"100k items in one turn",
         [=](testpeer::AgentSession& s) {
           turn(s, "hostile-t");
           for (int i = 0; i < 100000; ++i) {
             (void)s.Notify("item/completed", {{"threadId", thread}, {"turnId", "hostile-t"},
                                               {"item", item("i" + std::to_string(i), "пункт " + std::to_string(i))}});
           }
         }},
        {"a 15 MB dialogue title",
         [=](testpeer::AgentSession& s) {
           (void)s.Notify("thread/name/updated", {{"threadId", thread}, {"threadName", std::string(15 << 20, 't')}});
         }},
        {"a 15 MB error text",
         [=](testpeer::AgentSession& s) {
           turn(s, "hostile-t");
           (void)s.Notify("error", {{"threadId", thread}, {"turnId", "hostile-t"},
                                    {"error", {{"message", std::string(15 << 20, 'e')}}}, {"willRetry", false}});
         }},
        {"200k lines of text in one message", [=](testpeer::AgentSession& s) { message(s, lines(200000, false)); }},
        {"200k lines of code in one message", [=](testpeer::AgentSession& s) { message(s, lines(200000, true)); }},
        {"a 1,000-row table", [=](testpeer::AgentSession& s) { message(s, table(4, 1000)); }},
        {"a 10,000-row table", [=](testpeer::AgentSession& s) { message(s, table(4, 10000)); }},
        {"a 64-column x 120k-row table (15 MB)", [=](testpeer::AgentSession& s) { message(s, table(64, 120000, true)); }},
        {"an image of 7200 x 7200", [=](testpeer::AgentSession& s) { images(s, 1, 7200); }, [] { (void)pngs(1, 7200); }},
        {"64 images of 1024 x 1024", [=](testpeer::AgentSession& s) { images(s, 64, 1024); }, [] { (void)pngs(64, 1024); }},
        {"a 15 MB model name (dialogue and list)",
         [=](testpeer::AgentSession& s) {
           hugeModel().store(true);
           // A finished turn reloads the dialogue, whose model now has the name.
           turn(s, "hostile-t");
           (void)s.Notify("turn/completed", {{"threadId", thread}, {"turn", {{"id", "hostile-t"}, {"status", "completed"}}}});
         }},
    };
  }

  // Whether the agent names 15 MB models (the model case, until the next case).
  static std::atomic<bool>& hugeModel() {
    static std::atomic<bool> on{false};
    return on;
  }

  // Whether the agent lists the live dialogues in one page (the cases that
  // click the long dialogue open).
  static std::atomic<bool>& onePage() {
    static std::atomic<bool> on{false};
    return on;
  }

  // Peak resident memory of pid (MiB).
  static double peakMiB(pid_t pid) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
  }

  void measureHostile(const std::string& only_case, bool detail) {
    std::printf("== hostile agent data into the open dialogue: longest frame and gap between frames over %d s, peak memory, quit\n",
                int(kHostileSpan.count()));
    const fs::path data = pairedData(200);
    onePage().store(true);
    int n = 0;
    for (size_t c = 0; c < hostileCases("").size(); ++c) {
      if (!only_case.empty() && std::string(hostileCases("")[c].name).find(only_case) == std::string::npos) continue;
      hugeModel().store(false);
      if (const auto& prepare = hostileCases("")[c].prepare) prepare();
      Probe probe(root_ / ("probe-hostile-" + std::to_string(n++)));
      Proc p = start(nolt_, data, probe);
      if (p.pid <= 0) {
        std::printf("  not measured: %s did not start\n", nolt_.c_str());
        return;
      }
      online(data);
      if (!openLongDialogue(probe, p)) {
        std::printf("  %-36s not measured\n", hostileCases("")[c].name);
        stop(p, data);
        continue;
      }
      const std::string dialogue = openDialogue();
      const Hostile h = hostileCases(dialogue)[c];
      auto session = codexSession();
      if (!session) {
        std::printf("  %-36s no session\n", h.name);
        stop(p, data);
        continue;
      }
      const double before = peakMiB(p.pid);
      const uint64_t f0 = probe.count(), t0 = nowNs();
      // The pointer moves over the messages every 20 ms for the whole span,
      // so the window is asked for a frame at that pace. A frame that changes
      // no pixel is not swapped, so a gap is either a frame that took long
      // or a stretch in which nothing shown changed (then it ends at the
      // next 1 s tick); the busy stretches tell the two apart.
      std::thread pointer([&, wid = windowOf(p.pid)] { sh(jiggle(wid, kHostileSpan)); });
      std::thread sender([&] { h.send(*session); });
      const uint64_t until = t0 + uint64_t(std::chrono::nanoseconds(kHostileSpan).count());
      while (nowNs() < until) std::this_thread::sleep_for(20ms);
      const uint64_t f1 = probe.count(), t1 = nowNs();
      pointer.join();
      // The longest gap: between two frames, or from the last frame to the end of the span.
      uint64_t last = f1 > f0 ? probe.at(f1 - 1) : 0;
      double gap = double(t1 - std::max(last, f0 > 0 ? probe.at(f0 - 1) : t0)) / 1e6;
      for (uint64_t i = std::max<uint64_t>(f0, 1); i < f1; ++i) {
        gap = std::max(gap, double(probe.at(i) - std::max(probe.at(i - 1), t0)) / 1e6);
      }
      const double peak = peakMiB(p.pid);
      const Probe::Busy busy = probe.busyStretches(t0, t1);
      const std::vector<std::pair<double, double>> slow = probe.slowStretches(t0, t1, 16);
      // Quit: how long until the process has ended (at most 30 s, then killed).
      const uint64_t q0 = nowNs();
      const bool asked = single::Request(data.string(), "quit-for-update").text == "ok";
      int status = 0;
      double quit_s = -1;
      while (nowNs() - q0 < 30'000'000'000ull) {
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
          quit_s = double(nowNs() - q0) / 1e9;
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      if (quit_s < 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
      }
      std::erase(running_, p.pid);
      sender.join();
      std::printf("  %-36s longest frame %8.1f ms (at %4.1f s, %3d over 35 ms)  gap %8.1f ms  frames %5llu  peak %7.1f MiB (at rest %6.1f)  quit %s  (%s)\n",
                  h.name, busy.longest, busy.at, busy.over35, gap, (unsigned long long)(f1 - f0), peak, before,
                  quit_s < 0 ? (asked ? "no exit in 30 s" : "refused") : (std::to_string(quit_s).substr(0, 4) + " s").c_str(),
                  dialogue.c_str());
      // How many stretches missed a 60 Hz frame: one slow first layout, or every frame.
      std::printf("    stretches over 16 ms: %zu", slow.size());
      if (detail) {
        for (const auto& [at, len] : slow) std::printf("  +%.0f:%.1f", at, len);
        // Where the long gaps between frames began (ms after the data went
        // out), and when that was on CLOCK_MONOTONIC (to align a profile).
        std::printf("\n    data out at %.6f s; gaps over 100 ms:", double(t0) / 1e9);
        for (uint64_t i = std::max<uint64_t>(f0, 1); i < f1; ++i) {
          const uint64_t from = std::max(probe.at(i - 1), t0);
          if (probe.at(i) - from > 100'000'000) {
            std::printf("  +%.0f:%.0f", double(from - t0) / 1e6, double(probe.at(i) - from) / 1e6);
          }
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }

  void finish() {
    if (demo_) demo_->Stop();
    if (peer_) peer_->Stop();
  }

 private:
  fs::path root_, nolt_, reference_, probe_lib_;
  std::vector<pid_t> running_;
  // When the peer last answered a method, and any call naming a dialogue
  // ("dialogue ID"); the peer's handlers write it, so it outlives the peer.
  std::mutex replied_mu_;
  std::map<std::string, uint64_t> replied_;
  std::unique_ptr<testpeer::TestPeer> peer_;
  std::unique_ptr<testpeer::DemoAgent> demo_;
  testpeer::PeerServer server_;
};

}  // namespace
}  // namespace nolt

int main(int argc, char** argv) {
  using namespace nolt;
  int runs = 10, count = 0;
  std::string only, only_case, nolt = NOLT_BINARY, before;
  bool keep = false, detail = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--case" && i + 1 < argc) only_case = argv[++i];
    else if (a == "--nolt" && i + 1 < argc) nolt = argv[++i];
    else if (a == "--before" && i + 1 < argc) before = argv[++i];
    else if (a == "--count" && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
    else if (a == "--detail") detail = true;
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--only start|startn|memory|stream|hostile] [--case TEXT] [--count N] [--nolt PATH] [--before PATH] [--detail] [--keep]\n", argv[0]);
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs DISPLAY\n");
    return 2;
  }
  testpeer::ClearProxyVariables();
  char tmpl[] = "/tmp/nolt-bench-desktop-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  {
    Bench b(root, nolt, NOLT_REFERENCE, NOLT_PROBE);
    std::printf("load average: %s\n", readFile("/proc/loadavg").c_str());
    if (only.empty() || only == "start") b.measureStart(runs);
    if (only.empty() || only == "startn") b.measureStartWith(runs, before, count, detail);
    if (only.empty() || only == "memory") b.measureMemory(detail);
    if (only.empty() || only == "stream") b.measureStream();
    if (only == "hostile") b.measureHostile(only_case, detail);
    std::printf("load average: %s\n", readFile("/proc/loadavg").c_str());
    b.finish();
  }
  std::error_code ec;
  if (!keep) fs::remove_all(root, ec);
  else std::printf("kept %s\n", root.c_str());
  return 0;
}

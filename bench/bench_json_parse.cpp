// Cost of reading one incoming frame: the message split (DecodeMessage) and
// the parse of its params (ParseJson), for hostile and ordinary shapes up to
// 16 MiB. Prints mean and p99 per shape of the thread's CPU time (steadier than
// wall time on a busy machine); parsing must stay linear in the input.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "remote/rpc/rpc_message.h"

namespace {

using namespace nolt;
using Clock = std::chrono::steady_clock;

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%06d", i);
  return buf;
}

std::string Notification(const std::string& params) {
  return "{\"method\":\"item/updated\",\"params\":" + params + "}";
}

// One object of n distinct members.
std::string WideObject(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += '"' + Key(i) + "\":" + std::to_string(i);
  }
  return s + "}";
}

// One object of n members over only n/2 names (every name given twice).
std::string DuplicatedObject(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += '"' + Key(i % (n / 2)) + "\":" + std::to_string(i);
  }
  return s + "}";
}

// A message of n top-level members (the splitter's own worst case).
std::string WideMessage(int n) {
  std::string s = "{\"method\":\"item/updated\"";
  for (int i = 0; i < n; ++i) s += ",\"" + Key(i) + "\":" + std::to_string(i);
  return s + ",\"params\":{}}";
}

// count arrays, each nested depth levels deep.
std::string DeepArrays(int count, int depth) {
  std::string s = "[";
  for (int c = 0; c < count; ++c) {
    if (c) s += ',';
    s.append(depth, '[');
    s += '1';
    s.append(depth, ']');
  }
  return s + "]";
}

// One string of about bytes bytes with escapes and Cyrillic text.
std::string LongString(size_t bytes) {
  const std::string piece = "текст \\\"в кавычках\\\" \\u00e9\\n";
  std::string s = "{\"text\":\"";
  while (s.size() < bytes) s += piece;
  return s + "\"}";
}

// Ordinary items until the text reaches bytes.
std::string MixedFrame(size_t bytes) {
  std::string s = "{\"items\":[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":\"item-" + std::to_string(i) +
         "\",\"type\":\"agentMessage\",\"text\":\"Ответ номер " + std::to_string(i) +
         ", с числами 1.5e3 и -42\",\"flags\":[true,false,null],\"meta\":{\"turn\":" + std::to_string(i / 10) +
         ",\"ms\":1734567890123}}";
  }
  return s + "]}";
}

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Figures {
  double mean_ms = 0;
  double p99_ms = 0;
  int runs = 0;
};

// Runs f at least 3 times (once when a run takes over 5 s) and for about 2 s.
Figures Measure(const std::function<void()>& f) {
  std::vector<double> ms;
  const auto start = Clock::now();
  for (;;) {
    const double t0 = CpuMs();
    f();
    ms.push_back(CpuMs() - t0);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (ms.size() >= 200 || (ms.size() >= 3 && total > 2.0) || total > 5.0) break;
  }
  Figures out;
  out.runs = static_cast<int>(ms.size());
  for (double v : ms) out.mean_ms += v;
  out.mean_ms /= ms.size();
  std::sort(ms.begin(), ms.end());
  out.p99_ms = ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
  return out;
}

const char* g_only = nullptr;  // runs only the shapes whose name holds this

// refused: the parse is expected to fail (over a limit) rather than succeed.
void Run(const char* name, const std::function<std::string()>& make, bool refused = false) {
  if (g_only && !std::string_view(name).contains(g_only)) return;
  const std::string frame = make();
  bool ok = true;
  // The message split, as the client reads every frame.
  Figures split = Measure([&] { ok = rpc::DecodeMessage(frame).has_value() && ok; });
  // The split and the parse of params, as a notification reaches the core.
  Figures parse = Measure([&] {
    auto m = rpc::DecodeMessage(frame);
    ok = m.has_value() && (m->Params.Parse().has_value() != refused) && ok;
  });
  std::printf("%-34s %8.2f MiB  split mean %9.2f ms p99 %9.2f ms  split+parse mean %9.2f ms p99 %9.2f ms  (%d/%d runs)%s\n",
              name, frame.size() / 1048576.0, split.mean_ms, split.p99_ms, parse.mean_ms, parse.p99_ms, split.runs,
              parse.runs, ok ? "" : refused ? "  NOT REFUSED" : "  FAILED");
  std::fflush(stdout);
}

}  // namespace

// nolt_bench_json_parse [PART]: PART picks the shapes whose name holds it.
int main(int argc, char** argv) {
  if (argc > 1) g_only = argv[1];
  constexpr size_t k16MiB = size_t{16} << 20;
  Run("160k members in params", [] { return Notification(WideObject(160'000)); });
  Run("160k members, each name twice", [] { return Notification(DuplicatedObject(160'000)); });
  Run("160k top-level members", [] { return WideMessage(160'000); });
  Run("deep arrays (222 x depth 9,000)", [] { return Notification(DeepArrays(222, 9'000)); });
  Run("deep arrays (900 x depth 9,000), refused", [] { return Notification(DeepArrays(900, 9'000)); }, true);
  Run("long string (16 MiB)", [] { return Notification(LongString(k16MiB - 64)); });
  Run("ordinary items (16 MiB)", [] { return Notification(MixedFrame(k16MiB - 64)); });
  Run("members (16 MiB, 1M members)", [] { return Notification(WideObject(1'000'000)); });
  Run("top-level members (16 MiB, 950k)", [] { return WideMessage(950'000); });
  return 0;
}

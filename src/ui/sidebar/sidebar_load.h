// The load gauges of a server card: the rows a sample shows, their number
// texts, the poll that asks the core for samples, and the drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/projects/projects.h"
#include "ui/kit/kit_layout.h"

namespace nolt::core {
struct Host;
}

namespace nolt::ui {

class App;

// One gauge row: its label, value text and fraction (0 to 1).
struct LoadGauge {
  std::string label;
  std::string value;
  double fraction = 0;
  bool amber = false;  // above 80 %
};
struct LoadGauges {
  std::vector<LoadGauge> bars;
  std::vector<std::string> diskLines;  // under the disk bar; empty without it
};
// The rows a sample shows.
LoadGauges LoadGaugeRows(const core::ServerLoad& s);
// The value divided by divisor with decimals digits and a decimal comma;
// "—" when absent, not finite or negative.
std::string diskNumber(std::optional<double> v, int decimals, double divisor);
// Bytes as GiB with one decimal and a decimal comma.
std::string loadGB(uint64_t bytes);
// "ядро", "ядра" or "ядер" for n cores.
std::string_view coresWord(int64_t n);

// The servers that a load task runs for, shared with the tasks.
struct LoadTasks {
  std::mutex mu;
  std::set<std::string> running;  // guarded by mu
  uint64_t starts = 0;            // tasks started; guarded by mu
};

// Frame code of the server card, Core::Mu held for reading: asks for a
// sample when one is due, starting at most one task per server.
void pollServerLoad(App& a, Ctx& ctx, const std::string& serverID, const core::Host* host);
// The gauges of a sample.
Dims serverLoad(App& a, Ctx& ctx, const core::ServerLoad& s);
Dims loadBar(App& a, Ctx& ctx, const LoadGauge& g);

}  // namespace nolt::ui

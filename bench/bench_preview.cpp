// One preview's cost: seconds from the engine's start to its first
// screencast frame, and the proportional memory (PSS) of the browser's
// processes once the page is drawn; for a layout and for a PDF page, each
// started RUNS times. Prints mean and p99.
// Usage: nolt_bench_preview [runs]
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "preview/preview_engine.h"
#include "preview/preview_page.h"
#include "preview/preview_pdf.h"
#include "preview/preview_fixtures.h"

using namespace nolt;
using namespace nolt::preview;
using namespace std::chrono_literals;

namespace {

// The PSS in KiB of every process in the group.
long groupPss(int pgid) {
  long total = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    // Names that are not numbers, such as "self", give 0 and are skipped.
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last one. "812 (a) b) S 1 800" leaves "S 1 800": state S, parent 1,
    // group 800.
    const size_t close = line.rfind(')');
    // A process that ended after it was listed leaves the line empty and is passed over here.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != pgid) continue;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string l; std::getline(smaps, l);) {
      // The colon keeps out longer keys such as "Pss_Anon:". atol skips the padding after it and
      // stops at the unit.
      if (l.rfind("Pss:", 0) == 0) total += std::atol(l.c_str() + 4);
    }
  }
  closedir(d);
  return total;
}

// The vector is taken by value, so sorting leaves the caller's order alone. With 10 runs the p99
// index is 9, the slowest run.
void report(const char* what, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  const double p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
  std::printf("%-28s mean %8.2f %s   p99 %8.2f %s   (%zu runs)\n", what, sum / double(v.size()), unit, p99, unit, v.size());
}

// Adds one sample to each vector. It returns only after the browser has finished, so one run's
// processes do not weigh on the next start.
bool run(EngineOptions o, std::vector<double>& seconds, std::vector<double>& pss) {
  const auto t0 = std::chrono::steady_clock::now();
  Result<std::shared_ptr<Browser>> b = Browser::Start(Context::Background(), o);
  if (!b) {
    std::fprintf(stderr, "start: %s\n", b.error().Message().c_str());
    return false;
  }
  // Polling every 2 ms makes the first-frame time coarse by about that much; the wait gives up
  // after 120 s.
  while ((*b)->Frame().revision == 0 && !(*b)->Frame().err) {
    if (std::chrono::steady_clock::now() - t0 > 120s) return false;
    std::this_thread::sleep_for(2ms);
  }
  // Taken before the settling pause, so that second is not counted.
  seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::this_thread::sleep_for(1s);  // the page settles
  // The browser's pid serves as the process group id, and dividing by 1024 turns KiB into MiB.
  pss.push_back(double(groupPss((*b)->Pid())) / 1024.0);
  (*b)->Close();
  while (!(*b)->Finished()) std::this_thread::sleep_for(5ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  // Both pages are built once, outside the timed part.
  Result<LayoutPage> layout = Document(testfixtures::kClickLayout, true);
  Result<PdfPage> pdf = PdfDocument(std::make_shared<const std::string>(testfixtures::RedPdf()), true, "");
  if (!layout || !pdf) return 1;
  std::vector<double> ls, lp, ps, pp;
  // Layout and PDF alternate, so a load that drifts during the run touches both.
  for (int i = 0; i < runs; ++i) {
    EngineOptions o;
    o.html = layout->html;
    o.width = 800;
    o.height = 600;
    o.gate = [](std::string_view url, std::string_view) { return AllowedResource(url); };
    if (!run(o, ls, lp)) return 1;
    EngineOptions q;
    q.html = pdf->html;
    q.width = 800;
    q.height = 600;
    q.loader = pdf->loader;
    // This gate refuses every URL, while the layout's asks AllowedResource; the PDF page also
    // brings its own loader.
    q.gate = [](std::string_view, std::string_view) { return false; };
    if (!run(q, ps, pp)) return 1;
  }
  report("layout: first frame", ls, "s");
  report("layout: browser PSS", lp, "MiB");
  report("PDF page: first frame", ps, "s");
  report("PDF page: browser PSS", pp, "MiB");
  return 0;
}

// Fuzz target for the readers of rate-limit records (Codex's reply and the
// proxy's accounts) and what is made from them: alert checks, alert keys and
// the toast texts, at a few fixed instants.
//
// Input: the JSON text of a reply. Every window read must hold its limits:
// a percentage in 0..100 and a length that is not negative.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/limits/limits.h"

namespace nolt::core {
namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "limits fuzz: %s\n", what);
  std::abort();
}

void Exercise(const QuotaAccount& account) {
  if (account.Groups.empty()) Die("an account without groups");
  for (const QuotaGroup& g : account.Groups) {
    if (g.Windows.empty()) Die("a group without windows");
    for (const QuotaWindow& w : g.Windows) {
      if (!(w.UsedPercent >= 0 && w.UsedPercent <= 100)) Die("percentage out of range");
      if (w.Seconds < 0) Die("negative window");
      for (int64_t now_s : {int64_t{0}, int64_t{1'700'000'000}, int64_t{-1'000'000}}) {
        const TimePoint now = TimePoint(std::chrono::seconds(now_s));
        bool exhausted = false;
        const bool low = limitWindowLow(w, 10, now, &exhausted);
        (void)limitAlertKey("s", limitGroupKey(account, g), w, now, exhausted);
        (void)limitAlertText("server", account, g, w, low && exhausted, now);
      }
      (void)limitWindowName(w);
    }
  }
}

void Run(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return;
  QuotaAccount codex;
  codex.Source = "codex";
  codex.Label = "Codex";
  codex.Groups = parseQuotaGroups(&*parsed);
  if (!codex.Groups.empty()) Exercise(codex);
  for (const QuotaAccount& a : parseProxyAccounts(*parsed)) Exercise(a);
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::core::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// Fuzz target for the fold of a parent dialogue's turns into subagents and
// the last message of a subagent's history.
//
// Input: the JSON text of a list of turns. Every subagent has a thread id
// and a name, a state of the four known ones, and appears once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/subagents/subagents.h"

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "subagents fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt;
  auto v = ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v || !v->is_array()) return 0;
  std::vector<Json> turns(v->begin(), v->end());
  std::set<std::string> seen;
  for (const core::Subagent& s : core::CollectSubagents(turns)) {
    if (s.ThreadID.empty() || s.Name.empty()) Die("a subagent without id or name");
    if (s.State != "running" && s.State != "completed" && s.State != "interrupted" && s.State != "errored") {
      Die("an unknown state");
    }
    if (!seen.insert(s.ThreadID).second) Die("a subagent listed twice");
    (void)s.LastEvent();
  }
  core::History h;
  h.Turns = std::move(turns);
  (void)core::SubagentLastMessage(&h);
  return 0;
}

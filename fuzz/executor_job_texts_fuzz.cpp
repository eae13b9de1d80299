// Fuzz target for the texts the executors screen makes of an agent's job and
// privileged approval: the job read from the input, its title, cause, reason,
// outcome, update verdict and result block, and the wrapping of long runs.
//
// Input: the JSON text of one job. The result block never exceeds its limit
// plus the cut note and always ends at a character boundary; wrapping only
// adds zero-width spaces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "core/executor/executor_jobs.h"
#include "core/executor/executor_policy.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {
namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "job texts fuzz: %s\n", what);
  std::abort();
}

void Check(std::string_view text) {
  auto job = executor::DecodeRecord<executor::Job>(text);
  if (job) {
    if (executorJobTitle(job->Operation).empty()) Die("empty title");
    (void)executorJobReason(*job);
    (void)executorJobOutcome(*job);
    (void)executorVerifiedUpdate(*job);
    const std::string result = executorJobResult(job->Result);
    if (result.size() > kMaxJobResultBytes + 64) Die("result over its limit");
    if (!ValidUtf8(result) && ValidUtf8(job->Result.bytes())) Die("result cut inside a character");
  }
  const std::string wrapped = privilegedWrap(text);
  std::string unwrapped;
  for (size_t i = 0; i < wrapped.size();) {
    if (std::string_view(wrapped).substr(i).starts_with("\u200b")) {
      i += 3;
      continue;
    }
    unwrapped += wrapped[i++];
  }
  if (text.find("\u200b") == std::string_view::npos && unwrapped != text) Die("wrap changed the text");
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::core::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

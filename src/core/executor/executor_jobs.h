// The texts of an executor job on the executors screen: its title, cause,
// reason and outcome, the verdict on an update offer it returned, its time
// and its result as indented JSON. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/raw_json.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {

// What a succeeded update check returns.
struct ExecutorUpdateOffer {
  RawJson Envelope;  // byte for byte
  std::string ActionHash;
  std::string PublisherSignature;

  static const JsonFields<ExecutorUpdateOffer>& JsonFieldsOf();
};

// The program name of a command path: after the last slash or backslash,
// "." for an empty path, "/" for slashes only.
std::string executorProgram(std::string_view path);
// One line of arguments; an empty one or one with a space or tab in double
// quotes. programOnly: the first argument by its program name.
std::string executorCommandLine(const std::vector<std::string>& argv, bool programOnly);
std::string executorJobTitle(const executor::Operation& op);
std::string executorJobCause(const executor::Job& job);
std::string executorJobReason(const executor::Job& job);
std::string executorJobOutcome(const executor::Job& job);
// The offer and whether the agent reports its publisher signature checked.
// The desktop verifies nothing itself: the verdict is the agent's word.
std::pair<ExecutorUpdateOffer, bool> executorVerifiedUpdate(const executor::Job& job);
// "HH:MM" today, else "DD.MM HH:MM"; empty for 0 or less.
std::string executorJobTime(int64_t createdAt, TimePoint now);
// The result indented by two spaces with members in name order and integers
// kept exactly; over 16000 bytes it is cut at a character boundary with a
// note. Empty when the result is empty or not JSON.
std::string executorJobResult(const RawJson& result);

inline constexpr size_t kMaxJobResultBytes = 16000;

}  // namespace nolt::core

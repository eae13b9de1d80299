// The words and command lines the executor cards show for an operation.
// Every string from the agent or the executor PC passes through ShownText; a
// token that needed escaping, or holds white space or quotes, is shown in
// double quotes so that word boundaries stay visible. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {

// The part of path after its last "/" or "\"; all of it when it has neither
// or ends in one.
std::string execProgramName(std::string_view path);
// One display token per element; element 0 by its program name.
std::vector<std::string> execCommandTokens(const std::vector<std::string>& argv);
// The tokens joined with single spaces.
std::string execCommandLine(const std::vector<std::string>& argv);
// The full form: the program with its path, line breaks kept.
std::string execFullCommandLine(const std::vector<std::string>& argv);
// Whether some field the cards show needed escaping.
bool execHidden(const executor::Operation& op);

struct WritePreview {
  int64_t size = 0;
  int64_t lines = 0;
  std::string text;
  bool binary = false;
};
// What a "write" would put into the file (its data is standard base64).
WritePreview execWritePreview(const executor::Operation& op);

// Bytes of text shown before a long single line is cut.
inline constexpr size_t kFirstLinesBytes = 600;
struct FirstLines {
  std::string shown;
  bool cut = false;
};
// The first n lines, else the first 600 bytes cut at a character boundary,
// with "…" when something was cut.
FirstLines execFirstLines(std::string_view text, size_t n);
// "Осталось M:SS"; a negative remainder shows as zero.
std::string execCountdown(Duration remaining);
// Why a request differs from the permanent rule it was compared with.
std::string execRuleHintText(const std::optional<executor::ExecRuleDifference>& d);
// One line for a "key", "type" or "click"; empty for other kinds.
std::string execInputText(const executor::Operation& op);

}  // namespace nolt::core

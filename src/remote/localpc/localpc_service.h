// The local PC service: carries out one request of a server's agent on this
// PC (describe it, run a command, read part of a file). It knows nothing of
// servers or permissions; the caller decides whether a request may run and
// sends the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"
#include "remote/localpc/localpc_launcher.h"

namespace nolt::localpc {

inline constexpr std::string_view kInfoMethod = "nolt/local/info";
inline constexpr std::string_view kExecMethod = "nolt/local/exec";
inline constexpr std::string_view kReadMethod = "nolt/local/read";

inline constexpr size_t kMaxArgv = 128;
inline constexpr int64_t kDefaultTimeoutSeconds = 30;
inline constexpr int64_t kMaxTimeoutSeconds = 120;
inline constexpr int64_t kDefaultReadLimit = 64 * 1024;
// Keeps a read's result, Base64 included, far below one message frame.
inline constexpr int64_t kMaxReadLimit = 512 * 1024;

// Params of "nolt/local/exec" (names matched without regard to letter case).
struct ExecParams {
  std::vector<std::string> Argv;  // program, then its arguments
  std::string Cwd;                // empty: the desktop's own directory; else absolute
  int64_t TimeoutSeconds = 0;     // below 1: 30; above 120: 120

  static const JsonFields<ExecParams>& JsonFieldsOf();
};

// Params of "nolt/local/read".
struct ReadParams {
  std::string Path;    // absolute path of a regular file
  int64_t Offset = 0;  // where reading starts
  int64_t Limit = 0;   // most bytes to read; 0: 64 KiB; at most 512 KiB

  static const JsonFields<ReadParams>& JsonFieldsOf();
};

// The "nolt/local/info" result; a text the system cannot tell is empty.
struct InfoResult {
  std::string Home;
  std::string Hostname;
  std::string Os;
  std::string User;

  static const JsonFields<InfoResult>& JsonFieldsOf();
};

struct ExecResult {
  bool Cancelled = false;  // the request's context ended first
  int64_t ExitCode = 0;    // -1 when the program left no exit status
  std::string Stderr;
  std::string Stdout;
  bool TimedOut = false;   // the time limit ended it
  bool Truncated = false;  // either stream was cut

  static const JsonFields<ExecResult>& JsonFieldsOf();
};

struct ReadResult {
  int64_t Bytes = 0;
  std::string Data;  // the bytes read; written as standard Base64
  bool Eof = false;  // offset + bytes reaches the size
  int64_t Offset = 0;
  int64_t Size = 0;

  static const JsonFields<ReadResult>& JsonFieldsOf();
};

// Any thread; requests share nothing.

// Serves one request: the result record as JSON, or an error whose text goes
// to the agent. When ctx ends a running command is ended with its process
// group (its result then says "cancelled") and a read gives up with ctx's
// error; a ctx already ended runs nothing.
Result<RawJson> Handle(const Context& ctx, std::string_view method, const RawJson& params,
                       Launcher& launcher = ProcessLauncher());

// The description of this PC.
InfoResult Info();

// One command: params checked, time limit applied, output bounded per stream.
Result<ExecResult> Exec(const Context& ctx, const ExecParams& params, Launcher& launcher = ProcessLauncher());

// One ranged read of a regular file.
Result<ReadResult> Read(const Context& ctx, const ReadParams& params);

}  // namespace nolt::localpc

// Digests and checks over the executor records. Every function is pure.
// Digests are 64 lowercase hexadecimal digits of SHA-256 over an optional
// domain-tag line (executor_tags.h) followed by the record's CanonicalJson.
// A failed check is an Error whose whole text is one of the codes below.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/raw_json.h"
#include "remote/executor/executor_records.h"

namespace nolt::executor {

// Failure codes; callers compare Error::Message() against them.
inline constexpr std::string_view kInvalidPrivilegedTarget = "invalid_privileged_target";
inline constexpr std::string_view kInvalidPrivilegedActionBinding = "invalid_privileged_action_binding";
inline constexpr std::string_view kUnexpectedPrivilegedParameters = "unexpected_privileged_parameters";
inline constexpr std::string_view kPrivilegedKeyNotAllowed = "privileged_key_not_allowed";
inline constexpr std::string_view kInvalidPrivilegedClick = "invalid_privileged_click";
inline constexpr std::string_view kPrivilegedActionNotAllowed = "privileged_action_not_allowed";
inline constexpr std::string_view kInvalidSystemPowerShellRequest = "invalid_system_powershell_request";
inline constexpr std::string_view kInvalidSystemPowerShellOperation = "invalid_system_powershell_operation";
inline constexpr std::string_view kInvalidExecutorName = "invalid_executor_name";
inline constexpr std::string_view kInvalidScenarioTimeout = "invalid_scenario_timeout";
inline constexpr std::string_view kInvalidScenarioResource = "invalid_scenario_resource";
inline constexpr std::string_view kUnknownScenarioParameter = "unknown_scenario_parameter";

// Limits of the checks.
inline constexpr size_t kMaxTokenBytes = 256;
inline constexpr int64_t kMaxPrivilegedCoordinate = 100000;
inline constexpr size_t kMaxSystemPowerShellScriptBytes = 8192;
inline constexpr int64_t kMaxSystemPowerShellTimeoutSeconds = 120;
inline constexpr size_t kMaxExecutorNameRunes = 80;
inline constexpr int64_t kMaxScenarioTimeoutSeconds = 120;
inline constexpr size_t kMaxScenarioResourceBytes = 512;

// Names of the scenario run parameters.
inline constexpr std::string_view kParamTimeoutSeconds = "timeoutSeconds";
inline constexpr std::string_view kParamResource = "resource";

// Scenario run parameters: name to raw JSON value.
using RunParameters = std::map<std::string, RawJson, std::less<>>;

// 1 to 256 bytes without NUL, CR, LF, TAB or space.
bool IsToken(std::string_view s);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// Digest of the operation's canonical JSON (no tag line).
std::string ActionHash(const Operation& op);
// Digest of kPrivilegedActionTag + the action's canonical JSON.
std::string PrivilegedActionHash(const PrivilegedAction& action);
// Digest of kPrivilegedApprovalTag + {"capability":<capability with an empty
// signature>,"action":<action>}.
std::string PrivilegedApprovalHash(const PrivilegedCapability& capability, const PrivilegedAction& action);
// Digest of kSystemPowerShellTag + the request's canonical JSON.
std::string SystemPowerShellHash(const SystemPowerShellRequest& request);

// The script and time limit of an operation that is a valid SYSTEM PowerShell
// request and sets no member but kind, text and time limit; otherwise
// kInvalidSystemPowerShellOperation.
Result<SystemPowerShellRequest> SystemPowerShellOperation(const Operation& op);

// An executor name: no surrounding white space, 1 to 80 code points, no
// character below U+0020 and no DEL; otherwise kInvalidExecutorName.
Status ValidateName(std::string_view name);

// A copy of op with the run parameters applied ("timeoutSeconds" 1 to 120;
// "resource" of 1 to 512 bytes without CR, LF or NUL, only for "network").
// The first bad parameter gives its code and no operation.
Result<Operation> ApplyRunParameters(const Operation& op, const RunParameters& params);

}  // namespace nolt::executor

// Wire records of the executor store: executors, jobs, approvals, rules,
// GUI sessions, privileged actions and the snapshot that carries them all.
//
// Writing: members in declared order under their exact names; members marked
// omit are left out when empty; a list that is not marked is written as null
// when empty. Reading (DecodeRecord): names matched without regard to letter
// case, unknown members skipped, absent members and null leave the field
// unchanged; wrong types, integers with a fraction or exponent or outside the
// field's range, malformed JSON and trailing data are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"

namespace nolt::executor {

// One action for an executor.
struct Operation {
  std::string GUISessionID;
  std::string Kind;
  std::vector<std::string> Argv;
  std::string Cwd;
  std::string Path;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Data;
  std::string Resource;
  int64_t TimeoutSeconds = 0;
  std::string SessionID;
  std::string FrameID;
  int64_t X = 0;
  int64_t Y = 0;
  std::string Button;
  std::string Text;
  std::string Key;

  friend bool operator==(const Operation&, const Operation&) = default;
  static const JsonFields<Operation>& JsonFieldsOf();
};

// Operation kinds.
inline constexpr std::string_view kKindExec = "exec";
inline constexpr std::string_view kKindRead = "read";
inline constexpr std::string_view kKindWrite = "write";
inline constexpr std::string_view kKindInfo = "info";
inline constexpr std::string_view kKindScreen = "screen";
inline constexpr std::string_view kKindClick = "click";
inline constexpr std::string_view kKindType = "type";
inline constexpr std::string_view kKindKey = "key";
inline constexpr std::string_view kKindResume = "resume";
inline constexpr std::string_view kKindNetwork = "network";
inline constexpr std::string_view kKindUpdate = "update";
inline constexpr std::string_view kKindUpdateCheck = "update-check";
inline constexpr std::string_view kKindSystemPowerShell = "system-powershell";

// A signed permission for one executor to run one job; carried unchanged.
struct Grant {
  std::string JobID;
  std::string ExecutorID;
  std::string Generation;
  std::string RequestHash;
  int64_t ExpiresAt = 0;
  std::string Signature;

  friend bool operator==(const Grant&, const Grant&) = default;
  static const JsonFields<Grant>& JsonFieldsOf();
};

// One operation started for an executor.
struct Job {
  std::string SystemPowerShellRuleID;
  int64_t SystemPowerShellRuleRevision = 0;
  std::string ID;
  std::string OperationID;
  std::string ExecutorID;
  std::string ExecutorName;
  std::string Generation;
  std::string ThreadID;
  executor::Operation Operation;
  std::string RequestHash;  // ActionHash of Operation
  std::string State;
  int64_t Revision = 0;
  std::string ExecRuleID;
  std::string ScenarioID;
  int64_t ScenarioVersion = 0;
  int64_t CreatedAt = 0;
  int64_t StartedAt = 0;
  int64_t FinishedAt = 0;
  RawJson Result;  // exactly as received; empty when absent
  std::string Error;
  std::optional<executor::Grant> Grant;

  friend bool operator==(const Job&, const Job&) = default;
  static const JsonFields<Job>& JsonFieldsOf();
};

// The owner's decision on a job that waits for approval.
struct Approval {
  std::string SystemPowerShellRuleID;
  int64_t SystemPowerShellRuleRevision = 0;
  std::string ID;
  std::string JobID;
  std::string ExecutorID;
  std::string RequestHash;
  int64_t Revision = 0;
  int64_t ExpiresAt = 0;
  std::string State;
  std::string ExecRuleID;
  std::string CloseReason;

  friend bool operator==(const Approval&, const Approval&) = default;
  static const JsonFields<Approval>& JsonFieldsOf();
};

// A saved operation that can be run again with parameters.
struct Scenario {
  std::string ID;
  std::string Name;
  std::string Description;
  int64_t Version = 0;
  executor::Operation Operation;

  friend bool operator==(const Scenario&, const Scenario&) = default;
  static const JsonFields<Scenario>& JsonFieldsOf();
};

// The owner's switches per executor; all always written.
struct Permissions {
  bool Diagnostics = false;
  bool Files = false;
  bool Exec = false;
  bool Screen = false;
  bool GUI = false;

  friend bool operator==(const Permissions&, const Permissions&) = default;
  static const JsonFields<Permissions>& JsonFieldsOf();
};

// What an executor reports about its PC.
struct Info {
  int64_t GUISessionsVersion = 0;
  std::string Name;
  std::string Hostname;
  std::string OS;
  std::string Architecture;
  std::string User;
  std::string Home;
  std::string Version;
  std::string ScreenState;

  friend bool operator==(const Info&, const Info&) = default;
  static const JsonFields<Info>& JsonFieldsOf();
};

// One paired executor.
struct Executor {
  std::string ID;
  std::string PublicKey;
  std::string Name;
  std::vector<std::string> Aliases;
  executor::Info Info;
  executor::Permissions Permissions;
  int64_t Revision = 0;
  std::string Generation;
  std::string BindingState;
  std::string ConnectionState;
  bool AccessEnabled = false;
  int64_t LastSeenAt = 0;

  friend bool operator==(const Executor&, const Executor&) = default;
  static const JsonFields<Executor>& JsonFieldsOf();
};

// A PC asking to be paired.
struct PairRequest {
  std::string ID;
  std::string ExecutorID;
  std::string PublicKey;
  executor::Info Info;
  std::string State;
  int64_t Revision = 0;
  int64_t CreatedAt = 0;
  int64_t ExpiresAt = 0;

  friend bool operator==(const PairRequest&, const PairRequest&) = default;
  static const JsonFields<PairRequest>& JsonFieldsOf();
};

// A permanent rule that lets one command line run without asking.
struct ExecRule {
  std::string ID;
  int64_t Revision = 0;
  std::string State;
  std::string ExecutorID;
  std::string Generation;
  std::vector<std::string> Argv;
  std::string Cwd;
  std::string CreatedFromApprovalID;
  std::string CreatedFromRequestHash;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t Uses = 0;
  int64_t LastUsedAt = 0;

  friend bool operator==(const ExecRule&, const ExecRule&) = default;
  static const JsonFields<ExecRule>& JsonFieldsOf();
};

// Why a job did not match a permanent exec rule.
struct ExecRuleDifference {
  std::string RuleID;
  std::string State;
  std::string Field;  // "cwd", "argument" or "arguments"
  int64_t Index = 0;
  std::string Expected;
  std::string Actual;

  friend bool operator==(const ExecRuleDifference&, const ExecRuleDifference&) = default;
  static const JsonFields<ExecRuleDifference>& JsonFieldsOf();
};

// A background PowerShell script to run as SYSTEM.
struct SystemPowerShellRequest {
  std::string Script;
  int64_t TimeoutSeconds = 0;

  // Script of 1 to 8192 bytes of valid UTF-8 without NUL, time limit of 1 to
  // 120 s; otherwise kInvalidSystemPowerShellRequest.
  Status Validate() const;

  friend bool operator==(const SystemPowerShellRequest&, const SystemPowerShellRequest&) = default;
  static const JsonFields<SystemPowerShellRequest>& JsonFieldsOf();
};

// A permanent rule for one exact SYSTEM PowerShell request.
struct SystemPowerShellRule {
  std::string ID;
  int64_t Revision = 0;
  std::string State;
  std::string Mode;
  std::string ExecutorID;
  std::string Generation;
  std::string BrokerID;
  std::string BrokerPublicKey;
  uint64_t EnrollmentEpoch = 0;
  SystemPowerShellRequest Request;
  std::string PayloadHash;  // SystemPowerShellHash of Request
  std::string CreatedFromApprovalID;
  std::string CreatedFromRequestHash;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t Uses = 0;
  int64_t LastUsedAt = 0;

  friend bool operator==(const SystemPowerShellRule&, const SystemPowerShellRule&) = default;
  static const JsonFields<SystemPowerShellRule>& JsonFieldsOf();
};

// A request or grant to control the mouse and keyboard of one executor for
// one dialogue.
struct GUISession {
  std::string ID;
  std::string ExecutorID;
  std::string ExecutorName;
  std::string Generation;
  std::string ThreadID;
  int64_t Revision = 0;
  std::string State;
  int64_t CreatedAt = 0;
  int64_t ExpiresAt = 0;
  std::string ClosedReason;

  friend bool operator==(const GUISession&, const GUISession&) = default;
  static const JsonFields<GUISession>& JsonFieldsOf();
};

// Where a privileged action applies; all always written.
struct PrivilegedTarget {
  std::string Domain;  // "elevated-ui" or "secure-desktop"
  std::string SessionID;
  std::string DesktopID;

  // Known domain and token identifiers; otherwise kInvalidPrivilegedTarget.
  Status Validate() const;

  friend bool operator==(const PrivilegedTarget&, const PrivilegedTarget&) = default;
  static const JsonFields<PrivilegedTarget>& JsonFieldsOf();
};

// One privileged action; all always written.
struct PrivilegedAction {
  std::string Kind;  // "key", "click", "resume", "screen", "windows"
  std::string FrameID;
  std::string GeometryID;
  std::string WindowID;
  int64_t X = 0;
  int64_t Y = 0;
  std::string Button;
  std::string Key;

  // Bound identifiers and the parameters its kind allows; otherwise one of
  // the five privileged action codes.
  Status Validate() const;

  friend bool operator==(const PrivilegedAction&, const PrivilegedAction&) = default;
  static const JsonFields<PrivilegedAction>& JsonFieldsOf();
};

// The broker's one-time offer to perform one privileged action; all always written.
struct PrivilegedCapability {
  int64_t Version = 0;
  std::string BrokerID;
  std::string ExecutorID;
  std::string OwnerGeneration;
  PrivilegedTarget Target;
  std::string BootID;
  std::string ChallengeNonce;
  uint64_t StopEpoch = 0;
  std::string JobID;
  std::string ActionHash;  // PrivilegedActionHash of the action
  int64_t IssuedAt = 0;
  int64_t ExpiresAt = 0;
  std::string Signature;  // never checked here; blanked in PrivilegedApprovalHash

  friend bool operator==(const PrivilegedCapability&, const PrivilegedCapability&) = default;
  static const JsonFields<PrivilegedCapability>& JsonFieldsOf();
};

// The owner's decision on a privileged action.
struct PrivilegedApproval {
  std::string RuleID;
  int64_t RuleRevision = 0;
  std::string ID;
  int64_t Revision = 0;
  std::string State;
  std::string ExecutorName;
  PrivilegedCapability Capability;
  PrivilegedAction Action;
  std::string EnvelopeHash;  // PrivilegedApprovalHash of Capability and Action
  int64_t CreatedAt = 0;

  friend bool operator==(const PrivilegedApproval&, const PrivilegedApproval&) = default;
  static const JsonFields<PrivilegedApproval>& JsonFieldsOf();
};

// The broker state of one executor; all always written.
struct PrivilegedStatus {
  std::string ExecutorID;
  std::string BrokerID;
  std::string State;  // "ready" when usable
  std::string Reason;
  bool NativeReady = false;
  std::string OwnerGeneration;
  std::string BootID;
  int64_t Revision = 0;
  int64_t CheckedAt = 0;
  int64_t ValidUntil = 0;

  friend bool operator==(const PrivilegedStatus&, const PrivilegedStatus&) = default;
  static const JsonFields<PrivilegedStatus>& JsonFieldsOf();
};

// A privileged action being carried out.
struct PrivilegedJob {
  std::string RuleID;
  int64_t RuleRevision = 0;
  std::string ID;
  std::string ApprovalID;
  std::string ExecutorID;
  std::string BrokerID;
  std::string State;
  std::string Error;
  int64_t Revision = 0;
  int64_t CreatedAt = 0;
  int64_t FinishedAt = 0;

  friend bool operator==(const PrivilegedJob&, const PrivilegedJob&) = default;
  static const JsonFields<PrivilegedJob>& JsonFieldsOf();
};

// A permanent rule for one kind of privileged action in one target domain.
struct PrivilegedRule {
  std::string ID;
  int64_t Revision = 0;
  std::string State;
  std::string Reason;
  std::string ExecutorID;
  std::string BrokerID;
  std::string OwnerGeneration;
  uint64_t EnrollmentEpoch = 0;
  std::string BootID;
  uint64_t StopEpoch = 0;
  std::string ActionKind;
  std::string TargetDomain;
  std::string CreatedFromApprovalID;
  std::string CreatedFromEnvelopeHash;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;

  friend bool operator==(const PrivilegedRule&, const PrivilegedRule&) = default;
  static const JsonFields<PrivilegedRule>& JsonFieldsOf();
};

// The agent's whole executor store at one moment. A feature version of 0
// means the agent does not offer that feature.
struct Snapshot {
  int64_t SystemPowerShellVersion = 0;
  std::vector<SystemPowerShellRule> SystemPowerShellRules;
  int64_t GUISessionsVersion = 0;
  std::vector<GUISession> GUISessions;
  int64_t ExecRulesVersion = 0;
  std::vector<ExecRule> ExecRules;
  int64_t PrivilegedPolicyVersion = 0;
  std::vector<PrivilegedRule> PrivilegedRules;
  int64_t PrivilegedVersion = 0;
  std::vector<PrivilegedStatus> PrivilegedStatuses;
  std::vector<PrivilegedApproval> PrivilegedApprovals;
  std::vector<PrivilegedJob> PrivilegedJobs;
  int64_t Revision = 0;
  std::vector<Executor> Executors;
  std::vector<PairRequest> Requests;
  std::vector<Job> Jobs;
  std::vector<Scenario> Scenarios;
  std::vector<Approval> Approvals;
  int64_t SnapshotAt = 0;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
  static const JsonFields<Snapshot>& JsonFieldsOf();
};

// Feature versions of the snapshot that this program understands.
inline constexpr int64_t kSystemPowerShellVersion = 1;
inline constexpr int64_t kGUISessionsVersion = 1;
inline constexpr int64_t kExecRulesVersion = 1;
inline constexpr int64_t kPrivilegedPolicyVersion = 1;
inline constexpr int64_t kPrivilegedVersion = 2;

// The executor-role policy carried by the relay's confirm frame.
struct Policy {
  int64_t GUISessionsVersion = 0;
  std::vector<std::string> ActiveGUISessions;
  std::string Status;  // "pending" or "approved"
  std::string RequestID;
  std::optional<executor::Executor> Executor;

  friend bool operator==(const Policy&, const Policy&) = default;
  static const JsonFields<Policy>& JsonFieldsOf();
};

// Reads one record from its JSON text by the wire rules above. The error text
// says what was refused.
template <JsonRecord T>
Result<T> DecodeRecord(std::string_view text) {
  T out{};
  if (auto st = DecodeJson(text, out, kGoDecode); !st) return std::unexpected(st.error());
  return out;
}

// Fills the members present in text into out; the others keep their values.
template <JsonRecord T>
Status DecodeRecordInto(std::string_view text, T& out) {
  return DecodeJson(text, out, kGoDecode);
}

// The record in its wire form (compact, Go's text escapes).
template <JsonRecord T>
std::string EncodeRecord(const T& v) {
  return EncodeJson(v);
}

// The record's canonical form for digests: the wire form, except that a byte
// that is not valid UTF-8 is written as the three bytes of U+FFFD.
template <JsonRecord T>
std::string CanonicalJson(const T& v) {
  return EncodeJson(v, WriteOptions{.escape_invalid_utf8 = false});
}

}  // namespace nolt::executor

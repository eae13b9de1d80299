#include "remote/executor/executor_records.h"

namespace nolt::executor {
namespace {

constexpr unsigned kOmit = kFieldOmitEmpty;
// A list that is always written: null when it holds nothing.
constexpr unsigned kList = kFieldNullIfEmpty;

}  // namespace

const JsonFields<Operation>& Operation::JsonFieldsOf() {
  static const JsonFields<Operation> f = JsonFields<Operation>()
      .Add("guiSessionId", &Operation::GUISessionID, kOmit)
      .Add("kind", &Operation::Kind)
      .Add("argv", &Operation::Argv, kOmit)
      .Add("cwd", &Operation::Cwd, kOmit)
      .Add("path", &Operation::Path, kOmit)
      .Add("offset", &Operation::Offset, kOmit)
      .Add("limit", &Operation::Limit, kOmit)
      .Add("data", &Operation::Data, kOmit)
      .Add("resource", &Operation::Resource, kOmit)
      .Add("timeoutSeconds", &Operation::TimeoutSeconds, kOmit)
      .Add("sessionId", &Operation::SessionID, kOmit)
      .Add("frameId", &Operation::FrameID, kOmit)
      .Add("x", &Operation::X, kOmit)
      .Add("y", &Operation::Y, kOmit)
      .Add("button", &Operation::Button, kOmit)
      .Add("text", &Operation::Text, kOmit)
      .Add("key", &Operation::Key, kOmit);
  return f;
}

const JsonFields<Grant>& Grant::JsonFieldsOf() {
  static const JsonFields<Grant> f = JsonFields<Grant>()
      .Add("jobId", &Grant::JobID)
      .Add("executorId", &Grant::ExecutorID)
      .Add("generation", &Grant::Generation)
      .Add("requestHash", &Grant::RequestHash)
      .Add("expiresAt", &Grant::ExpiresAt)
      .Add("signature", &Grant::Signature);
  return f;
}

const JsonFields<Job>& Job::JsonFieldsOf() {
  static const JsonFields<Job> f = JsonFields<Job>()
      .Add("systemPowerShellRuleId", &Job::SystemPowerShellRuleID, kOmit)
      .Add("systemPowerShellRuleRevision", &Job::SystemPowerShellRuleRevision, kOmit)
      .Add("id", &Job::ID)
      .Add("operationId", &Job::OperationID)
      .Add("executorId", &Job::ExecutorID)
      .Add("executorName", &Job::ExecutorName)
      .Add("generation", &Job::Generation)
      .Add("threadId", &Job::ThreadID, kOmit)
      .Add("operation", &Job::Operation)
      .Add("requestHash", &Job::RequestHash)
      .Add("state", &Job::State)
      .Add("revision", &Job::Revision)
      .Add("execRuleId", &Job::ExecRuleID, kOmit)
      .Add("scenarioId", &Job::ScenarioID, kOmit)
      .Add("scenarioVersion", &Job::ScenarioVersion, kOmit)
      .Add("createdAt", &Job::CreatedAt)
      .Add("startedAt", &Job::StartedAt, kOmit)
      .Add("finishedAt", &Job::FinishedAt, kOmit)
      .Add("result", &Job::Result, kOmit)
      .Add("error", &Job::Error, kOmit)
      .Add("grant", &Job::Grant, kOmit);
  return f;
}

const JsonFields<Approval>& Approval::JsonFieldsOf() {
  static const JsonFields<Approval> f = JsonFields<Approval>()
      .Add("systemPowerShellRuleId", &Approval::SystemPowerShellRuleID, kOmit)
      .Add("systemPowerShellRuleRevision", &Approval::SystemPowerShellRuleRevision, kOmit)
      .Add("id", &Approval::ID)
      .Add("jobId", &Approval::JobID)
      .Add("executorId", &Approval::ExecutorID)
      .Add("requestHash", &Approval::RequestHash)
      .Add("revision", &Approval::Revision)
      .Add("expiresAt", &Approval::ExpiresAt)
      .Add("state", &Approval::State)
      .Add("execRuleId", &Approval::ExecRuleID, kOmit)
      .Add("closeReason", &Approval::CloseReason, kOmit);
  return f;
}

const JsonFields<Scenario>& Scenario::JsonFieldsOf() {
  static const JsonFields<Scenario> f = JsonFields<Scenario>()
      .Add("id", &Scenario::ID)
      .Add("name", &Scenario::Name)
      .Add("description", &Scenario::Description)
      .Add("version", &Scenario::Version)
      .Add("operation", &Scenario::Operation);
  return f;
}

const JsonFields<Permissions>& Permissions::JsonFieldsOf() {
  static const JsonFields<Permissions> f = JsonFields<Permissions>()
      .Add("diagnostics", &Permissions::Diagnostics)
      .Add("files", &Permissions::Files)
      .Add("exec", &Permissions::Exec)
      .Add("screen", &Permissions::Screen)
      .Add("gui", &Permissions::GUI);
  return f;
}

const JsonFields<Info>& Info::JsonFieldsOf() {
  static const JsonFields<Info> f = JsonFields<Info>()
      .Add("guiSessionsVersion", &Info::GUISessionsVersion, kOmit)
      .Add("name", &Info::Name)
      .Add("hostname", &Info::Hostname)
      .Add("os", &Info::OS)
      .Add("architecture", &Info::Architecture)
      .Add("user", &Info::User)
      .Add("home", &Info::Home)
      .Add("version", &Info::Version)
      .Add("screenState", &Info::ScreenState);
  return f;
}

const JsonFields<Executor>& Executor::JsonFieldsOf() {
  static const JsonFields<Executor> f = JsonFields<Executor>()
      .Add("id", &Executor::ID)
      .Add("publicKey", &Executor::PublicKey)
      .Add("name", &Executor::Name)
      .Add("aliases", &Executor::Aliases, kList)
      .Add("info", &Executor::Info)
      .Add("permissions", &Executor::Permissions)
      .Add("revision", &Executor::Revision)
      .Add("generation", &Executor::Generation)
      .Add("bindingState", &Executor::BindingState)
      .Add("connectionState", &Executor::ConnectionState)
      .Add("accessEnabled", &Executor::AccessEnabled)
      .Add("lastSeenAt", &Executor::LastSeenAt);
  return f;
}

const JsonFields<PairRequest>& PairRequest::JsonFieldsOf() {
  static const JsonFields<PairRequest> f = JsonFields<PairRequest>()
      .Add("id", &PairRequest::ID)
      .Add("executorId", &PairRequest::ExecutorID)
      .Add("publicKey", &PairRequest::PublicKey)
      .Add("info", &PairRequest::Info)
      .Add("state", &PairRequest::State)
      .Add("revision", &PairRequest::Revision)
      .Add("createdAt", &PairRequest::CreatedAt)
      .Add("expiresAt", &PairRequest::ExpiresAt);
  return f;
}

const JsonFields<ExecRule>& ExecRule::JsonFieldsOf() {
  static const JsonFields<ExecRule> f = JsonFields<ExecRule>()
      .Add("id", &ExecRule::ID)
      .Add("revision", &ExecRule::Revision)
      .Add("state", &ExecRule::State)
      .Add("executorId", &ExecRule::ExecutorID)
      .Add("generation", &ExecRule::Generation)
      .Add("argv", &ExecRule::Argv, kList)
      .Add("cwd", &ExecRule::Cwd, kOmit)
      .Add("createdFromApprovalId", &ExecRule::CreatedFromApprovalID)
      .Add("createdFromRequestHash", &ExecRule::CreatedFromRequestHash)
      .Add("createdAt", &ExecRule::CreatedAt)
      .Add("updatedAt", &ExecRule::UpdatedAt)
      .Add("uses", &ExecRule::Uses)
      .Add("lastUsedAt", &ExecRule::LastUsedAt, kOmit);
  return f;
}

const JsonFields<ExecRuleDifference>& ExecRuleDifference::JsonFieldsOf() {
  static const JsonFields<ExecRuleDifference> f = JsonFields<ExecRuleDifference>()
      .Add("ruleId", &ExecRuleDifference::RuleID)
      .Add("state", &ExecRuleDifference::State)
      .Add("field", &ExecRuleDifference::Field)
      .Add("index", &ExecRuleDifference::Index, kOmit)
      .Add("expected", &ExecRuleDifference::Expected, kOmit)
      .Add("actual", &ExecRuleDifference::Actual, kOmit);
  return f;
}

const JsonFields<SystemPowerShellRequest>& SystemPowerShellRequest::JsonFieldsOf() {
  static const JsonFields<SystemPowerShellRequest> f = JsonFields<SystemPowerShellRequest>()
      .Add("script", &SystemPowerShellRequest::Script)
      .Add("timeoutSeconds", &SystemPowerShellRequest::TimeoutSeconds);
  return f;
}

const JsonFields<SystemPowerShellRule>& SystemPowerShellRule::JsonFieldsOf() {
  static const JsonFields<SystemPowerShellRule> f = JsonFields<SystemPowerShellRule>()
      .Add("id", &SystemPowerShellRule::ID)
      .Add("revision", &SystemPowerShellRule::Revision)
      .Add("state", &SystemPowerShellRule::State)
      .Add("mode", &SystemPowerShellRule::Mode)
      .Add("executorId", &SystemPowerShellRule::ExecutorID)
      .Add("generation", &SystemPowerShellRule::Generation)
      .Add("brokerId", &SystemPowerShellRule::BrokerID)
      .Add("brokerPublicKey", &SystemPowerShellRule::BrokerPublicKey)
      .Add("enrollmentEpoch", &SystemPowerShellRule::EnrollmentEpoch)
      .Add("request", &SystemPowerShellRule::Request)
      .Add("payloadHash", &SystemPowerShellRule::PayloadHash)
      .Add("createdFromApprovalId", &SystemPowerShellRule::CreatedFromApprovalID)
      .Add("createdFromRequestHash", &SystemPowerShellRule::CreatedFromRequestHash)
      .Add("createdAt", &SystemPowerShellRule::CreatedAt)
      .Add("updatedAt", &SystemPowerShellRule::UpdatedAt)
      .Add("uses", &SystemPowerShellRule::Uses)
      .Add("lastUsedAt", &SystemPowerShellRule::LastUsedAt, kOmit);
  return f;
}

const JsonFields<GUISession>& GUISession::JsonFieldsOf() {
  static const JsonFields<GUISession> f = JsonFields<GUISession>()
      .Add("id", &GUISession::ID)
      .Add("executorId", &GUISession::ExecutorID)
      .Add("executorName", &GUISession::ExecutorName)
      .Add("generation", &GUISession::Generation)
      .Add("threadId", &GUISession::ThreadID)
      .Add("revision", &GUISession::Revision)
      .Add("state", &GUISession::State)
      .Add("createdAt", &GUISession::CreatedAt)
      .Add("expiresAt", &GUISession::ExpiresAt, kOmit)
      .Add("closedReason", &GUISession::ClosedReason, kOmit);
  return f;
}

const JsonFields<PrivilegedTarget>& PrivilegedTarget::JsonFieldsOf() {
  static const JsonFields<PrivilegedTarget> f = JsonFields<PrivilegedTarget>()
      .Add("domain", &PrivilegedTarget::Domain)
      .Add("sessionId", &PrivilegedTarget::SessionID)
      .Add("desktopId", &PrivilegedTarget::DesktopID);
  return f;
}

const JsonFields<PrivilegedAction>& PrivilegedAction::JsonFieldsOf() {
  static const JsonFields<PrivilegedAction> f = JsonFields<PrivilegedAction>()
      .Add("kind", &PrivilegedAction::Kind)
      .Add("frameId", &PrivilegedAction::FrameID)
      .Add("geometryId", &PrivilegedAction::GeometryID)
      .Add("windowId", &PrivilegedAction::WindowID)
      .Add("x", &PrivilegedAction::X)
      .Add("y", &PrivilegedAction::Y)
      .Add("button", &PrivilegedAction::Button)
      .Add("key", &PrivilegedAction::Key);
  return f;
}

const JsonFields<PrivilegedCapability>& PrivilegedCapability::JsonFieldsOf() {
  static const JsonFields<PrivilegedCapability> f = JsonFields<PrivilegedCapability>()
      .Add("version", &PrivilegedCapability::Version)
      .Add("brokerId", &PrivilegedCapability::BrokerID)
      .Add("executorId", &PrivilegedCapability::ExecutorID)
      .Add("ownerGeneration", &PrivilegedCapability::OwnerGeneration)
      .Add("target", &PrivilegedCapability::Target)
      .Add("bootId", &PrivilegedCapability::BootID)
      .Add("challengeNonce", &PrivilegedCapability::ChallengeNonce)
      .Add("stopEpoch", &PrivilegedCapability::StopEpoch)
      .Add("jobId", &PrivilegedCapability::JobID)
      .Add("actionHash", &PrivilegedCapability::ActionHash)
      .Add("issuedAt", &PrivilegedCapability::IssuedAt)
      .Add("expiresAt", &PrivilegedCapability::ExpiresAt)
      .Add("signature", &PrivilegedCapability::Signature);
  return f;
}

const JsonFields<PrivilegedApproval>& PrivilegedApproval::JsonFieldsOf() {
  static const JsonFields<PrivilegedApproval> f = JsonFields<PrivilegedApproval>()
      .Add("ruleId", &PrivilegedApproval::RuleID, kOmit)
      .Add("ruleRevision", &PrivilegedApproval::RuleRevision, kOmit)
      .Add("id", &PrivilegedApproval::ID)
      .Add("revision", &PrivilegedApproval::Revision)
      .Add("state", &PrivilegedApproval::State)
      .Add("executorName", &PrivilegedApproval::ExecutorName)
      .Add("capability", &PrivilegedApproval::Capability)
      .Add("action", &PrivilegedApproval::Action)
      .Add("envelopeHash", &PrivilegedApproval::EnvelopeHash)
      .Add("createdAt", &PrivilegedApproval::CreatedAt);
  return f;
}

const JsonFields<PrivilegedStatus>& PrivilegedStatus::JsonFieldsOf() {
  static const JsonFields<PrivilegedStatus> f = JsonFields<PrivilegedStatus>()
      .Add("executorId", &PrivilegedStatus::ExecutorID)
      .Add("brokerId", &PrivilegedStatus::BrokerID)
      .Add("state", &PrivilegedStatus::State)
      .Add("reason", &PrivilegedStatus::Reason)
      .Add("nativeReady", &PrivilegedStatus::NativeReady)
      .Add("ownerGeneration", &PrivilegedStatus::OwnerGeneration)
      .Add("bootId", &PrivilegedStatus::BootID)
      .Add("revision", &PrivilegedStatus::Revision)
      .Add("checkedAt", &PrivilegedStatus::CheckedAt)
      .Add("validUntil", &PrivilegedStatus::ValidUntil);
  return f;
}

const JsonFields<PrivilegedJob>& PrivilegedJob::JsonFieldsOf() {
  static const JsonFields<PrivilegedJob> f = JsonFields<PrivilegedJob>()
      .Add("ruleId", &PrivilegedJob::RuleID, kOmit)
      .Add("ruleRevision", &PrivilegedJob::RuleRevision, kOmit)
      .Add("id", &PrivilegedJob::ID)
      .Add("approvalId", &PrivilegedJob::ApprovalID)
      .Add("executorId", &PrivilegedJob::ExecutorID)
      .Add("brokerId", &PrivilegedJob::BrokerID)
      .Add("state", &PrivilegedJob::State)
      .Add("error", &PrivilegedJob::Error, kOmit)
      .Add("revision", &PrivilegedJob::Revision)
      .Add("createdAt", &PrivilegedJob::CreatedAt)
      .Add("finishedAt", &PrivilegedJob::FinishedAt, kOmit);
  return f;
}

const JsonFields<PrivilegedRule>& PrivilegedRule::JsonFieldsOf() {
  static const JsonFields<PrivilegedRule> f = JsonFields<PrivilegedRule>()
      .Add("id", &PrivilegedRule::ID)
      .Add("revision", &PrivilegedRule::Revision)
      .Add("state", &PrivilegedRule::State)
      .Add("reason", &PrivilegedRule::Reason, kOmit)
      .Add("executorId", &PrivilegedRule::ExecutorID)
      .Add("brokerId", &PrivilegedRule::BrokerID)
      .Add("ownerGeneration", &PrivilegedRule::OwnerGeneration)
      .Add("enrollmentEpoch", &PrivilegedRule::EnrollmentEpoch)
      .Add("bootId", &PrivilegedRule::BootID)
      .Add("stopEpoch", &PrivilegedRule::StopEpoch)
      .Add("actionKind", &PrivilegedRule::ActionKind)
      .Add("targetDomain", &PrivilegedRule::TargetDomain)
      .Add("createdFromApprovalId", &PrivilegedRule::CreatedFromApprovalID)
      .Add("createdFromEnvelopeHash", &PrivilegedRule::CreatedFromEnvelopeHash)
      .Add("createdAt", &PrivilegedRule::CreatedAt)
      .Add("updatedAt", &PrivilegedRule::UpdatedAt);
  return f;
}

const JsonFields<Snapshot>& Snapshot::JsonFieldsOf() {
  static const JsonFields<Snapshot> f = JsonFields<Snapshot>()
      .Add("systemPowerShellVersion", &Snapshot::SystemPowerShellVersion, kOmit)
      .Add("systemPowerShellRules", &Snapshot::SystemPowerShellRules, kOmit)
      .Add("guiSessionsVersion", &Snapshot::GUISessionsVersion, kOmit)
      .Add("guiSessions", &Snapshot::GUISessions, kOmit)
      .Add("execRulesVersion", &Snapshot::ExecRulesVersion, kOmit)
      .Add("execRules", &Snapshot::ExecRules, kOmit)
      .Add("privilegedPolicyVersion", &Snapshot::PrivilegedPolicyVersion, kOmit)
      .Add("privilegedRules", &Snapshot::PrivilegedRules, kOmit)
      .Add("privilegedVersion", &Snapshot::PrivilegedVersion, kOmit)
      .Add("privilegedStatuses", &Snapshot::PrivilegedStatuses, kOmit)
      .Add("privilegedApprovals", &Snapshot::PrivilegedApprovals, kOmit)
      .Add("privilegedJobs", &Snapshot::PrivilegedJobs, kOmit)
      .Add("revision", &Snapshot::Revision)
      .Add("executors", &Snapshot::Executors, kList)
      .Add("requests", &Snapshot::Requests, kList)
      .Add("jobs", &Snapshot::Jobs, kList)
      .Add("scenarios", &Snapshot::Scenarios, kList)
      .Add("approvals", &Snapshot::Approvals, kList)
      .Add("snapshotAt", &Snapshot::SnapshotAt);
  return f;
}

const JsonFields<Policy>& Policy::JsonFieldsOf() {
  static const JsonFields<Policy> f = JsonFields<Policy>()
      .Add("guiSessionsVersion", &Policy::GUISessionsVersion, kOmit)
      .Add("activeGuiSessions", &Policy::ActiveGUISessions, kOmit)
      .Add("status", &Policy::Status)
      .Add("requestId", &Policy::RequestID, kOmit)
      .Add("executor", &Policy::Executor, kOmit);
  return f;
}

}  // namespace nolt::executor

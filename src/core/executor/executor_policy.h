// Privileged (SYSTEM) approvals and permanent rules as the executors screen
// judges them: whether an approval is well formed and bound by its hashes,
// whether a fresh readiness report of the same broker covers the present
// moment, whether a rule may be shown with its controls, and the texts that
// describe an approval. Pure functions, apart from the screen's clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/executor/executors_screen.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {

// 1 to 256 bytes without NUL, CR, LF, TAB or space.
bool cleanID(std::string_view s);

// Pending, bound by its action and envelope hashes, valid for at most 60 s.
bool privilegedValid(const executor::PrivilegedApproval& a);
// Valid, and a ready status of the same broker, boot and owner generation
// whose window of at most 3 s covers the snapshot's time.
bool privilegedReady(const executor::Snapshot& s, const executor::PrivilegedApproval& a);
// The present moment as the screen estimates it: the later of the local
// clock and the snapshot's time plus the whole seconds since it arrived.
int64_t privilegedNow(const ExecutorScreen& s, const ExecutorScreenLink& link);
// Whether the approval may be decided now.
bool privilegedActive(const ExecutorScreen& s, const ExecutorScreenLink& link, const executor::PrivilegedApproval& a);

// Labels of a privileged action kind: one action, and the class of actions
// a permanent rule covers. Empty for unknown kinds.
std::string privilegedActionLabel(std::string_view kind);
std::string privilegedActionClass(std::string_view kind);
// Labels of a target domain: in a summary, and in a rule's scope (empty for
// unknown domains).
std::string privilegedDomainSummary(std::string_view domain);
std::string privilegedDomainScope(std::string_view domain);

std::string privilegedSummary(const executor::PrivilegedApproval& a);
std::string privilegedDetail(const executor::PrivilegedApproval& a);
std::string privilegedScope(const executor::PrivilegedApproval& a);
// A zero-width space after every 24 runes without a line feed or space.
std::string privilegedWrap(std::string_view text);

bool execRuleValid(const executor::ExecRule& r);
bool systemPowerShellRuleValid(const executor::SystemPowerShellRule& r);
bool privilegedRuleValid(const executor::PrivilegedRule& r);

// The Russian label of a rule state.
std::string ruleStateLabel(std::string_view state);

}  // namespace nolt::core

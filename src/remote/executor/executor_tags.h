// Domain-tag lines that open the tagged executor digests. The agent hashes
// the same lines, so each text is fixed byte for byte, line feed included.
#pragma once

#include <string_view>

namespace nolt::executor {

// Opens PrivilegedActionHash.
inline constexpr std::string_view kPrivilegedActionTag = "nolt-privileged-action-v2\n";
// Opens PrivilegedApprovalHash.
inline constexpr std::string_view kPrivilegedApprovalTag = "nolt-privileged-approval-envelope\n";
// Opens SystemPowerShellHash.
inline constexpr std::string_view kSystemPowerShellTag = "nolt-system-powershell-background-request-v1\n";

static_assert(kPrivilegedActionTag.size() == 26);
static_assert(kPrivilegedApprovalTag.size() == 34);
static_assert(kSystemPowerShellTag.size() == 45);

}  // namespace nolt::executor

// The demo agent's executor requests: one PC with a few approvals in one
// dialogue (waiting, with a disguised name, expired, allowed once, run by a
// permanent rule, a SYSTEM PowerShell script run by its rule), their history
// page by page, decisions, rule revocation and job reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "peer/peer_agent.h"

namespace nolt::testpeer {

// Serves the executor methods on agent for the dialogue thread_id; the
// disguised request expires soon_s seconds after the start. Returns what its
// executor list holds (rules, versions, revision), for a fuller list.
std::function<Json()> InstallExecutorDemo(TestAgent& agent, const std::string& thread_id, int64_t soon_s = 45);

}  // namespace nolt::testpeer

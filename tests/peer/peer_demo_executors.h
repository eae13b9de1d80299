// The demo agent's executors screen: two PCs (one ready, one offline), a
// pairing request, saved scenarios, a few jobs, one-time invitations, the
// executor settings and a desktop control session waiting in one dialogue.
#pragma once

#include <functional>
#include <string>

#include "peer/peer_agent.h"

namespace nolt::testpeer {

// Serves the executors screen's methods on agent; the control session
// belongs to the dialogue thread_id. base, when given, adds its members
// (rules and their versions) to every list, and its revision.
void InstallExecutorsDemo(TestAgent& agent, const std::string& thread_id, std::function<Json()> base = {});

}  // namespace nolt::testpeer

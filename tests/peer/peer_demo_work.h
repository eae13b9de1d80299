// The work the demo agent shows before each answer: a reasoning item whose
// text and summary stream in, a plan that streams in, and a call of an MCP
// tool that reports its progress, each started and then completed.
#pragma once

#include <functional>
#include <string>

#include "base/json/json.h"
#include "peer/peer_agent.h"

namespace nolt::testpeer {

// Sends the work items of one turn to session; pause waits between pieces
// (false: stop now), cut tells an interrupt. The completed items are appended
// to done. False when stopped or the session failed; true when finished or cut.
bool StreamDemoWork(AgentSession& session, const std::string& thread_id, const std::string& turn_id,
                    const std::function<bool()>& pause, const std::function<bool()>& cut, Json& done);

}  // namespace nolt::testpeer

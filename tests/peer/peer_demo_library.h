// The agent's side of the shared library ("nolt/library/sync"): one library
// of read records and text macros for every connection, merged by the
// newer stamp, with "nolt/library/updated" sent to every connection when a
// sync changed it.
#pragma once

#include "peer/peer_agent.h"

namespace nolt::testpeer {

void InstallLibrary(TestAgent& agent);

}  // namespace nolt::testpeer

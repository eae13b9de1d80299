// Stop requests the system makes of a program that serves until told to
// stop: SIGINT (Ctrl+C) and SIGTERM on Linux; Ctrl+C, Ctrl+Break, its console
// closed, the user logging off and the system shutting down on Windows.
#pragma once

#include "base/error.h"

namespace nolt::platform {

// Keeps stop requests from ending the process, so that WaitForStopRequest
// takes them. Called on the main thread before any other thread starts: on
// Linux the signals are blocked in the calling thread, and only threads
// started after it inherit that. Calling it again changes nothing.
Status HoldStopRequests();
// Waits for one stop request; one that arrived since HoldStopRequests and
// was not yet taken counts (several before a wait count as one).
void WaitForStopRequest();
// Makes a stop request of this process alone: SIGTERM to it (Linux); on
// Windows what its console handler does with a request (a console event
// would reach every process of the console).
Status RequestStop();

}  // namespace nolt::platform

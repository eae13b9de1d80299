/*
 * Turns SIGINT and SIGTERM into something a thread can wait for: HoldStopRequests must run before
 * other threads start, as they inherit its mask, and WaitForStopRequest then takes one.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/stop_request.h"

namespace nolt::platform {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

Status HoldStopRequests() {
  const sigset_t set = StopSignals();
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return Fail(Error::New("сигналы остановки не перехвачены: " + std::generic_category().message(rc)));
  }
  return Ok();
}

void WaitForStopRequest() {
  const sigset_t set = StopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

Status RequestStop() {
  // The signal is sent to the whole process and stays pending until sigwait takes it.
  if (kill(getpid(), SIGTERM) != 0) {
    return Fail(Error::New("сигнал остановки не отправлен: " + std::generic_category().message(errno)));
  }
  return Ok();
}

}  // namespace nolt::platform

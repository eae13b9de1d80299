// nolt-testpeer: the loopback relay and agent on their own, for trying the
// desktop by hand. Prints an invitation link and the CA file to trust, then
// serves until interrupted.
#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "peer/peer_testpeer.h"

int main() {
  using namespace nolt;
  // Every thread started from here on inherits the blocked signals; only
  // sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testpeer::TestPeer peer;
  if (auto st = peer.Start(); !st) {
    std::fprintf(stderr, "nolt-testpeer: %s\n", st.error().Message().c_str());
    return 1;
  }
  const testpeer::PeerServer server = peer.AddServer();
  std::printf("relay:      %s\n", peer.relay().Origin().c_str());
  std::printf("trust:      SSL_CERT_FILE=%s\n", peer.relay().CAFile().c_str());
  std::printf("invitation: %s\n", peer.InvitationLink(server).c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  peer.Stop();
  return 0;
}

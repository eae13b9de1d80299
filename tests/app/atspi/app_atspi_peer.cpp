// The demo server for the assistive-technology test of the window: starts the
// loopback relay with the demo agent, pairs the data folder given on the
// command line with it, prints the CA file to trust and "ready", and serves
// until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/context.h"
#include "core/core.h"
#include "peer/peer_demo.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"

int main(int argc, char** argv) {
  using namespace nolt;
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_atspi_peer DATA_DIR\n");
    return 2;
  }
  testpeer::TestPeer peer;
  // No executor request expires while the test runs: the count of requests
  // waiting stays as it is once the late approval has come.
  testpeer::DemoAgent demo(peer.agent(), testpeer::DemoOptions{.executor_soon = std::chrono::minutes(30)});
  if (auto st = peer.Start(); !st) {
    std::fprintf(stderr, "app_atspi_peer: %s\n", st.error().Message().c_str());
    return 1;
  }
  const testpeer::PeerServer server = peer.AddServer();
  testpeer::TrustRelayInThisProcess(peer.relay());
  {
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = argv[1]});
    if (!opened) {
      std::fprintf(stderr, "app_atspi_peer: %s\n", opened.error().Message().c_str());
      return 1;
    }
    auto paired = (*opened)->Pair(Context::Background(), peer.InvitationLink(server), "Стенд", nullptr);
    (*opened)->Shutdown();
    if (!paired) {
      std::fprintf(stderr, "app_atspi_peer: %s\n", paired.error().Message().c_str());
      return 1;
    }
  }
  std::printf("trust: %s\nready\n", peer.relay().CAFile().c_str());
  std::fflush(stdout);
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  demo.Stop();
  peer.Stop();
  return 0;
}

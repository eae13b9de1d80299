// nolt-testpeer: the loopback relay and the demo agent on their own, for
// trying the desktop by hand. Prints an invitation link and the CA file to
// trust, then serves until interrupted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "peer/peer_demo.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "platform/stop_request.h"

namespace {

// Goes to stdout for --help and to stderr after an unknown option. The default of 60 is written
// out by hand and has to match the one in DemoOptions, which applies when --dialogues is absent.
constexpr const char* kUsage =
    "Usage: nolt-testpeer [--bare] [--codex-only | --older-agent] [--dialogues N] [--help]\n"
    "\n"
    "Starts a loopback relay with one server behind it and prints the CA file\n"
    "to trust and an invitation link to pair the desktop with; serves until\n"
    "interrupted (Ctrl+C).\n"
    "\n"
    "  --dialogues N  how many dialogues the demo agent lists (default 60)\n"
    "  --bare         no demo: the agent answers only the handshake and the\n"
    "                 keepalive and refuses every other method\n"
    "  --codex-only   answer only Codex's app-server methods; every other method\n"
    "                 is refused as Codex refuses it (-32600 \"unknown variant\")\n"
    "  --older-agent  answer Codex's methods and the \"nolt/...\" methods of an\n"
    "                 older agent only; the rest are refused with -32601\n"
    "  --help         print this and exit\n"
    "\n"
    "Try the desktop with it:\n"
    "  SSL_CERT_FILE=<trust file> NOLT_DESKTOP_STATE=$(mktemp -d) nolt\n"
    "then paste the invitation link into the pairing card.\n";

}  // namespace

// Exits with 0 after --help or a requested stop, 1 when the signals or the peer cannot be set up,
// and 2 for bad arguments.
int main(int argc, char** argv) {
  using namespace nolt;
  bool bare = false;
  testpeer::Dialect dialect = testpeer::Dialect::kNolt;
  testpeer::DemoOptions demo_options;
  demo_options.elsewhere_delay = std::chrono::seconds(20);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--bare") {
      bare = true;
    } else if (arg == "--codex-only") {
      // Both dialect options write the same variable, so the last one given wins.
      dialect = testpeer::Dialect::kCodexOnly;
    } else if (arg == "--older-agent") {
      dialect = testpeer::Dialect::kOlderAgent;
    } else if (arg == "--dialogues" && i + 1 < argc) {
      char* end = nullptr;
      // The checks below cover strtol's odd results: "12x" leaves end on the x, an empty argument
      // gives 0, which is under 3, and an overflow gives a limit of long, which is out of range. A
      // --dialogues with nothing after it does not get here and is reported as an unknown option.
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 3 || n > 10000) {
        std::fprintf(stderr, "nolt-testpeer: --dialogues wants a number from 3 to 10000\n");
        return 2;
      }
      demo_options.dialogues = int(n);
    } else {
      std::fprintf(stderr, "nolt-testpeer: unknown option %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Before the peer starts its threads, which must not take them.
  if (auto st = platform::HoldStopRequests(); !st) {
    std::fprintf(stderr, "nolt-testpeer: %s\n", st.error().Message().c_str());
    return 1;
  }

  testpeer::TestPeer peer;
  peer.agent().SetDialect(dialect);
  std::unique_ptr<testpeer::DemoAgent> demo;
  // The dialect and the demo are in place before Start, so the first request already meets them.
  // With --bare the pointer stays null.
  if (!bare) demo = std::make_unique<testpeer::DemoAgent>(peer.agent(), demo_options);
  if (auto st = peer.Start(); !st) {
    std::fprintf(stderr, "nolt-testpeer: %s\n", st.error().Message().c_str());
    return 1;
  }
  const testpeer::PeerServer server = peer.AddServer();
  std::printf("relay:      %s\n", peer.relay().Origin().c_str());
  std::printf("trust:      SSL_CERT_FILE=%s\n", peer.relay().CAFile().c_str());
  std::printf("invitation: %s\n", peer.InvitationLink(server).c_str());
  // Output to a pipe or file is buffered in full, and the program now blocks; without the flush a
  // script waiting for the invitation would see nothing.
  std::fflush(stdout);

  platform::WaitForStopRequest();
  // The demo works on the peer's agent, so it stops first.
  if (demo) demo->Stop();
  peer.Stop();
  return 0;
}

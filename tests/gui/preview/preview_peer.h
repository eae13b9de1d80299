// The previews' desktop against the loopback test peer: the peer started with
// its relay trusted, the core opened with its settings, shown, started and
// paired. Failures are said on stderr, for a program that then exits.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/core.h"
#include "peer/peer_testpeer.h"

namespace nolt::ui::preview {

// Starts the peer with the proxy variables cleared and trusts its relay in
// this process; false when it did not start.
inline bool StartPeer(testpeer::TestPeer& peer) {
  testpeer::ClearProxyVariables();
  if (auto st = peer.Start(); !st) {
    std::fprintf(stderr, "peer: %s\n", st.error().Message().c_str());
    return false;
  }
  testpeer::TrustRelayInThisProcess(peer.relay());
  return true;
}

// Opens the desktop of the data directory with settings applied, shows its
// window, starts it and pairs it with the peer's server within a minute; null
// after a failure, else id is the server's.
inline std::unique_ptr<core::Core> OpenPaired(const std::string& dir, testpeer::TestPeer& peer,
                                              const testpeer::PeerServer& server,
                                              const std::function<void(core::Settings&)>& settings, std::string& id) {
  auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir});
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    return nullptr;
  }
  std::unique_ptr<core::Core> core = std::move(*opened);
  core->UpdateSettings(settings);
  core->SetWindowVisible(true);
  core->Start();
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  auto paired = core->Pair(ctx, peer.InvitationLink(server), "Стенд", nullptr);
  cancel();
  if (!paired) {
    std::fprintf(stderr, "pair: %s\n", paired.error().Message().c_str());
    core->Shutdown();
    return nullptr;
  }
  id = paired->ID;
  return core;
}

}  // namespace nolt::ui::preview

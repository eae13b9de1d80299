// What the drafts and uploads take from the rest of the core: the connection
// of a server (its entry, message client and generation) and the core's turn
// send (implemented in send/send.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"

namespace nolt::rpc {
class Client;
}

namespace nolt::core {

struct Host;

// The current connection of an online server. Results of a call are applied
// only while the server's entry, client and generation are still these.
struct HostLink {
  std::shared_ptr<Host> host;
  std::shared_ptr<rpc::Client> client;
  int64_t generation = 0;

  bool Same(const HostLink& o) const {
    return host == o.host && client == o.client && generation == o.generation;
  }
};

// The core's road for a user turn ("turn/start", or "turn/steer" into a running
// turn, with the delivery check). Any thread; never called with Core::Mu held.
class TurnSender {
 public:
  virtual ~TurnSender() = default;

  // Sends items (followed by the dialogue's selected skills) as the next turn
  // under client_id. intent, when given, runs after the local checks and just
  // before the first call; its error is returned and nothing is sent. No
  // error: accepted or delivered; an RPC error: refused; else unknown.
  virtual Status sendInputIdentityWithIntent(const std::string& key, std::vector<Json> items,
                                             const std::string& model, Duration timeout,
                                             const std::string& effort, const std::string& client_id,
                                             const std::function<Status()>& intent) = 0;
  // Text and inline PNG images as one turn (45 s), under a fresh client id.
  virtual Status sendWithImagesAsText(const std::string& key, const std::string& text,
                                      const std::vector<std::string>& images, const std::string& model,
                                      const std::string& effort) = 0;
  // Whether the user message with this client id is in the dialogue, locally
  // or on the server.
  virtual bool delivered(const std::string& key, const std::string& client_id) = 0;
};

}  // namespace nolt::core

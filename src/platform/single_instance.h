// Single instance: one running copy per user and data directory, and a
// one-line request channel to it (a Unix socket in an owner-only folder; on
// Windows the named pipe "\\.\pipe\" + pipeName).
//
// Wire form, one exchange per connection: the request text and a line feed,
// then the answer text and a line feed; each side trims white space.
#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace nolt::single {

inline constexpr auto kDialTimeout = std::chrono::seconds(2);
inline constexpr auto kRequestTimeout = std::chrono::seconds(5);  // whole exchange, requesting side
inline constexpr auto kServeTimeout = std::chrono::seconds(3);    // whole exchange, serving side
// Longest request line the running copy reads; the requests are a few words.
inline constexpr size_t kMaxRequestLine = 4096;
// Connections served at once; further ones wait in the listen backlog until
// one ends (a request is one short line, so a slot frees within a timeout).
inline constexpr size_t kMaxServing = 8;

// How the running copy serves the channel (tests shorten the timeout).
struct ServeLimits {
  std::chrono::milliseconds timeout = kServeTimeout;  // whole exchange of one connection
  size_t max_serving = kMaxServing;
};

// Turns a trimmed request into the answer line (no line feed in it).
using ReplyFn = std::function<std::string(std::string_view request)>;
// Acts on a request after its answer has been written.
using CommandFn = std::function<void(std::string_view request)>;

// The running copy's hold on the channel. Release (or destruction) stops the
// service; connections already being served finish on their own tasks.
class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Any thread, also from inside a command; safe to call twice.
  void Release();

  // What the service has met so far (tests and diagnostics). Any thread.
  struct Stats {
    size_t serving = 0;        // connections being served now
    size_t accept_errors = 0;  // failed accepts (each followed by a short pause)
  };
  Stats stats() const;

  struct Listener;  // the service: the platform's listening end and its state

 private:
  friend Result<std::unique_ptr<Instance>> AcquireWithReply(const std::string&, CommandFn, ReplyFn, ServeLimits);
  explicit Instance(std::unique_ptr<Listener> ln);
  std::unique_ptr<Listener> ln_;
  std::thread accept_;
};

// What a request brought back: the trimmed answer, and an error when the
// exchange failed. An answer cut off before its line feed comes with the text
// read so far and the end-of-stream error.
struct Answer {
  std::string text;
  Status status;
};

// Sends one request to the running copy and reads its answer (2 s to connect,
// 5 s for the exchange).
Answer Request(const std::string& data_dir, std::string_view request);

// Asks a running copy to "show"; when it answers "ok", returns nullptr (the
// caller ends). Otherwise takes the channel and serves it: returns the
// Instance. An error means the channel could not be taken. Absent functions:
// every request is answered "ok" and nothing is done. The service outlives
// failed accepts (out of descriptors, say): it pauses briefly and goes on.
Result<std::unique_ptr<Instance>> AcquireWithReply(const std::string& data_dir, CommandFn command,
                                                   ReplyFn reply, ServeLimits limits = {});

// "nolt-desktop-" and 16 hex digits of SHA-256(data_dir "|" USERNAME).
std::string pipeName(const std::string& data_dir);
std::string pipeName(const std::string& data_dir, std::string_view username);

#ifndef _WIN32
// The folder of the channel's socket: $XDG_RUNTIME_DIR/nolt when that is an
// absolute path, else /tmp/nolt-<uid>.
std::string SocketFolder(const char* xdg_runtime_dir);
// Where the channel of a data directory lives (the folder made and checked).
Result<std::string> SocketPath(const std::string& data_dir);
// Makes the folder owner-only when missing; refuses one that is not a
// directory of this user with no access for others.
Status EnsurePrivateFolder(const std::string& path);

// Whether a connected peer may talk to the running copy: same user only.
bool PeerAllowed(const ucred& peer, uid_t own_uid);
#else
// Whether a connected client may talk to the running copy: its process runs
// as this user (the two security identifiers are equal).
bool PeerAllowed(const void* peer_sid, const void* own_sid);
#endif

}  // namespace nolt::single

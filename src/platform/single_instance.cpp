// The channel's name, the line exchange on a connection, and the service
// around the platform's listening end: the same on every platform.
#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>

#include "base/task.h"
#include "base/text/strings.h"
#include "platform/single_instance.h"
#include "platform/single_instance_os.h"

namespace nolt::single {
namespace {

using os::SteadyTime;

constexpr size_t kReadChunk = 512;

// One write may take only part of the data, so the part sent is cut off and the rest tried again.
// The deadline is a fixed point in time: slow progress does not extend it. Empty data succeeds
// without a write.
Status writeAll(os::NativeHandle conn, std::string_view data, SteadyTime deadline) {
  while (!data.empty()) {
    Result<size_t> n = os::writeSome(conn, data, deadline);
    if (!n) return Fail(n.error());
    data.remove_prefix(*n);
  }
  return Ok();
}

// Status is filled in only when complete is false; text then still holds what came before the
// failure.
struct LineRead {
  std::string text;       // up to the line feed, without it
  bool complete = false;  // the line feed came
  bool too_long = false;  // more than the limit without a line feed
  Status status;
};

// Reads up to and including the first line feed. limit 0: no limit.
LineRead readLine(os::NativeHandle conn, SteadyTime deadline, size_t limit) {
  LineRead r;
  char buf[kReadChunk];
  for (;;) {
    Result<size_t> n = os::readSome(conn, buf, sizeof buf, deadline);
    if (!n) {
      r.status = Fail(n.error());
      return r;
    }
    const std::string_view chunk(buf, *n);
    const size_t lf = chunk.find('\n');
    // Without a line feed lf is npos and the whole chunk is taken. Bytes after a line feed are
    // dropped, since a connection carries one line each way.
    r.text.append(chunk.substr(0, lf));
    // Tested before the line feed, so an overlong line is refused even when its end came in the
    // same chunk. With a limit of 4096 and full chunks of 512, eight chunks still pass and a ninth
    // that adds any text fails.
    if (limit != 0 && r.text.size() > limit) {
      r.too_long = true;
      r.status = Fail("слишком длинный запрос");
      return r;
    }
    if (lf != std::string_view::npos) {
      r.complete = true;
      return r;
    }
  }
}

// The handlers shared by the accept task and the connection tasks.
struct Handlers {
  CommandFn command;
  ReplyFn reply;
};

// Owns the connection, so every return closes it. One deadline covers reading, answering and
// waiting for the hang-up; the command runs after that and has no time limit here.
void serve(os::Handle conn, const std::shared_ptr<const Handlers>& h, std::chrono::milliseconds timeout) {
  // Comes before the first read, so a process of another user gets no answer and triggers no
  // command.
  if (!os::peerIsThisUser(conn.get())) return;
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  LineRead line = readLine(conn.get(), deadline, kMaxRequestLine);
  if (line.too_long) return;
  // A request cut off before its line feed is still served if some text came; an empty line that
  // did end goes on as an empty request.
  if (!line.complete && line.text.empty()) return;
  const std::string request(TrimSpace(line.text));
  std::string answer = h->reply ? h->reply(request) : "ok";
  answer.push_back('\n');
  // The command runs only once the whole answer is written, and after the wait below, because it
  // may end the program and the answer with it.
  if (!writeAll(conn.get(), answer, deadline)) return;
  os::awaitHangUp(conn.get(), deadline);
  if (h->command) h->command(request);
}

}  // namespace

// Connection tasks may outlive this object, so they hold their own shares of handlers and serving
// and never point to the listener.
struct Instance::Listener {
  os::ChannelPtr channel;
  std::shared_ptr<const Handlers> handlers;
  ServeLimits limits;
  std::shared_ptr<os::Serving> serving = std::make_shared<os::Serving>();
  std::mutex release_mu;
  bool released = false;  // guarded by release_mu
};

namespace {

// Accepts while fewer than limits.max_serving connections are served; the
// rest wait for a slot. No error ends the loop: only Release does.
void acceptLoop(Instance::Listener* ln) {
  const std::shared_ptr<os::Serving> serving = ln->serving;
  for (;;) {
    os::Accepted next = os::acceptNext(*ln->channel, *serving, ln->limits.max_serving);
    if (next.released) return;
    if (!next.conn.valid()) {
      serving->accept_errors.fetch_add(1);
      if (os::pauseUnlessReleased(*ln->channel)) return;
      continue;
    }
    // Counted here and not in the task, so that the next acceptNext already sees the slot as
    // taken.
    serving->count.fetch_add(1);
    Go([conn = next.conn.release(), h = ln->handlers, serving, timeout = ln->limits.timeout] {
      serve(os::Handle(conn), h, timeout);
      // The count drops before the signal, so an accept task woken by it finds the slot free. A
      // slow command keeps its slot until it returns.
      serving->count.fetch_sub(1);
      os::signalFreed(*serving);
    });
  }
}

}  // namespace

// The thread uses a bare pointer to the listener; this holds because the destructor calls Release,
// which joins the thread before ln_ goes.
Instance::Instance(std::unique_ptr<Listener> ln) : ln_(std::move(ln)) {
  accept_ = std::thread([ln = ln_.get()] {
    SetThreadName("instance-pipe");
    acceptLoop(ln);
  });
}

Instance::~Instance() { Release(); }

Instance::Stats Instance::stats() const {
  if (!ln_) return {};
  return Stats{ln_->serving->count.load(), ln_->serving->accept_errors.load()};
}

void Instance::Release() {
  if (!ln_) return;
  // Held through the join, so a second caller returns only when the channel is free. The order
  // matters: wake ends the accept loop, the join waits for it, and only then is the channel it was
  // using freed. Commands run on connection tasks, so a Release from one does not join itself.
  std::lock_guard lock(ln_->release_mu);
  if (ln_->released) return;
  ln_->released = true;
  os::wake(*ln_->channel);
  if (accept_.joinable()) accept_.join();
  os::freeChannel(*ln_->channel);
}

Answer Request(const std::string& data_dir, std::string_view request) {
  Result<os::Handle> conn = os::dial(data_dir);
  if (!conn) return {{}, Fail(conn.error())};
  // Starts after dialling, which has its own timeout, so a call can take about 7 seconds in all.
  const SteadyTime deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  std::string line(request);
  line.push_back('\n');
  if (Status s = writeAll(conn->get(), line, deadline); !s) return {{}, s};
  LineRead r = readLine(conn->get(), deadline, 0);
  return {std::string(TrimSpace(r.text)), r.complete ? Ok() : r.status};
}

Result<std::unique_ptr<Instance>> AcquireWithReply(const std::string& data_dir, CommandFn command,
                                                   ReplyFn reply, ServeLimits limits) {
  Answer shown = Request(data_dir, "show");
  // Any other outcome, a timeout included, goes on to takeChannel, which fails if another copy
  // still holds the channel.
  if (shown.status && shown.text == "ok") return std::unique_ptr<Instance>();
  auto ln = std::make_unique<Instance::Listener>();
  Result<os::ChannelPtr> channel = os::takeChannel(data_dir, *ln->serving);
  if (!channel) return Fail(channel.error());
  ln->channel = std::move(*channel);
  ln->handlers = std::make_shared<const Handlers>(Handlers{std::move(command), std::move(reply)});
  ln->limits = limits;
  // With zero, acceptNext would wait for a slot that could never come free.
  if (ln->limits.max_serving == 0) ln->limits.max_serving = 1;
  return std::unique_ptr<Instance>(new Instance(std::move(ln)));
}

// The separator keeps "ab" with "c" apart from "a" with "bc". The directory is hashed as spelled,
// so a trailing slash gives another name. Eight digest bytes make 16 digits, 29 characters in all.
std::string pipeName(const std::string& data_dir, std::string_view username) {
  std::string input = data_dir;
  input.push_back('|');
  input.append(username);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "nolt-desktop-";
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::string pipeName(const std::string& data_dir) {
  const char* user = std::getenv("USERNAME");
  return pipeName(data_dir, user ? user : "");
}

}  // namespace nolt::single

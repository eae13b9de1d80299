// The preview engine: one headless Chromium process per open preview,
// driven over the DevTools protocol on the browser's pipe transport (fd 3
// in, fd 4 out, one NUL-terminated JSON message each). It loads one page,
// sets the viewport, turns screencast frames into images, forwards input
// commands and decides every network request of the page.
//
// Why the pipe: a loopback DevTools port can be driven by any local process
// of any user; the pipe is reachable only through the two inherited file
// descriptors.
//
// Tasks per engine: reader, writer, watcher (process exit, profile removal)
// and stderr tail. Replies reach their callers through one-slot channels,
// so the reader never waits on a caller. Commands queue behind one writer:
// request decisions and frame acknowledgements before input, so input
// never holds the page's requests back; a full input queue stops the
// engine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "platform/child_process.h"

namespace nolt::preview {

inline constexpr size_t kOutboxCapacity = 256;
inline constexpr size_t kUrgentCapacity = 65536;         // decisions and acknowledgements waiting to be written
inline constexpr size_t kMessageMaxBytes = 33554432;     // an incoming message; 32 MiB
inline constexpr size_t kEngineLogBytes = 8192;
inline constexpr auto kStartTimeout = std::chrono::seconds(45);
inline constexpr auto kWriteTimeout = std::chrono::seconds(2);
inline constexpr auto kShutdownWait = std::chrono::seconds(2);
inline constexpr std::string_view kOutboxFull = "Движок макета не успевает обрабатывать ввод. Нажмите «Повторить».";

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// What the program serves a page itself: the body (shared, so large bodies
// are not copied) and the content type.
struct ServedResource {
  std::shared_ptr<const std::string> body;
  std::string type;
};
// Serves a request URL; none: the gate decides.
using ResourceLoader = std::function<std::optional<ServedResource>(std::string_view url)>;
// Whether a request not served by the loader may go on (URL, the browser's
// resource type).
using RequestGate = std::function<bool(std::string_view url, std::string_view type)>;

struct EngineOptions {
  std::string html;
  int width = 0, height = 0;  // px
  float scale = 1;            // px per dp
  std::function<void()> notify;  // after every stored frame and after a failure; any thread
  ResourceLoader loader;
  RequestGate gate;
};

// The tail of what the browser writes to its standard error.
class EngineLog {
 public:
  void Write(std::string_view bytes);
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// One end of the DevTools pipe: whole messages. Close wakes a blocked Read
// or Write; the pipes are closed with the object.
class PipeTransport {
 public:
  PipeTransport(std::unique_ptr<platform::Pipe> read, std::unique_ptr<platform::Pipe> write);
  ~PipeTransport();
  PipeTransport(const PipeTransport&) = delete;
  PipeTransport& operator=(const PipeTransport&) = delete;
  // One message without its NUL; an error when the pipe ends, is closed,
  // or a message exceeds max bytes.
  Result<std::string> Read(size_t max = kMessageMaxBytes);
  // Writes one message and its NUL within the time-out.
  Status Write(std::string_view message, std::chrono::milliseconds timeout);
  void Close();

 private:
  std::unique_ptr<platform::Pipe> read_, write_;
  std::string buf_;  // read, not yet returned
};

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  struct FrameState {
    std::shared_ptr<const Image> image;
    uint64_t revision = 0;
    std::optional<Error> err;
  };

  // Starts Chromium found on this system and loads the page. The engine
  // ends with scope, Close or a failure.
  static Result<std::shared_ptr<Browser>> Start(const Context& scope, EngineOptions options);
  // As Start over an open transport whose far end acts as the browser;
  // kill is called once when the engine ends.
  static Result<std::shared_ptr<Browser>> Connect(const Context& scope, std::shared_ptr<PipeTransport> conn,
                                                  EngineOptions options, std::function<void()> kill = {});
  ~Browser();

  // Any thread.
  void Close();
  FrameState Frame() const;
  Status Resize(const Context& ctx, int width, int height, float scale);
  // Queues an input command; never waits.
  void Send(std::string method, Json params);
  Result<Json> Call(const Context& ctx, std::string method, Json params);
  // Closed once the process has exited and its profile folder is gone.
  bool Finished() const;
  const Context& Scope() const { return ctx_; }
  // The browser's process id (on Linux also its process group); -1 over a
  // transport.
  int Pid() const { return pid_; }

  struct Command {
    std::string method;
    Json params;
    std::shared_ptr<Chan<std::pair<Json, std::optional<std::string>>>> reply;  // none: no one waits
    std::shared_ptr<const std::string> body;  // written as params.body in Base64
    bool session = true;                      // addressed to the page
  };

 private:
  using ReplyChan = Chan<std::pair<Json, std::optional<std::string>>>;
  Browser() = default;
  static Result<std::shared_ptr<Browser>> begin(const Context& scope, std::shared_ptr<PipeTransport> conn,
                                                EngineOptions options, std::function<void()> kill,
                                                std::shared_ptr<platform::Child> child, std::string profile,
                                                std::shared_ptr<EngineLog> log);
  Status setup(const Context& deadline, const EngineOptions& options);
  Status write(const Command& c, int64_t id);
  Result<Json> call(const Context& ctx, std::string method, Json params, bool session);
  void queueUrgent(Command c);
  void reader();
  void writer();
  void handle(const Json& msg);
  void fail(const Error& e);
  void finish();

  Context ctx_;
  CancelFunc cancel_;
  std::shared_ptr<PipeTransport> conn_;
  std::mutex writeMu_;
  mutable std::mutex mu_;  // guards the fields up to err_
  int64_t nextID_ = 0;
  std::map<int64_t, std::shared_ptr<ReplyChan>> pending_;
  std::shared_ptr<const Image> frame_;
  uint64_t revision_ = 0;
  std::optional<Error> err_;
  std::string session_;
  mutable std::mutex queueMu_;  // guards the two queues and finished_
  std::condition_variable queueCv_;
  std::deque<Command> urgent_, outbox_;
  bool finished_ = false;  // guarded by queueMu_
  std::function<void()> notify_;
  ResourceLoader loader_;
  RequestGate gate_;
  std::function<void()> kill_;
  std::shared_ptr<EngineLog> log_;
  OnDoneHandle onDone_;
  int pid_ = -1;
  friend struct BrowserAccess;
};

// The browser to run: CHROMIUM_PATH when set, else the first of the known
// names on the search path. The error tells the user what to install.
Result<std::string> Executable();

// Stops every running engine and waits for them at most 2 s in all.
void Shutdown();

// The viewport for a pane of width × height px at scale px per dp.
struct Viewport {
  int width, height;
  float scale;
};
Viewport ViewportFor(int width, int height, float scale);

}  // namespace nolt::preview

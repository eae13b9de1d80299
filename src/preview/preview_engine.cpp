#include "preview/preview_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/task.h"
#include "core/core_log.h"
#include "remote/cloud/cloud_encoding.h"

extern char** environ;

namespace nolt::preview {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kNoBrowser =
    "Для встроенного просмотра нужен Chrome, Chromium или Microsoft Edge. Установите движок и нажмите «Повторить».";
constexpr std::string_view kStopped = "Движок макета остановлен";
constexpr std::string_view kNoPage = "Движок не создал страницу макета";
constexpr std::string_view kExitedAtStart = "Движок макета завершился при запуске";
constexpr std::string_view kStartTimeoutText = "Не удалось запустить движок макета: превышено время ожидания";
constexpr size_t kReadChunk = 65536;

// [SECTION] The registry of running engines

struct Registry {
  std::mutex mu;
  std::condition_variable changed;  // an engine left
  std::set<std::shared_ptr<Browser>> engines;
};
Registry& registry() {
  static Registry* r = new Registry;  // lives to the end of the process
  return *r;
}

Error sysError(std::string_view what) { return Error::New(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

// [SECTION] EngineLog

void EngineLog::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
  if (buf_.size() > kEngineLogBytes) buf_.erase(0, buf_.size() - kEngineLogBytes);
}

std::string EngineLog::String() const {
  std::lock_guard lock(mu_);
  return buf_;
}

// [SECTION] PipeTransport

PipeTransport::PipeTransport(int read_fd, int write_fd)
    : rfd_(read_fd), wfd_(write_fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  fcntl(rfd_, F_SETFL, fcntl(rfd_, F_GETFL) | O_NONBLOCK);
  fcntl(wfd_, F_SETFL, fcntl(wfd_, F_GETFL) | O_NONBLOCK);
}

PipeTransport::~PipeTransport() {
  ::close(rfd_);
  ::close(wfd_);
  if (wake_ >= 0) ::close(wake_);
}

void PipeTransport::Close() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

Result<std::string> PipeTransport::Read(size_t max) {
  for (;;) {
    if (const size_t nul = buf_.find('\0'); nul != std::string::npos) {
      std::string msg = buf_.substr(0, nul);
      buf_.erase(0, nul + 1);
      return msg;
    }
    if (buf_.size() > max) return Fail("сообщение движка больше 32 МБ");
    pollfd fds[2] = {{rfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("poll"));
    }
    if (fds[1].revents != 0) return Fail("соединение с движком закрыто");
    char chunk[kReadChunk];
    const ssize_t n = ::read(rfd_, chunk, sizeof chunk);
    if (n == 0) return Fail("движок закрыл соединение");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(sysError("чтение из движка"));
    }
    buf_.append(chunk, size_t(n));
  }
}

Status PipeTransport::Write(std::string_view message, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string_view rest = message;
  bool nul = false;
  while (!rest.empty() || !nul) {
    const std::string_view part = rest.empty() ? std::string_view("\0", 1) : rest;
    const ssize_t n = ::write(wfd_, part.data(), part.size());
    if (n > 0) {
      if (rest.empty()) {
        nul = true;
      } else {
        rest.remove_prefix(size_t(n));
      }
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(sysError("запись в движок"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return Fail(Error::Instead("запись в движок: превышено время ожидания", Error::Deadline()));
    pollfd fds[2] = {{wfd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, int(left.count()) + 1) < 0 && errno != EINTR) return Fail(sysError("poll"));
    if (fds[1].revents != 0) return Fail("соединение с движком закрыто");
  }
  return Ok();
}

// [SECTION] Finding and starting the browser

Result<std::string> Executable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "preview-engine" / "chrome";
    if (fs::exists(beside, ec) && !fs::is_directory(beside, ec) && access(beside.c_str(), X_OK) == 0) {
      return beside.string();
    }
  }
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge",
                           "msedge"}) {
    for (size_t from = 0; from <= dirs.size();) {
      size_t to = dirs.find(':', from);
      if (to == std::string_view::npos) to = dirs.size();
      const std::string_view dir = dirs.substr(from, to - from);
      from = to + 1;
      if (dir.empty()) continue;
      const fs::path file = fs::path(std::string(dir)) / name;
      if (fs::exists(file, ec) && !fs::is_directory(file, ec) && access(file.c_str(), X_OK) == 0) {
        return file.string();
      }
    }
  }
  return Fail(std::string(kNoBrowser));
}

Viewport ViewportFor(int width, int height, float scale) {
  if (!(scale > 0)) scale = 1;
  return Viewport{std::max(1, int(float(width) / scale)), std::max(1, int(float(height) / scale)), scale};
}

Result<std::shared_ptr<Browser>> Browser::Start(const Context& scope, EngineOptions options) {
  Result<std::string> exe = Executable();
  if (!exe) return Fail(exe.error());
  std::error_code ec;
  std::string profile = (fs::temp_directory_path(ec) / "nolt-preview-XXXXXX").string();
  if (ec) profile = "/tmp/nolt-preview-XXXXXX";
  if (mkdtemp(profile.data()) == nullptr) return Fail(Error::Wrap("не удалось создать папку движка", sysError("mkdtemp")));
  auto removeProfile = [&] { fs::remove_all(profile, ec); };
  // Our ends get close-on-exec; the browser's ends become its fds 3 and 4.
  int to_browser[2], from_browser[2], errs[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) {
    removeProfile();
    return Fail(sysError("pipe"));
  }
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    removeProfile();
    return Fail(sysError("pipe"));
  }
  if (pipe2(errs, O_CLOEXEC) != 0) {
    for (const int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1]}) ::close(fd);
    removeProfile();
    return Fail(sysError("pipe"));
  }
  // Sources above 4 so the dup2 to 3 and 4 never meets itself.
  const int in_fd = fcntl(to_browser[0], F_DUPFD_CLOEXEC, 10);
  const int out_fd = fcntl(from_browser[1], F_DUPFD_CLOEXEC, 10);
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  std::vector<std::string> args = {*exe,
                                   "--headless=new",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--disable-sync",
                                   "--disable-component-update",
                                   "--disable-default-apps",
                                   "--disable-breakpad",
                                   "--disable-dev-shm-usage",
                                   "--password-store=basic"};
  // Chromium refuses to run as root with its sandbox.
  if (geteuid() == 0) args.emplace_back("--no-sandbox");
  args.emplace_back("about:blank");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_fd, 3);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 4);
  posix_spawn_file_actions_adddup2(&fa, errs[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe->c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in_fd);
  ::close(out_fd);
  ::close(errs[1]);
  if (rc != 0) {
    ::close(to_browser[1]);
    ::close(from_browser[0]);
    ::close(errs[0]);
    removeProfile();
    errno = rc;
    return Fail(Error::Wrap("не удалось запустить движок макета", sysError(*exe)));
  }
  auto log = std::make_shared<EngineLog>();
  const int err_fd = errs[0];
  Go([log, err_fd] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n > 0) {
        log->Write(std::string_view(buf, size_t(n)));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(err_fd);
  });
  auto conn = std::make_shared<PipeTransport>(from_browser[0], to_browser[1]);
  // The whole process group: the browser's helpers go with it.
  auto kill = [pid] { ::kill(-pid, SIGKILL); };
  return begin(scope, std::move(conn), std::move(options), std::move(kill), pid, std::move(profile), std::move(log));
}

Result<std::shared_ptr<Browser>> Browser::Connect(const Context& scope, std::shared_ptr<PipeTransport> conn,
                                                  EngineOptions options, std::function<void()> kill) {
  return begin(scope, std::move(conn), std::move(options), std::move(kill), -1, {}, std::make_shared<EngineLog>());
}

Result<std::shared_ptr<Browser>> Browser::begin(const Context& scope, std::shared_ptr<PipeTransport> conn,
                                                EngineOptions options, std::function<void()> kill, int pid,
                                                std::string profile, std::shared_ptr<EngineLog> log) {
  std::shared_ptr<Browser> b(new Browser);
  auto [ctx, cancel] = Context::WithCancel(scope);
  b->ctx_ = ctx;
  b->cancel_ = cancel;
  b->conn_ = conn;
  b->notify_ = options.notify;
  b->loader_ = options.loader;
  b->gate_ = options.gate;
  b->kill_ = std::move(kill);
  b->log_ = std::move(log);
  b->pid_ = pid;
  {
    std::lock_guard lock(registry().mu);
    registry().engines.insert(b);
  }
  // The end of the scope kills the process and wakes the reader and writer.
  std::weak_ptr<Browser> weak = b;
  b->onDone_ = b->ctx_.OnDone([weak] {
    if (auto self = weak.lock()) {
      if (self->kill_) self->kill_();
      self->conn_->Close();
      self->queueCv_.notify_all();
    }
  });
  // Watcher: the process's exit, then the profile folder, then the registry.
  Go([b, pid, profile] {
    if (pid > 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      b->cancel_();  // the process is gone: so is the engine
    } else {
      Chan<bool> never(1);
      (void)never.Recv(b->ctx_);
    }
    if (!profile.empty()) {
      std::error_code ec;
      fs::remove_all(profile, ec);
    }
    b->finish();
  });
  Go([b] { b->reader(); });
  Go([b] { b->writer(); });
  auto [start, stop_start] = Context::WithTimeout(b->ctx_, kStartTimeout);
  Status st = b->setup(start, options);
  const bool timed_out = start.Done() && !b->ctx_.Done();
  const bool exited = b->ctx_.Done() && !scope.Done();
  stop_start();
  if (!st) {
    Error e = st.error();
    if (timed_out || (scope.Done() && !exited)) {
      e = Error::Instead(std::string(kStartTimeoutText), Error::Deadline());
    } else if (exited && !b->Frame().err) {
      e = Error::New(std::string(kExitedAtStart));
    }
    b->cancel_();
    return Fail(e);
  }
  return b;
}

Browser::~Browser() = default;

Status Browser::setup(const Context& deadline, const EngineOptions& options) {
  Result<Json> targets = call(deadline, "Target.getTargets", Json::object(), false);
  if (!targets) return Fail(targets.error());
  std::string target;
  if (const Json* infos = ArrAt(*targets, "targetInfos")) {
    for (const Json& t : *infos) {
      if (StrAt(t, "type") == "page") {
        target = StrAt(t, "targetId");
        break;
      }
    }
  }
  if (target.empty()) return Fail(std::string(kNoPage));
  Result<Json> attached = call(deadline, "Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}, false);
  if (!attached) return Fail(attached.error());
  {
    std::lock_guard lock(mu_);
    session_ = StrAt(*attached, "sessionId");
  }
  for (const char* method : {"Page.enable", "Page.setDownloadBehavior", "Fetch.enable"}) {
    Json params = Json::object();
    if (std::string_view(method) == "Page.setDownloadBehavior") params = Json{{"behavior", "deny"}};
    if (std::string_view(method) == "Fetch.enable") params = Json{{"patterns", Json::array({Json{{"urlPattern", "*"}}})}};
    Result<Json> r = Call(deadline, method, params);
    // Downloads are refused by other means too (no download folder, every
    // request gated); browsers that dropped the method answer with an error.
    if (!r && std::string_view(method) == "Page.setDownloadBehavior" && !ctx_.Done() && !deadline.Done()) {
      core::LogLine("движок макета: " + r.error().Message());
      continue;
    }
    if (!r) return Fail(r.error());
  }
  if (Status st = Resize(deadline, options.width, options.height, options.scale); !st) return st;
  Result<Json> tree = Call(deadline, "Page.getFrameTree", Json::object());
  if (!tree) return Fail(tree.error());
  const Json* ft = ObjAt(*tree, "frameTree");
  const Json* frame = ft != nullptr ? ObjAt(*ft, "frame") : nullptr;
  const std::string frame_id = frame != nullptr ? StrAt(*frame, "id") : "";
  Result<Json> set = Call(deadline, "Page.setDocumentContent", Json{{"frameId", frame_id}, {"html", options.html}});
  if (!set) return Fail(set.error());
  Result<Json> cast = Call(deadline, "Page.startScreencast", Json{{"format", "png"}, {"everyNthFrame", 1}});
  if (!cast) return Fail(cast.error());
  return Ok();
}

// [SECTION] Commands

Status Browser::write(const Command& c, int64_t id) {
  Json msg = Json::object();
  msg["id"] = id;
  msg["method"] = c.method;
  msg["params"] = c.params.is_null() ? Json::object() : c.params;
  if (c.body) msg["params"]["body"] = cloud::Base64Encode(*c.body, cloud::Base64Form::kStd);
  if (c.session) {
    std::lock_guard lock(mu_);
    if (!session_.empty()) msg["sessionId"] = session_;
  }
  const std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(writeMu_);
  return conn_->Write(text, std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout));
}

Result<Json> Browser::call(const Context& ctx, std::string method, Json params, bool session) {
  auto reply = std::make_shared<ReplyChan>(1);
  int64_t id;
  {
    std::lock_guard lock(mu_);
    id = ++nextID_;
    pending_[id] = reply;
  }
  auto unregister = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  Command c{method, std::move(params), reply, nullptr, session};
  if (Status st = write(c, id); !st) {
    unregister();
    return Fail(st.error());
  }
  // Either scope ends the wait.
  auto [both, stop] = Context::WithCancel(ctx);
  OnDoneHandle engine_end = ctx_.OnDone(stop);
  Result<std::pair<Json, std::optional<std::string>>> got = reply->Recv(both);
  stop();
  unregister();
  if (!got) {
    if (ctx.Done()) return Fail(ctx.Err());
    std::lock_guard lock(mu_);
    if (err_) return Fail(Error::Wrap(std::string(kStopped), *err_));
    return Fail(std::string(kStopped));
  }
  if (got->second) return Fail(method + ": " + *got->second);
  return std::move(got->first);
}

Result<Json> Browser::Call(const Context& ctx, std::string method, Json params) {
  return call(ctx, std::move(method), std::move(params), true);
}

Status Browser::Resize(const Context& ctx, int width, int height, float scale) {
  const Viewport v = ViewportFor(width, height, scale);
  Result<Json> r = Call(ctx, "Emulation.setDeviceMetricsOverride",
                        Json{{"width", v.width}, {"height", v.height}, {"deviceScaleFactor", v.scale}, {"mobile", false}});
  if (!r) return Fail(r.error());
  return Ok();
}

void Browser::Send(std::string method, Json params) {
  bool full = false;
  {
    std::lock_guard lock(queueMu_);
    if (ctx_.Done()) return;
    if (outbox_.size() >= kOutboxCapacity) {
      full = true;
    } else {
      outbox_.push_back(Command{std::move(method), std::move(params), nullptr, nullptr, true});
    }
  }
  if (full) {
    fail(Error::New(std::string(kOutboxFull)));
    return;
  }
  queueCv_.notify_one();
}

void Browser::queueUrgent(Command c) {
  bool full = false;
  {
    std::lock_guard lock(queueMu_);
    if (ctx_.Done()) return;
    if (urgent_.size() >= kUrgentCapacity) {
      full = true;
    } else {
      urgent_.push_back(std::move(c));
    }
  }
  if (full) {
    fail(Error::New("движок макета не успевает отвечать на запросы страницы"));
    return;
  }
  queueCv_.notify_one();
}

void Browser::writer() {
  for (;;) {
    Command c;
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [&] { return ctx_.Done() || !urgent_.empty() || !outbox_.empty(); });
      if (ctx_.Done()) return;
      std::deque<Command>& q = urgent_.empty() ? outbox_ : urgent_;
      c = std::move(q.front());
      q.pop_front();
    }
    int64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++nextID_;
    }
    if (Status st = write(c, id); !st) {
      if (!ctx_.Done()) fail(st.error());
      return;
    }
  }
}

// [SECTION] Reading

void Browser::reader() {
  for (;;) {
    Result<std::string> text = conn_->Read();
    if (!text) {
      if (!ctx_.Done()) fail(text.error());
      return;
    }
    Result<Json> msg = ParseJson(*text);
    if (!msg || !msg->is_object()) continue;  // an undecodable message is skipped
    handle(*msg);
  }
}

void Browser::handle(const Json& msg) {
  const Json* id = Member(msg, "id");
  if (id != nullptr && id->is_number_integer() && id->get<int64_t>() != 0) {
    std::shared_ptr<ReplyChan> ch;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id->get<int64_t>());
      if (it != pending_.end()) {
        ch = it->second;
        pending_.erase(it);
      }
    }
    if (!ch) return;  // nobody waits any more
    std::optional<std::string> err;
    if (const Json* e = ObjAt(msg, "error")) err = StrAt(*e, "message");
    const Json* result = Member(msg, "result");
    ch->TrySend({result != nullptr ? *result : Json::object(), std::move(err)});
    return;
  }
  const std::string_view method = StrViewAt(msg, "method");
  const Json* params = ObjAt(msg, "params");
  if (params == nullptr) return;
  if (method == "Fetch.requestPaused") {
    const std::string request_id = StrAt(*params, "requestId");
    const Json* request = ObjAt(*params, "request");
    if (request_id.empty() || request == nullptr) return;
    const std::string url = StrAt(*request, "url");
    const std::string type = StrAt(*params, "resourceType");
    if (loader_) {
      if (std::optional<ServedResource> r = loader_(url)) {
        Json headers = Json::array({Json{{"name", "Content-Type"}, {"value", r->type}},
                                    Json{{"name", "Access-Control-Allow-Origin"}, {"value", "*"}}});
        queueUrgent(Command{"Fetch.fulfillRequest",
                            Json{{"requestId", request_id}, {"responseCode", 200}, {"responseHeaders", headers}},
                            nullptr, r->body, true});
        return;
      }
    }
    const bool allowed = gate_ ? gate_(url, type) : false;
    if (allowed) {
      queueUrgent(Command{"Fetch.continueRequest", Json{{"requestId", request_id}}, nullptr, nullptr, true});
    } else {
      queueUrgent(Command{"Fetch.failRequest", Json{{"requestId", request_id}, {"errorReason", "BlockedByClient"}},
                          nullptr, nullptr, true});
    }
    return;
  }
  if (method == "Page.screencastFrame") {
    const Json* session = Member(*params, "sessionId");
    const Json* data = Member(*params, "data");
    if (session == nullptr || !session->is_number_integer() || data == nullptr || !data->is_string()) return;
    queueUrgent(Command{"Page.screencastFrameAck", Json{{"sessionId", session->get<int64_t>()}}, nullptr, nullptr, true});
    Result<std::string> png = cloud::Base64Decode(data->get<std::string>(), cloud::Base64Form::kStd);
    if (!png) return;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png->data()), int(png->size()),
                                              &w, &h, &n, 4);
    if (px == nullptr) return;  // a frame that does not decode is skipped
    auto image = std::make_shared<Image>();
    image->width = w;
    image->height = h;
    image->rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    {
      std::lock_guard lock(mu_);
      frame_ = std::move(image);
      ++revision_;
    }
    if (notify_) notify_();
  }
}

// [SECTION] Ending

void Browser::fail(const Error& e) {
  core::LogLine("движок макета: " + e.Message() + "\n" + log_->String());
  {
    std::lock_guard lock(mu_);
    err_ = e;
  }
  cancel_();
  if (notify_) notify_();
}

void Browser::finish() {
  std::shared_ptr<Browser> self = shared_from_this();
  {
    std::lock_guard lock(queueMu_);
    finished_ = true;
  }
  queueCv_.notify_all();
  {
    std::lock_guard lock(registry().mu);
    registry().engines.erase(self);
  }
  registry().changed.notify_all();
}

bool Browser::Finished() const {
  std::lock_guard lock(queueMu_);
  return finished_;
}

void Browser::Close() { cancel_(); }

Browser::FrameState Browser::Frame() const {
  std::lock_guard lock(mu_);
  return FrameState{frame_, revision_, err_};
}

void Shutdown() {
  std::vector<std::shared_ptr<Browser>> all;
  {
    std::lock_guard lock(registry().mu);
    all.assign(registry().engines.begin(), registry().engines.end());
  }
  for (const auto& b : all) b->Close();
  const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
  std::unique_lock lock(registry().mu);
  for (const auto& b : all) {
    if (!registry().changed.wait_until(lock, deadline, [&] { return !registry().engines.contains(b); })) return;
  }
}

}  // namespace nolt::preview

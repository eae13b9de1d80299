/*
 * Runs a headless browser, answers its page's network requests and turns its screencast into RGBA
 * images. Start launches a process and Connect takes an open pipe; both go through begin, which
 * registers the engine, starts its tasks and returns it only if setup succeeds. Incoming messages
 * pass from reader to handle, which wakes a waiting call, queues an answer or stores a frame.
 * Outgoing ones come straight from call or through the queues and writer, and meet in write. Every
 * ending goes through ctx_: once it is cancelled, the watcher clears up and finish takes the
 * engine off the registry.
 */
#include "preview/preview_engine.h"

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
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/user_home.h"
#include "remote/cloud/cloud_encoding.h"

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
  // Guards engines and goes with changed: finish erases under it, so Shutdown cannot miss an
  // engine that leaves between its test and its sleep.
  std::mutex mu;
  std::condition_variable changed;  // an engine left
  // Strong references: an engine whose owner has let go of it still gets closed by Shutdown.
  std::set<std::shared_ptr<Browser>> engines;
};
Registry& registry() {
  // Never deleted, because a watcher may still lock it while static objects are being destroyed at
  // exit.
  static Registry* r = new Registry;  // lives to the end of the process
  return *r;
}

// Paths are UTF-8 here; the standard library's are wide on Windows.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

// [SECTION] EngineLog

void EngineLog::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
  // Drops the oldest bytes: 8000 held plus 500 new make 8500, so the first 308 go.
  if (buf_.size() > kEngineLogBytes) buf_.erase(0, buf_.size() - kEngineLogBytes);
}

std::string EngineLog::String() const {
  std::lock_guard lock(mu_);
  return buf_;
}

// [SECTION] PipeTransport

PipeTransport::PipeTransport(std::unique_ptr<platform::Pipe> read, std::unique_ptr<platform::Pipe> write)
    : read_(std::move(read)), write_(std::move(write)) {}

PipeTransport::~PipeTransport() = default;

void PipeTransport::Close() {
  read_->Cancel();
  write_->Cancel();
}

// A pipe read can bring part of a message or several. With "A\0B" in buf_ this returns "A" and
// keeps "B" for a later call, reading the pipe only when no NUL is left. buf_ has no lock, so only
// one task may read.
Result<std::string> PipeTransport::Read(size_t max) {
  for (;;) {
    if (const size_t nul = buf_.find('\0'); nul != std::string::npos) {
      std::string msg = buf_.substr(0, nul);
      buf_.erase(0, nul + 1);
      return msg;
    }
    // Reached only while no NUL has arrived, so an unending message can grow buf_ to at most one
    // chunk past max.
    if (buf_.size() > max) return Fail("сообщение движка больше 32 МБ");
    char chunk[kReadChunk];
    Result<size_t> n = read_->Read(chunk, sizeof chunk);
    if (!n) {
      // Asked first, so that our own Close is not reported as a read error.
      if (read_->Cancelled()) return Fail("соединение с движком закрыто");
      return Fail(Error::Wrap("чтение из движка", n.error()));
    }
    if (*n == 0) return Fail("движок закрыл соединение");
    buf_.append(chunk, *n);
  }
}

Status PipeTransport::Write(std::string_view message, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both parts share one deadline. The NUL needs its explicit length, as a string_view made from
  // "\0" alone would be empty.
  for (const std::string_view part : {message, std::string_view("\0", 1)}) {
    Status st = write_->Write(part, deadline);
    if (st) continue;
    if (write_->Cancelled()) return Fail("соединение с движком закрыто");
    if (st.error().Is(ErrorKind::kDeadline)) {
      return Fail(Error::Instead("запись в движок: превышено время ожидания", Error::Deadline()));
    }
    return Fail(Error::Wrap("запись в движок", st.error()));
  }
  return Ok();
}

// [SECTION] Finding and starting the browser

Result<std::string> Executable() {
  // A browser shipped in preview-engine beside the program wins over an installed one; the search
  // path comes next and the fixed Windows folders last.
  if (Result<std::string> self = platform::ProgramPath()) {
    const std::string folder = platform::JoinPath(platform::FolderOf(*self), "preview-engine");
    const std::string beside = platform::JoinPath(folder, platform::ExecutableName("chrome"));
    if (platform::CanRun(beside)) return beside;
  }
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge",
                           "msedge"}) {
    if (std::string file = platform::FindOnSearchPath(name); !file.empty()) return file;
  }
  // Where the installers put them on Windows; these variables are unset elsewhere.
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const std::string dir = platform::EnvironmentValue(var);
    if (dir.empty()) continue;
    for (const char* file : {"Microsoft\\Edge\\Application\\msedge.exe", "Google\\Chrome\\Application\\chrome.exe"}) {
      const std::string path = dir + "\\" + file;
      if (platform::CanRun(path)) return path;
    }
  }
  return Fail(std::string(kNoBrowser));
}

Viewport ViewportFor(int width, int height, float scale) {
  // Written as a negation so that NaN falls back to 1 as well as zero and negative scales. 1200 ×
  // 800 px at scale 1.5 gives 800 × 533: fractions are cut off, and a collapsed pane still gets 1
  // × 1.
  if (!(scale > 0)) scale = 1;
  return Viewport{std::max(1, int(float(width) / scale)), std::max(1, int(float(height) / scale)), scale};
}

Result<std::shared_ptr<Browser>> Browser::Start(const Context& scope, EngineOptions options) {
  Result<std::string> exe = Executable();
  if (!exe) return Fail(exe.error());
  std::error_code ec;
  std::string temp = utf8(fs::temp_directory_path(ec));
  if (ec || temp.empty()) temp = "/tmp";
  Result<std::string> made = platform::MakePrivateFolder(temp, "nolt-preview-");
  if (!made) return Fail(Error::Wrap("не удалось создать папку движка", made.error()));
  std::string profile = std::move(*made);
  // Needed only until the child runs; from then on the watcher in begin removes the folder, after
  // the process has exited.
  auto removeProfile = [&] { fs::remove_all(native(profile), ec); };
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
  if (platform::IsSuperuser()) args.emplace_back("--no-sandbox");
  args.emplace_back("about:blank");
  // The browser reads commands from its descriptor 3 and writes replies to 4.
  platform::ChildOptions child_options;
  child_options.argv = std::move(args);
  child_options.err = platform::ChildStream::kPipe;
  child_options.extra = {platform::ChildPipe::kIn, platform::ChildPipe::kOut};
  Result<std::unique_ptr<platform::Child>> started = platform::StartChild(child_options);
  if (!started) {
    removeProfile();
    return Fail(Error::Wrap("не удалось запустить движок макета", started.error()));
  }
  std::shared_ptr<platform::Child> child = std::move(*started);
  auto log = std::make_shared<EngineLog>();
  std::shared_ptr<platform::Pipe> errs = std::move(child->err);
  // Read to the end even if nobody looks at the log: a full pipe would block the browser on its
  // next write to standard error. The task shares log and errs, so it does not depend on the
  // Browser's lifetime.
  Go([log, errs] {
    char buf[4096];
    for (;;) {
      Result<size_t> n = errs->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      log->Write(std::string_view(buf, *n));
    }
  });
  // The order is swapped on purpose: extra[1] is the browser's output, which we read, and extra[0]
  // its input, which we write.
  auto conn = std::make_shared<PipeTransport>(std::move(child->extra[1]), std::move(child->extra[0]));
  // The whole process group (tree): the browser's helpers go with it. On a
  // task, as ending a tree may run a program (Windows) and the caller may be
  // the interface.
  auto kill = [child] { Go([child] { child->EndTree(); }); };
  return begin(scope, std::move(conn), std::move(options), std::move(kill), child, std::move(profile), std::move(log));
}

Result<std::shared_ptr<Browser>> Browser::Connect(const Context& scope, std::shared_ptr<PipeTransport> conn,
                                                  EngineOptions options, std::function<void()> kill) {
  return begin(scope, std::move(conn), std::move(options), std::move(kill), nullptr, {}, std::make_shared<EngineLog>());
}

Result<std::shared_ptr<Browser>> Browser::begin(const Context& scope, std::shared_ptr<PipeTransport> conn,
                                                EngineOptions options, std::function<void()> kill,
                                                std::shared_ptr<platform::Child> child, std::string profile,
                                                std::shared_ptr<EngineLog> log) {
  // make_shared cannot reach the private constructor.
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
  b->pid_ = child ? child->Pid() : -1;
  {
    // Must come before the watcher starts: if finish ran first, it would find nothing to erase and
    // the engine would stay registered for good.
    std::lock_guard lock(registry().mu);
    registry().engines.insert(b);
  }
  // The end of the scope kills the process and wakes the reader and writer.
  std::weak_ptr<Browser> weak = b;
  // The handle lives in the Browser itself, so a strong reference here would be a cycle.
  b->onDone_ = b->ctx_.OnDone([weak] {
    if (auto self = weak.lock()) {
      if (self->kill_) self->kill_();
      self->conn_->Close();
      self->queueCv_.notify_all();
    }
  });
  // Watcher: the process's exit, then the profile folder, then the registry.
  Go([b, child, profile] {
    if (child) {
      (void)child->Wait();
      b->cancel_();  // the process is gone: so is the engine
    } else {
      // Nothing is ever sent on this channel; without a process to wait for, Recv simply sleeps
      // until ctx_ ends.
      Chan<bool> never(1);
      (void)never.Recv(b->ctx_);
    }
    if (!profile.empty()) {
      std::error_code ec;
      fs::remove_all(native(profile), ec);
    }
    b->finish();
  });
  Go([b] { b->reader(); });
  Go([b] { b->writer(); });
  auto [start, stop_start] = Context::WithTimeout(b->ctx_, kStartTimeout);
  Status st = b->setup(start, options);
  // Both flags are taken before stop_start, which would itself make start look done. If the
  // browser quits after 2 s, start ends along with ctx_, so timed_out is false and exited is true.
  const bool timed_out = start.Done() && !b->ctx_.Done();
  const bool exited = b->ctx_.Done() && !scope.Done();
  stop_start();
  if (!st) {
    Error e = st.error();
    // An ended caller's scope gets the same text as the time-out. An exit gets its own text only
    // if fail has stored no error; otherwise the error from setup, which tells more, is kept.
    if (timed_out || (scope.Done() && !exited)) {
      e = Error::Instead(std::string(kStartTimeoutText), Error::Deadline());
    } else if (exited && !b->Frame().err) {
      e = Error::New(std::string(kExitedAtStart));
    }
    // No Browser is returned, so this is what ends the process and lets the watcher clean up.
    b->cancel_();
    return Fail(e);
  }
  return b;
}

Browser::~Browser() = default;

// The order matters: attaching gives the session that the later commands are addressed to,
// interception and the viewport are in place before the HTML is loaded, and the screencast starts
// last. The deadline covers all the steps together.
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
    // From here on write adds this id to commands marked session; the two calls above go to the
    // browser as a whole.
    session_ = StrAt(*attached, "sessionId");
  }
  for (const char* method : {"Page.enable", "Page.setDownloadBehavior", "Fetch.enable"}) {
    Json params = Json::object();
    if (std::string_view(method) == "Page.setDownloadBehavior") params = Json{{"behavior", "deny"}};
    // The pattern matches every URL, so requests wait in the browser until handle answers them.
    // Enabled after the content, it would miss the page's first requests.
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
  // Null becomes an object, because the body below is added as a member of it.
  msg["params"] = c.params.is_null() ? Json::object() : c.params;
  if (c.body) msg["params"]["body"] = cloud::Base64Encode(*c.body, cloud::Base64Form::kStd);
  if (c.session) {
    std::lock_guard lock(mu_);
    if (!session_.empty()) msg["sessionId"] = session_;
  }
  const std::string text = DumpJson(msg);
  // Callers of call and the writer task both come here. The transport writes text and NUL
  // separately, so without this lock two messages could mix.
  std::lock_guard lock(writeMu_);
  return conn_->Write(text, std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout));
}

Result<Json> Browser::call(const Context& ctx, std::string method, Json params, bool session) {
  auto reply = std::make_shared<ReplyChan>(1);
  int64_t id;
  {
    // Registered before the write, as the reader may handle the reply before write returns. Ids
    // start at 1, which leaves 0 free for handle to treat as no id.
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
  // Usually handle has already erased the entry; after a cancelled wait this keeps pending_ from
  // growing, and a late reply is dropped.
  unregister();
  if (!got) {
    // The caller's own cancellation or time-out takes precedence over the engine's end.
    if (ctx.Done()) return Fail(ctx.Err());
    std::lock_guard lock(mu_);
    // fail stores err_ before it cancels ctx_, so a wait ended by a failure finds the reason here.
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

// With 256 commands waiting, the next one ends the engine instead of being dropped, since lost
// input, such as a key release, would leave the page in a wrong state. After the end commands are
// ignored.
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
    // Called with queueMu_ released: fail runs notify_, and a callback that asks Finished would
    // lock the same mutex again.
    fail(Error::New(std::string(kOutboxFull)));
    return;
  }
  queueCv_.notify_one();
}

// Called from the reader through handle, so it must not wait for the writer: a blocked reader
// would deliver no replies. The far larger limit allows for pages that make many requests at once.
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
      // Chosen anew for each command, so input goes out only when no urgent one is left, and each
      // queue keeps its own order.
      std::deque<Command>& q = urgent_.empty() ? outbox_ : urgent_;
      c = std::move(q.front());
      q.pop_front();
    }
    int64_t id;
    {
      std::lock_guard lock(mu_);
      // This id is not put in pending_, so handle drops the reply to a queued command, even if it
      // is an error.
      id = ++nextID_;
    }
    if (Status st = write(c, id); !st) {
      // Once ctx_ has ended, a failed write is just the effect of the closed transport and not a
      // new failure.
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
      // As in writer, only an error that comes before the end counts; this includes the browser
      // closing its side.
      if (!ctx_.Done()) fail(text.error());
      return;
    }
    Result<Json> msg = ParseJson(*text);
    if (!msg || !msg->is_object()) continue;  // an undecodable message is skipped
    handle(*msg);
  }
}

// Runs on the reader task, so loader, gate and notify callbacks hold up all later messages while
// they work. A message with a non-zero integer id is a reply; the rest are events, of which two
// are handled.
void Browser::handle(const Json& msg) {
  const Json* id = Member(msg, "id");
  if (id != nullptr && id->is_number_integer() && id->get<int64_t>() != 0) {
    std::shared_ptr<ReplyChan> ch;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id->get<int64_t>());
      if (it != pending_.end()) {
        ch = it->second;
        // Taken out under the lock but answered after it. The channel has one slot and gets one
        // reply, so TrySend has room even if the caller has left.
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
    // The loader is asked first, and what it serves never reaches the gate or the network.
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
    // Without a gate, whatever the loader does not serve is refused.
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
    // A number that belongs to the frame, not the page's session_, which is a string that write
    // adds separately.
    const Json* session = Member(*params, "sessionId");
    const Json* data = Member(*params, "data");
    if (session == nullptr || !session->is_number_integer() || data == nullptr || !data->is_string()) return;
    // Queued before decoding, so that a bad image is acknowledged too; the browser stops sending
    // frames when acknowledgements stay away.
    queueUrgent(Command{"Page.screencastFrameAck", Json{{"sessionId", session->get<int64_t>()}}, nullptr, nullptr, true});
    Result<std::string> png = cloud::Base64Decode(data->get<std::string>(), cloud::Base64Form::kStd);
    if (!png) return;
    int w = 0, h = 0, n = 0;
    // The 4 asks for RGBA whatever the PNG holds, which makes the w * h * 4 below right; n, the
    // file's own channel count, goes unused.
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
      // A new image replaces the old one instead of changing it, so a caller still holding the
      // earlier frame can go on reading it. The revision rises with it under the same lock.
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
    // Set under queueMu_ after ctx_ has ended: a writer that tested the queues just before the end
    // and missed the first wake is caught by the notify below.
    finished_ = true;
  }
  queueCv_.notify_all();
  {
    std::lock_guard lock(registry().mu);
    // Comes after finished_ is set, so when Shutdown sees an engine gone, Finished is already true
    // for it.
    registry().engines.erase(self);
  }
  registry().changed.notify_all();
}

bool Browser::Finished() const {
  std::lock_guard lock(queueMu_);
  return finished_;
}

// Returns without waiting for the process; Finished tells when the clean-up is over.
void Browser::Close() { cancel_(); }

// One lock covers all three values, so the image and its revision match. A failure leaves the last
// frame in place beside the error.
Browser::FrameState Browser::Frame() const {
  std::lock_guard lock(mu_);
  return FrameState{frame_, revision_, err_};
}

void Shutdown() {
  std::vector<std::shared_ptr<Browser>> all;
  {
    std::lock_guard lock(registry().mu);
    // Copied so that Close runs without the registry lock, which finish needs in order to erase an
    // engine.
    all.assign(registry().engines.begin(), registry().engines.end());
  }
  for (const auto& b : all) b->Close();
  // One deadline for all: if the first engine takes 1.5 s to leave, the others have 0.5 s between
  // them. When it passes, Shutdown returns and leaves the remaining watchers to their work.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
  std::unique_lock lock(registry().mu);
  for (const auto& b : all) {
    if (!registry().changed.wait_until(lock, deadline, [&] { return !registry().engines.contains(b); })) return;
  }
}

}  // namespace nolt::preview

#include "remote/localpc/localpc_launcher.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/task.h"
#include "platform/child_process.h"

namespace nolt::localpc {
namespace {

constexpr size_t kReadChunk = 32 * 1024;
// What a stopped copy still takes from its pipe: what the program wrote
// before it ended, without waiting on a descendant that keeps writing.
constexpr size_t kDrainLimit = 1024 * 1024;

// What the copying tasks and the grace timer share with Run.
struct Copying {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool grace_over = false;
};

// Takes what is already in the pipe, without waiting for more.
void Drain(platform::Pipe& pipe, BoundedOutput& sink, std::array<char, kReadChunk>& buf) {
  size_t taken = 0;
  while (taken < kDrainLimit) {
    Result<size_t> n = pipe.ReadReady(buf.data(), buf.size());
    if (!n || *n == 0) return;  // empty, ended, or failed
    sink.Write(std::string_view(buf.data(), *n));
    taken += *n;
  }
}

// Copies one stream into sink until its end, a read error, or a cancel of
// the pipe (after which only what is already buffered is taken).
void CopyStream(platform::Pipe& pipe, BoundedOutput& sink) {
  std::array<char, kReadChunk> buf;
  for (;;) {
    Result<size_t> n = pipe.Read(buf.data(), buf.size());
    if (!n) {
      if (pipe.Cancelled()) Drain(pipe, sink, buf);
      return;
    }
    if (*n == 0) return;  // end of stream
    sink.Write(std::string_view(buf.data(), *n));
  }
}

class ChildLauncher final : public Launcher {
 public:
  Result<int> Run(const Context& ctx, const Command& cmd, BoundedOutput& out, BoundedOutput& err) override {
    platform::ChildOptions options;
    options.argv = cmd.argv;
    options.cwd = cmd.cwd;
    options.out = platform::ChildStream::kPipe;
    options.err = platform::ChildStream::kPipe;
    Result<std::unique_ptr<platform::Child>> started = platform::StartChild(options);
    if (!started) return Fail(started.error());
    std::shared_ptr<platform::Child> owner = std::move(*started);
    platform::Child& child = *owner;

    // On a task, as ending a tree may run a program (Windows) and whoever
    // ends ctx may be the interface. The task's reference keeps the ended
    // program unreaped, so its pid cannot name another process meanwhile.
    OnDoneHandle killer = ctx.OnDone([owner] { Go([owner] { owner->EndTree(); }); });

    auto copying = std::make_shared<Copying>();
    copying->running = 2;
    auto start_copy = [&copying](platform::Pipe& pipe, BoundedOutput& sink) {
      Go([c = copying, &pipe, &sink] {
        CopyStream(pipe, sink);
        std::lock_guard lock(c->mu);
        --c->running;
        c->cv.notify_all();
      });
    };
    start_copy(*child.out, out);
    start_copy(*child.err, err);

    Result<int> status = child.Wait();
    if (status) {
      std::unique_lock lock(copying->mu);
      if (copying->running > 0) {
        auto timer = ctx.clock().AfterFunc(kOutputGrace, [c = copying] {
          std::lock_guard l(c->mu);
          c->grace_over = true;
          c->cv.notify_all();
        });
        copying->cv.wait(lock, [&] { return copying->running == 0 || copying->grace_over; });
        lock.unlock();
        timer->Stop();
      }
    }

    // Stop the copying tasks still waiting on descendants' streams.
    child.out->Cancel();
    child.err->Cancel();
    {
      std::unique_lock lock(copying->mu);
      copying->cv.wait(lock, [&] { return copying->running == 0; });
    }
    killer.Reset();  // no end of the tree starts from here on
    return status;
  }
};

}  // namespace

Launcher& ProcessLauncher() {
  static ChildLauncher launcher;
  return launcher;
}

}  // namespace nolt::localpc

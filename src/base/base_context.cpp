// Context: cancellation tree on std::stop_source, deadlines on the Clock.
#include <cassert>
#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace nolt {

using ParentLink = std::stop_callback<std::function<void()>>;

struct Context::State {
  explicit State(Clock* c) : clock(c), src(std::nostopstate) {}
  ~State() {
    if (timer) timer->Stop();
  }

  // Ends the context with e unless it has ended. Must not be called with mu
  // held; runs the OnDone callbacks on this thread.
  void Cancel(Error e) {
    std::unique_ptr<ParentLink> link;
    std::shared_ptr<Timer> t;
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      err = std::move(e);
      link = std::move(parent_link);
      t = std::move(timer);
    }
    src.request_stop();
    if (t) t->Stop();
    // May wait for the parent's call of this link on another thread; that call
    // finds the context done and returns, so mu must not be held here.
    link.reset();
  }

  Error ErrNow() {
    if (!src.stop_requested()) return Error();
    std::lock_guard lk(mu);
    return err;
  }

  Clock* const clock;
  std::shared_ptr<State> parent;  // keeps the ancestors reachable
  std::optional<TimePoint> deadline;
  std::stop_source src;  // no stop state for Background

  std::mutex mu;
  bool done = false;                       // guarded by mu
  Error err;                               // guarded by mu; set before src stops
  std::unique_ptr<ParentLink> parent_link;  // guarded by mu
  std::shared_ptr<Timer> timer;            // guarded by mu
};

Context::Context() : Context(Background()) {}

Context Context::Background(Clock& clock) {
  if (&clock == &RealClock()) {
    static auto* real = new std::shared_ptr<State>(std::make_shared<State>(&clock));
    return Context(*real);
  }
  return Context(std::make_shared<State>(&clock));
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  return MakeChild(parent, std::nullopt);
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Duration d) {
  return MakeChild(parent, parent.clock().Now() + std::chrono::duration_cast<TimePoint::duration>(d));
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, TimePoint t) {
  return MakeChild(parent, t);
}

std::pair<Context, CancelFunc> Context::MakeChild(const Context& parent,
                                                  std::optional<TimePoint> deadline) {
  const std::shared_ptr<State>& p = parent.state_;
  auto st = std::make_shared<State>(p->clock);
  st->src = std::stop_source();
  st->parent = p;
  // A later own deadline than the parent's never fires first.
  bool own_deadline = deadline && (!p->deadline || *deadline < *p->deadline);
  st->deadline = own_deadline ? deadline : p->deadline;
  std::weak_ptr<State> weak = st;

  std::stop_token parent_stop = p->src.get_token();
  if (parent_stop.stop_possible()) {
    // Runs inside the constructor when the parent has already ended.
    State* raw_parent = p.get();
    auto link = std::make_unique<ParentLink>(std::move(parent_stop), std::function<void()>([weak, raw_parent] {
      if (auto c = weak.lock()) c->Cancel(raw_parent->ErrNow());
    }));
    std::unique_lock lk(st->mu);
    if (!st->done) st->parent_link = std::move(link);
    lk.unlock();
  }

  if (own_deadline) {
    TimePoint now = st->clock->Now();
    if (*deadline <= now) {
      st->Cancel(Error::Deadline());
    } else {
      auto t = st->clock->AfterFunc(*deadline - now, [weak] {
        if (auto c = weak.lock()) c->Cancel(Error::Deadline());
      });
      std::unique_lock lk(st->mu);
      if (!st->done) {
        st->timer = std::move(t);
      } else {
        lk.unlock();
        t->Stop();
      }
    }
  }

  CancelFunc cancel = [st] { st->Cancel(Error::Canceled()); };
  return {Context(std::move(st)), std::move(cancel)};
}

bool Context::Done() const { return state_->src.stop_requested(); }

Error Context::Err() const { return state_->ErrNow(); }

std::optional<TimePoint> Context::Deadline() const { return state_->deadline; }

Clock& Context::clock() const { return *state_->clock; }

OnDoneHandle Context::OnDone(std::function<void()> fn) const {
  OnDoneHandle h;
  std::stop_token stop = state_->src.get_token();
  if (stop.stop_possible()) h.cb_ = std::make_unique<OnDoneHandle::Callback>(std::move(stop), std::move(fn));
  return h;
}

std::stop_token Context::StopToken() const { return state_->src.get_token(); }

Status Sleep(const Context& ctx, Duration d) {
  if (ctx.Done()) return Fail(ctx.Err());
  if (d <= Duration::zero()) return Ok();

  // Whichever comes first wins; on a fake clock both may come within one
  // Advance, in time order.
  enum class Outcome { kWaiting, kElapsed, kEnded };
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    Outcome outcome = Outcome::kWaiting;
    void Set(Outcome o) {
      std::lock_guard lk(mu);
      if (outcome == Outcome::kWaiting) outcome = o;
      cv.notify_all();
    }
  };
  auto w = std::make_shared<Waiter>();
  std::shared_ptr<Timer> timer;
  Outcome outcome;
  {
    // Watching the context before arming: once the timer is pending (what a
    // test waits for before advancing a fake clock) both are in place.
    OnDoneHandle ended = ctx.OnDone([w] { w->Set(Outcome::kEnded); });
    timer = ctx.clock().AfterFunc(d, [w] { w->Set(Outcome::kElapsed); });
    std::unique_lock lk(w->mu);
    w->cv.wait(lk, [&] { return w->outcome != Outcome::kWaiting; });
    outcome = w->outcome;
  }
  timer->Stop();
  if (outcome == Outcome::kEnded) return Fail(ctx.Err());
  return Ok();
}

}  // namespace nolt

// Go-style Context: cancellation and deadlines passed to every blocking call.
// Built on std::stop_source; deadlines run on the context's Clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace nolt {

using CancelFunc = std::function<void()>;

// Keeps an OnDone callback registered; destroying or resetting it
// unregisters. Once that returns the callback is not running, unless the
// handle is dropped from inside the callback itself.
class OnDoneHandle {
 public:
  OnDoneHandle() = default;
  OnDoneHandle(OnDoneHandle&&) noexcept = default;
  OnDoneHandle& operator=(OnDoneHandle&&) noexcept = default;

  void Reset() { cb_.reset(); }

 private:
  friend class Context;
  using Callback = std::stop_callback<std::function<void()>>;
  std::unique_ptr<Callback> cb_;
};

// A cheap copyable handle; copies share one state. Any thread.
class Context {
 public:
  // Background() on the real clock.
  Context();

  // A context that never ends, on the given clock (which must outlive it and
  // every context derived from it).
  static Context Background(Clock& clock = RealClock());
  // A child that ends when cancel is called or the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends with Deadline d from now on the parent's clock.
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d);
  // A child that also ends with Deadline at t (at once if t has passed).
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint t);

  bool Done() const;
  // Error::Canceled() or Error::Deadline() once done; an empty kOther error
  // before.
  Error Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<TimePoint> Deadline() const;
  Clock& clock() const;
  // Runs fn once when the context ends, on the thread that ends it (at once on
  // this thread if it already has). fn must not block long.
  [[nodiscard]] OnDoneHandle OnDone(std::function<void()> fn) const;
  // Stops when the context ends; stop_possible() is false for Background.
  std::stop_token StopToken() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, CancelFunc> MakeChild(const Context& parent,
                                                  std::optional<TimePoint> deadline);

  std::shared_ptr<State> state_;
};

// Waits d on ctx's clock. Returns Ok after the duration, or ctx.Err() as soon
// as ctx ends (whichever happens first). d <= 0 returns at once.
Status Sleep(const Context& ctx, Duration d);

}  // namespace nolt

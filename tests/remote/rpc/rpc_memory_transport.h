// An in-memory Transport for message client tests: the client reads what the
// test sends and the test receives what the client writes; the Nth read or
// write can be made to fail, and Quiet tells when both sides are idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/rpc/rpc_message.h"

namespace nolt::rpc::test {

class MemoryTransport : public Transport {
 public:
  // [SECTION] Client side.

  Status Close() override {
    std::lock_guard lk(mu_);
    ++closes_;
    closed_ = true;
    cv_.notify_all();
    return Ok();
  }

  Result<std::string> Read() override {
    std::unique_lock lk(mu_);
    const int n = ++read_calls_;
    cv_.notify_all();
    if (fail_read_at_ == n) return Fail(nolt::Error::Transport("чтение: сбой " + std::to_string(n)));
    client_waiting_ = true;
    cv_.wait(lk, [&] { return closed_ || !to_client_.empty() || hang_up_; });
    client_waiting_ = false;
    if (closed_) return Fail(nolt::Error::Transport("транспорт закрыт"));
    if (!to_client_.empty()) {
      std::string m = std::move(to_client_.front());
      to_client_.pop_front();
      ++reads_;
      cv_.notify_all();
      return m;
    }
    return Fail(*hang_up_);
  }

  Status Write(std::string_view message) override {
    std::lock_guard lk(mu_);
    const int n = ++write_calls_;
    if (fail_write_at_ == n) return Fail(nolt::Error::Transport("запись: сбой " + std::to_string(n)));
    if (closed_) return Fail(nolt::Error::Transport("транспорт закрыт"));
    from_client_.emplace_back(message);
    cv_.notify_all();
    return Ok();
  }

  // [SECTION] Peer side (the test).

  // The client's next Read returns msg.
  void Send(std::string msg) {
    std::lock_guard lk(mu_);
    to_client_.push_back(std::move(msg));
    cv_.notify_all();
  }
  // The next message the client wrote; nullopt once the transport is closed
  // and nothing is left.
  std::optional<std::string> Recv() {
    std::unique_lock lk(mu_);
    peer_busy_ = false;
    cv_.wait(lk, [&] { return closed_ || !from_client_.empty(); });
    if (from_client_.empty()) return std::nullopt;
    std::string m = std::move(from_client_.front());
    from_client_.pop_front();
    peer_busy_ = true;
    return m;
  }
  // Nothing in flight either way (or the transport is closed): every message
  // written has been taken and handled by a peer that waits in Recv again,
  // and the client's reader is back waiting.
  bool Quiet() {
    std::lock_guard lk(mu_);
    return closed_ || (from_client_.empty() && !peer_busy_ && to_client_.empty() && client_waiting_);
  }
  // Once the queued messages are read, Read fails with e (the peer went away).
  void HangUp(nolt::Error e) {
    std::lock_guard lk(mu_);
    hang_up_ = std::move(e);
    cv_.notify_all();
  }
  // The nth call (counted from 1) of Read / Write fails.
  void FailReadAt(int n) {
    std::lock_guard lk(mu_);
    fail_read_at_ = n;
  }
  void FailWriteAt(int n) {
    std::lock_guard lk(mu_);
    fail_write_at_ = n;
  }

  // Blocks until the client has taken n messages and called Read again
  // (or until the transport closed).
  void WaitReading(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || (reads_ >= n && read_calls_ > n); });
  }
  // Blocks until the client has taken n messages.
  void WaitRead(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || reads_ >= n; });
  }
  // Blocks until the transport is closed.
  // Whether the transport was closed within limit.
  bool WaitClosed(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return closed_; });
  }

  int closes() {
    std::lock_guard lk(mu_);
    return closes_;
  }
  int reads() {
    std::lock_guard lk(mu_);
    return reads_;
  }
  size_t unread() {
    std::lock_guard lk(mu_);
    return to_client_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> to_client_;
  std::deque<std::string> from_client_;
  std::optional<nolt::Error> hang_up_;
  bool closed_ = false;
  bool peer_busy_ = true;  // until the peer first waits in Recv
  bool client_waiting_ = false;
  int closes_ = 0;
  int reads_ = 0;
  int read_calls_ = 0;
  int write_calls_ = 0;
  int fail_read_at_ = 0;
  int fail_write_at_ = 0;
};

}  // namespace nolt::rpc::test

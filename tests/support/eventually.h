// Polls a condition in real time until it holds or a deadline passes; tests
// wait with it for what another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace nolt::testing {

template <class F>
bool Eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace nolt::testing

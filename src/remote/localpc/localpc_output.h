// The captured output of one stream of a command: the first bytes it produced,
// with a mark once anything had to be dropped.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace nolt::localpc {

// Bytes kept per output stream of a command.
inline constexpr size_t kMaxStreamOutput = 64 * 1024;

// Any thread.
class BoundedOutput {
 public:
  // Keeps what fits within kMaxStreamOutput and reports the whole length as
  // written, so the producer is never blocked or failed by the cut.
  size_t Write(std::string_view bytes);
  // The kept bytes.
  std::string String() const;
  // Whether any byte was dropped.
  bool Truncated() const;

 private:
  mutable std::mutex mu_;  // guards data_ and truncated_
  std::string data_;
  bool truncated_ = false;
};

}  // namespace nolt::localpc

#include "remote/localpc/localpc_output.h"

#include <algorithm>

namespace nolt::localpc {

size_t BoundedOutput::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const size_t room = kMaxStreamOutput - data_.size();
  const size_t kept = std::min(room, bytes.size());
  data_.append(bytes.substr(0, kept));
  if (kept < bytes.size()) truncated_ = true;
  return bytes.size();
}

std::string BoundedOutput::String() const {
  std::lock_guard lock(mu_);
  return data_;
}

bool BoundedOutput::Truncated() const {
  std::lock_guard lock(mu_);
  return truncated_;
}

}  // namespace nolt::localpc

// Internal: the stack of the JSON layer's walks over nested values.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace nolt::json_detail {

// A stack whose first entries live in place: walks over values of ordinary
// depth allocate nothing for it, deep ones keep their path on the heap.
template <class T>
class NearStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& back() { return size_ <= kNear ? near_[size_ - 1] : far_.back(); }
  void push_back(T v) {
    if (size_ < kNear) {
      near_[size_] = std::move(v);
    } else {
      far_.push_back(std::move(v));
    }
    ++size_;
  }
  void pop_back() {
    --size_;
    if (size_ < kNear) {
      near_[size_] = T();
    } else {
      far_.pop_back();
    }
  }

 private:
  static constexpr size_t kNear = 16;
  T near_[kNear] = {};
  std::vector<T> far_;
  size_t size_ = 0;
};

}  // namespace nolt::json_detail

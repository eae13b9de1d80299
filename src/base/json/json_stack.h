// Internal: the stack of the JSON layer's walks over nested values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/json/json.h"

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

// The members of an object by name, for the walks that write keys sorted.
inline std::vector<const Json::object_t::Container::value_type*> MembersByName(const Json& object) {
  using Member = Json::object_t::Container::value_type;
  const Json::object_t::Container& members = object.get_ref<const Json::object_t&>();
  std::vector<const Member*> sorted;
  sorted.reserve(members.size());
  for (const Member& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  return sorted;
}

}  // namespace nolt::json_detail

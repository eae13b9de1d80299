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

// A container open along a walk that writes a value, with its next child;
// an object's members by name when keys are written sorted.
struct OpenValue {
  using Member = Json::object_t::Container::value_type;
  const Json* value = nullptr;
  size_t next = 0;
  std::vector<const Member*> sorted;

  OpenValue() = default;
  OpenValue(const Json* v, bool sort_keys) : value(v) {
    if (!sort_keys || !v->is_object()) return;
    const Json::object_t::Container& members = v->get_ref<const Json::object_t&>();
    sorted.reserve(members.size());
    for (const Member& m : members) sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  }
  bool Done() const { return next == value->size(); }
  // The next child; name is its member's name, nullptr in an array.
  const Json* Next(const std::string*& name) {
    const size_t i = next++;
    if (value->is_array()) {
      name = nullptr;
      return &value->get_ref<const Json::array_t&>()[i];
    }
    const Json::object_t::Container& members = value->get_ref<const Json::object_t&>();
    const Member& m = sorted.empty() ? members[i] : *sorted[i];
    name = &m.first;
    return &m.second;
  }
};

}  // namespace nolt::json_detail

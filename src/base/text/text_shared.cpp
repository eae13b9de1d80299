#include "base/text/shared_text.h"

#include <mutex>
#include <unordered_set>
#include <utility>

namespace nolt {
namespace {

// Not noexcept: the set then keeps each entry's hash beside it, so a lookup
// and a rehash compare and place by it without reading the texts.
struct EntryHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  size_t operator()(const SharedText::Entry* e) const { return (*this)(std::string_view(e->text)); }
};

struct EntryEqual {
  using is_transparent = void;
  static std::string_view of(std::string_view s) noexcept { return s; }
  static std::string_view of(const SharedText::Entry* e) noexcept { return e->text; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return of(a) == of(b);
  }
};

// The copies kept; an entry leaves it under mu, where new holders of it are
// made, so one that a release is about to free is never handed out.
struct Table {
  std::mutex mu;
  std::unordered_set<SharedText::Entry*, EntryHash, EntryEqual> entries;
};

Table& table() {
  static Table* t = new Table;  // outlives every static holder
  return *t;
}

const std::string& emptyText() {
  static const std::string* empty = new std::string;
  return *empty;
}

}  // namespace

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (auto it = t.entries.find(text); it != t.entries.end()) {
    entry_ = *it;
    entry_->refs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  auto* e = new Entry;
  e->text.assign(text);
  t.entries.insert(e);
  entry_ = e;
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (entry_ != other.entry_) {
    other.hold();
    release();
    entry_ = other.entry_;
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

const std::string& SharedText::str() const noexcept { return entry_ != nullptr ? entry_->text : emptyText(); }

void SharedText::release() noexcept {
  Entry* e = std::exchange(entry_, nullptr);
  if (e == nullptr) return;
  uint32_t n = e->refs.load(std::memory_order_relaxed);
  while (n > 1) {
    if (e->refs.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return;
  }
  // Maybe the last holder: decided where new holders are made.
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (e->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  t.entries.erase(e);
  delete e;
}

}  // namespace nolt

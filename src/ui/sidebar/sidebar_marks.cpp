#include "ui/sidebar/sidebar_marks.h"

#include <functional>

namespace nolt::ui {
namespace {

// The index is at most three quarters full, its size a power of two.
constexpr size_t kMinSlots = 16;

uint32_t hashOf(std::string_view key) { return uint32_t(std::hash<std::string_view>{}(key)); }

}  // namespace

size_t SidebarRowMarks::slotOf(std::string_view key, uint32_t h) const {
  const size_t mask = index_.size() - 1;
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const Slot& s = index_[at];
    if (s.place == 0 || (s.hash == h && entries_[s.place - 1].key.view() == key)) return at;
  }
}

SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key) {
  if (index_.empty()) return nullptr;
  const uint32_t place = index_[slotOf(key, hashOf(key))].place;
  return place == 0 ? nullptr : &entries_[place - 1];
}

const SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key) const {
  return const_cast<SidebarRowMarks*>(this)->find(key);
}

SidebarRowMarks::Entry& SidebarRowMarks::get(std::string_view key) {
  const uint32_t h = hashOf(key);
  if (!index_.empty()) {
    if (const uint32_t place = index_[slotOf(key, h)].place; place != 0) return entries_[place - 1];
  }
  reserve(entries_.size() + 1);
  entries_.push_back({SharedText(key), {}});
  index_[slotOf(key, h)] = {uint32_t(entries_.size()), h};
  return entries_.back();
}

void SidebarRowMarks::reserve(size_t n) {
  size_t slots = index_.empty() ? kMinSlots : index_.size();
  while (n * 4 > slots * 3) slots *= 2;
  if (slots != index_.size()) rebuild(slots);
}

void SidebarRowMarks::rebuild(size_t slots) {
  std::vector<Slot> old = std::move(index_);
  index_.assign(slots, {});
  const size_t mask = slots - 1;
  for (const Slot& s : old) {
    if (s.place == 0) continue;
    size_t at = s.hash & mask;
    while (index_[at].place != 0) at = (at + 1) & mask;
    index_[at] = s;
  }
}

}  // namespace nolt::ui

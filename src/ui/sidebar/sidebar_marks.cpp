#include "ui/sidebar/sidebar_marks.h"

#include <functional>

namespace nolt::ui {
namespace {

// The index is at most three quarters full, its size a power of two.
constexpr size_t kMinSlots = 16;

size_t homeOf(std::string_view key, size_t slots) { return std::hash<std::string_view>{}(key) & (slots - 1); }

}  // namespace

size_t SidebarRowMarks::slotOf(std::string_view key) const {
  const size_t mask = index_.size() - 1;
  for (size_t at = homeOf(key, index_.size());; at = (at + 1) & mask) {
    const uint32_t place = index_[at];
    if (place == 0 || entries_[place - 1].key.view() == key) return at;
  }
}

SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key) {
  if (index_.empty()) return nullptr;
  const uint32_t place = index_[slotOf(key)];
  return place == 0 ? nullptr : &entries_[place - 1];
}

const SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key) const {
  return const_cast<SidebarRowMarks*>(this)->find(key);
}

SidebarRowMarks::Entry& SidebarRowMarks::get(std::string_view key) {
  if (Entry* e = find(key)) return *e;
  reserve(entries_.size() + 1);
  entries_.push_back({SharedText(key), {}});
  index_[slotOf(key)] = uint32_t(entries_.size());
  return entries_.back();
}

void SidebarRowMarks::reserve(size_t n) {
  size_t slots = index_.empty() ? kMinSlots : index_.size();
  while (n * 4 > slots * 3) slots *= 2;
  if (slots != index_.size()) rebuild(slots);
}

void SidebarRowMarks::rebuild(size_t slots) {
  index_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t at = homeOf(entries_[i].key.view(), slots);
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = uint32_t(i + 1);
  }
}

}  // namespace nolt::ui

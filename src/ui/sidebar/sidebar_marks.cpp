/*
 * Looks entries up through a hash index that holds places in a deque, comparing the 32-bit hash
 * first and the key only when it matches, since different keys can share a hash.
 */
#include "ui/sidebar/sidebar_marks.h"

#include <functional>

namespace nolt::ui {
namespace {

uint32_t hashOf(std::string_view key) { return uint32_t(std::hash<std::string_view>{}(key)); }

}  // namespace

SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key, uint32_t h) {
  const Slot* s =
      index_.Find(h, [&](const Slot& s) { return s.hash == h && entries_[s.place - 1].key.view() == key; });
  return s == nullptr ? nullptr : &entries_[s->place - 1];
}

SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key) { return find(key, hashOf(key)); }

const SidebarRowMarks::Entry* SidebarRowMarks::find(std::string_view key) const {
  return const_cast<SidebarRowMarks*>(this)->find(key);
}

SidebarRowMarks::Entry& SidebarRowMarks::get(std::string_view key) {
  const uint32_t h = hashOf(key);
  if (Entry* e = find(key, h); e != nullptr) return *e;
  index_.Reserve(entries_.size() + 1, slotHash);
  entries_.push_back({SharedText(key), {}});
  // The entry is already appended, so the size is its place plus one, as Slot wants it: the first
  // entry gets 1.
  index_.Insert(h, {uint32_t(entries_.size()), h}, slotHash);
  return entries_.back();
}

void SidebarRowMarks::reserve(size_t n) { index_.Reserve(n, slotHash); }

}  // namespace nolt::ui

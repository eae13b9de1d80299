/*
 * Keeps keys in one string and finds them by binary search over an index sorted by the bytes each
 * slot points at. Lookup, insertion and erasure start at lowerBound and so need the index in
 * order; Append can break that order until Settle sorts it and drops repeated keys. Erased or
 * superseded keys leave their bytes behind, counted in dead_, until compact copies the live ones
 * into a new string.
 */
#include "base/text/text_numbers.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace nolt {

void TextNumbers::clear() {
  texts_ = std::string();
  index_ = std::vector<Slot>();
  dead_ = 0;
}

size_t TextNumbers::lowerBound(std::string_view key) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), key,
                             [this](const Slot& s, std::string_view k) { return keyOf(s) < k; });
  return static_cast<size_t>(it - index_.begin());
}

const int64_t* TextNumbers::Find(std::string_view key) const {
  const size_t i = lowerBound(key);
  if (i == index_.size() || keyOf(index_[i]) != key) return nullptr;
  return &index_[i].value;
}

int64_t* TextNumbers::Find(std::string_view key) {
  return const_cast<int64_t*>(std::as_const(*this).Find(key));
}

int64_t& TextNumbers::operator[](std::string_view key) {
  const size_t i = lowerBound(key);
  if (i < index_.size() && keyOf(index_[i]) == key) return index_[i].value;
  // Offsets and lengths are 32-bit, and dead bytes count towards the limit too.
  if (texts_.size() + key.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("TextNumbers");
  const Slot s{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(key.size()), 0};
  // Appended before any packing: key may be a view into texts_.
  texts_.append(key);
  int64_t& value = index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(i), s)->value;
  // Packing rewrites the offsets inside the slots but moves no slot, so value stays good. With 100
  // bytes of text it happens from 51 dead ones.
  if (dead_ > texts_.size() / 2) compact();
  return value;
}

size_t TextNumbers::erase(std::string_view key) {
  const size_t i = lowerBound(key);
  if (i == index_.size() || keyOf(index_[i]) != key) return 0;
  dead_ += index_[i].size;
  index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
  if (index_.empty()) clear();
  return 1;
}

void TextNumbers::Append(std::string_view key, int64_t value) {
  if (texts_.size() + key.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("TextNumbers");
  index_.push_back(Slot{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(key.size()), value});
  texts_.append(key);
}

void TextNumbers::Settle() {
  auto below = [this](const Slot& a, const Slot& b) { return keyOf(a) < keyOf(b); };
  // Stable, so equal keys stay in the order appended: a=1, b=2, a=3 becomes a=1, a=3, b=2, and the
  // pass below leaves a=3, b=2 with one byte dead.
  if (!std::is_sorted(index_.begin(), index_.end(), below)) std::stable_sort(index_.begin(), index_.end(), below);
  // Of equal keys, in the order given, the last stays.
  size_t out = 0;
  for (size_t i = 0; i < index_.size(); ++i) {
    if (i + 1 < index_.size() && keyOf(index_[i]) == keyOf(index_[i + 1])) {
      dead_ += index_[i].size;
      continue;
    }
    index_[out++] = index_[i];
  }
  index_.resize(out);
  if (dead_ != 0) compact();
  index_.shrink_to_fit();
  texts_.shrink_to_fit();
}

void TextNumbers::compact() {
  std::string texts;
  texts.reserve(texts_.size() - dead_);
  for (Slot& s : index_) {
    const auto at = static_cast<uint32_t>(texts.size());
    // keyOf needs the old offset and the old string, so s.at changes after this copy and texts_
    // after the loop.
    texts.append(keyOf(s));
    s.at = at;
  }
  texts_ = std::move(texts);
  dead_ = 0;
}

}  // namespace nolt

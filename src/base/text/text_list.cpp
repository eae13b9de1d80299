/*
 * Packs texts into one byte string, each behind a variable-length count of its bytes, and walks
 * them back out. push_back writes the format that Iterator::read decodes, so the two must change
 * together, along with stored, which the constructors sum to reserve the block before the first
 * append.
 */
#include "base/text/text_list.h"

namespace nolt {

void TextList::Iterator::read() {
  if (at_ == end_) {
    next_ = end_;
    current_ = {};
    return;
  }
  size_t length = 0;
  const char* p = at_;
  for (int shift = 0; p != end_; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    // Each byte adds seven bits, low group first, and a clear top bit ends the length: 0xAC 0x02
    // gives 44 + (2 << 7) = 300.
    length |= size_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  current_ = std::string_view(p, length);
  next_ = p + length;
}

namespace {

// The bytes a text takes in the list: its length's 7-bit groups, then it.
size_t stored(std::string_view t) {
  // A 127-byte text takes 1 + 127 bytes, a 128-byte one 2 + 128.
  size_t n = t.size() + 1;
  for (size_t length = t.size() >> 7; length != 0; length >>= 7) ++n;
  return n;
}

}  // namespace

TextList::TextList(std::initializer_list<std::string_view> texts) {
  size_t total = 0;
  for (std::string_view t : texts) total += stored(t);
  bytes_.reserve(total);
  for (std::string_view t : texts) push_back(t);
}

TextList::TextList(const std::vector<std::string>& texts) {
  size_t total = 0;
  for (const std::string& t : texts) total += stored(t);
  bytes_.reserve(total);
  for (const std::string& t : texts) push_back(t);
}

TextList::TextList(std::string_view first, Iterator from, Iterator to) {
  size_t total = stored(first);
  for (auto it = from; it != to; ++it) total += stored(*it);
  bytes_.reserve(total);
  push_back(first);
  for (auto it = from; it != to; ++it) push_back(*it);
}

bool TextList::contains(std::string_view text) const {
  for (std::string_view t : *this) {
    if (t == text) return true;
  }
  return false;
}

void TextList::push_back(std::string_view text) {
  size_t length = text.size();
  // Runs at least once, so an empty text still leaves a zero byte and counts as an entry.
  do {
    const auto low = static_cast<unsigned char>(length & 0x7F);
    length >>= 7;
    bytes_.push_back(static_cast<char>(length != 0 ? low | 0x80 : low));
  } while (length != 0);
  bytes_.append(text);
}

std::vector<std::string> TextList::Texts() const {
  std::vector<std::string> out;
  for (std::string_view t : *this) out.emplace_back(t);
  return out;
}

}  // namespace nolt

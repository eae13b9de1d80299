// A text the process keeps once: every SharedText made from equal text shares
// one copy, freed with the last of them. For keys that many maps hold (the
// key of a dialogue in each of its read marks), where a copy per map would
// cost more than the entry itself. Equal texts are the same copy, so equality
// is a pointer comparison; order is the text's byte order. The text is kept
// inline with its count of holders, so a view of it stays put while it is
// held. Thread-safe.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nolt {

class SharedText {
 public:
  SharedText() noexcept = default;
  // Finds the copy of text or makes it (an empty text holds none).
  SharedText(std::string_view text);  // NOLINT(google-explicit-constructor)
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const SharedText& other) noexcept : entry_(other.entry_) { hold(); }
  SharedText(SharedText&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText() { release(); }

  // The text, where it stays while this holder does.
  std::string_view view() const noexcept {
    return entry_ != nullptr ? std::string_view(entry_->data(), entry_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  bool empty() const noexcept { return entry_ == nullptr; }
  size_t size() const noexcept { return entry_ != nullptr ? entry_->size : 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.entry_ == b.entry_; }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    if (a.entry_ == b.entry_) return std::strong_ordering::equal;
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  // The head of a copy; its bytes follow it.
  struct Entry {
    std::atomic<uint32_t> refs{1};
    uint32_t hash = 0;  // low half of the text's hash; a free place's next free one
    uint32_t size = 0;  // bytes of the text; a free place's length in units
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };

 private:
  void hold() const noexcept {
    if (entry_ != nullptr) entry_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Entry* entry_ = nullptr;
};

// Hash of a SharedText by its text, so that unordered containers keyed by
// it are searched by plain text too (with std::equal_to<>).
struct SharedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  size_t operator()(const std::string& s) const noexcept { return (*this)(std::string_view(s)); }
  size_t operator()(const SharedText& s) const noexcept { return (*this)(s.view()); }
};

}  // namespace nolt

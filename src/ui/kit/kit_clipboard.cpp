/*
 * Queues clipboard reads by tag and answers them in batches, so a consumer can ask in one frame
 * and collect in a later one. Read only records the request; Deliver, or a Take that finds
 * requests waiting, gets the data through the concrete clipboard's ReadNow and files it under the
 * tag until Take hands it over. The SDL implementation exchanges text with the system, the memory
 * one keeps values in its own fields, and CurrentClipboard decides which object callers reach.
 */
#include "ui/kit/kit_clipboard.h"

#include <SDL.h>

#include <string>

namespace nolt::ui {

void Clipboard::Read(const void* tag, Selection which) { pending_.emplace_back(tag, which); }

void Clipboard::Deliver() {
  // The queue is emptied before ReadNow runs, so a request made while answering lands in the fresh
  // queue and cannot invalidate this loop.
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& [tag, which] : pending) {
    Selection from = which == Selection::kPrimary && !HasPrimary() ? Selection::kClipboard : which;
    delivered_[tag].push_back(ReadNow(from));
  }
}

std::vector<ClipboardData> Clipboard::Take(const void* tag) {
  // Reads asked for in an earlier frame are answered at the latest here.
  if (!pending_.empty()) Deliver();
  auto it = delivered_.find(tag);
  if (it == delivered_.end()) return {};
  std::vector<ClipboardData> out = std::move(it->second);
  // Dropping the entry means each answer is handed out once.
  delivered_.erase(it);
  return out;
}

void SdlClipboard::Write(std::string_view type, std::string_view data, Selection which) {
  // Images need the window layer; SDL carries text only.
  if (type == kTypePng) return;
  // SDL needs a terminated string, which a string_view does not promise; text after an embedded
  // NUL is lost.
  std::string text(data);
  if (which == Selection::kPrimary) {
    if (HasPrimary()) SDL_SetPrimarySelectionText(text.c_str());
    return;
  }
  SDL_SetClipboardText(text.c_str());
}

bool SdlClipboard::HasPrimary() const {
  // SDL serves the primary selection on X11 and Wayland since 2.26.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return false;
  std::string_view d(driver);
  return d == "x11" || d == "wayland";
}

ClipboardData SdlClipboard::ReadNow(Selection which) {
  char* text = which == Selection::kPrimary ? SDL_GetPrimarySelectionText() : SDL_GetClipboardText();
  ClipboardData out{std::string(kTypeText), {}, true};
  if (text != nullptr) {
    out.data = text;
    // SDL gives the caller ownership of the returned text.
    SDL_free(text);
  }
  return out;
}

void MemoryClipboard::WriteReported(std::string_view type, std::string_view data, std::function<void(Status)> done) {
  if (!failWrites.empty()) {
    if (done) done(Fail(failWrites));
    return;
  }
  Write(type, data, Selection::kClipboard);
  if (done) done(Ok());
}

void MemoryClipboard::Write(std::string_view type, std::string_view data, Selection which) {
  // Counts a primary write even when it is then dropped for want of a primary selection; a write
  // refused through failWrites never gets here.
  ++writes;
  ClipboardData d{std::string(type), std::string(data), true};
  if (which == Selection::kPrimary) {
    if (primary_) primary = std::move(d);
    return;
  }
  clipboard = std::move(d);
}

ClipboardData MemoryClipboard::ReadNow(Selection which) {
  const ClipboardData& d = which == Selection::kPrimary ? primary : clipboard;
  // A field nobody has written has an empty type; the reader still gets an event, with empty text.
  if (d.type.empty()) return ClipboardData{std::string(kTypeText), {}, true};
  return d;
}

namespace {

Clipboard*& Installed() {
  static Clipboard* c = nullptr;
  return c;
}

}  // namespace

Clipboard& CurrentClipboard() {
  static MemoryClipboard fallback;
  Clipboard* c = Installed();
  return c != nullptr ? *c : fallback;
}

void SetClipboard(Clipboard* c) { Installed() = c; }

}  // namespace nolt::ui

// The clipboard as the kit sees it: writes of typed data, and read commands
// addressed to a tag that are answered with exactly one data event in a
// later frame. The window layer decides what a read finds (files, an image or
// text); SdlClipboard serves text through SDL, including the primary
// selection of X11 and Wayland.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::ui {

inline constexpr std::string_view kTypeText = "application/text";
inline constexpr std::string_view kTypePng = "image/png";
inline constexpr std::string_view kTypeUriList = "text/uri-list";
inline constexpr std::string_view kTypeGnomeFiles = "x-special/gnome-copied-files";
// The most clipboard data an editor takes (64 MiB).
inline constexpr size_t kMaxPasteBytes = 64u << 20;

// One clipboard data event.
struct ClipboardData {
  std::string type;
  std::string data;
  bool ok = true;  // false: the data could not be read
};

// Which selection a command concerns: the clipboard, or the primary selection
// (the text last selected, pasted with the middle button on Linux desktops).
enum class Selection { kClipboard, kPrimary };

// UI thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Puts data on the selection: "image/png" as an image, anything else as
  // Unicode text.
  virtual void Write(std::string_view type, std::string_view data,
                     Selection which = Selection::kClipboard) = 0;
  // Write to the clipboard whose outcome matters: done hears whether the
  // clipboard took the data (on any thread). By default the write is taken
  // for done.
  virtual void WriteReported(std::string_view type, std::string_view data, std::function<void(Status)> done) {
    Write(type, data);
    if (done) done(Ok());
  }
  // Whether the primary selection exists on this system; when it does not,
  // primary commands fall back to the clipboard.
  virtual bool HasPrimary() const { return false; }

  // Asks for the selection's data on behalf of tag; one data event reaches
  // the tag when the frame loop next calls Deliver, or at the next Take.
  // Consumers take their events before they issue reads in a frame, so the
  // answer always arrives in a later frame; the issuer asks for that frame.
  void Read(const void* tag, Selection which = Selection::kClipboard);
  // Answers the pending reads (the frame loop calls this at a frame's start).
  void Deliver();
  // The data events that reached tag, oldest first (pending reads answered first).
  std::vector<ClipboardData> Take(const void* tag);
  bool HasPending() const { return !pending_.empty(); }

 protected:
  // What a read finds now: "text/uri-list" with the files, else "image/png",
  // else "application/text" (empty text when nothing can be read).
  virtual ClipboardData ReadNow(Selection which) = 0;

 private:
  std::vector<std::pair<const void*, Selection>> pending_;
  std::map<const void*, std::vector<ClipboardData>> delivered_;
};

// Text on the system clipboard through SDL; the window layer replaces it by
// one that also knows images and file lists.
class SdlClipboard : public Clipboard {
 public:
  void Write(std::string_view type, std::string_view data, Selection which) override;
  bool HasPrimary() const override;

 protected:
  ClipboardData ReadNow(Selection which) override;
};

// Keeps everything in memory (tests; a window without a clipboard).
class MemoryClipboard : public Clipboard {
 public:
  void Write(std::string_view type, std::string_view data, Selection which) override;
  bool HasPrimary() const override { return primary_; }
  void set_has_primary(bool on) { primary_ = on; }

  ClipboardData clipboard;
  ClipboardData primary;
  int writes = 0;
  std::string failWrites;  // non-empty: reported writes fail with this text and change nothing
  void WriteReported(std::string_view type, std::string_view data, std::function<void(Status)> done) override;

 protected:
  ClipboardData ReadNow(Selection which) override;

 private:
  bool primary_ = false;
};

// The clipboard the kit uses; a MemoryClipboard until the window sets one.
Clipboard& CurrentClipboard();
// Installs c (nullptr: back to the built-in memory one). The caller keeps c alive.
void SetClipboard(Clipboard* c);

}  // namespace nolt::ui

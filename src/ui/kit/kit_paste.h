// The window's clipboard: the system clipboard with files and images beside
// text, so that a paste into an editor finds a file list, else an image, else
// text (the editor turns the first two into its paste events).
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "ui/kit/kit_clipboard.h"

namespace nolt::ui {

// Reads and writes of the clipboard go through the platform's system
// clipboard (one data event per read: files, else a PNG image, else text;
// writes of PNG images and of text); the primary selection stays SDL's, text
// only. UI thread only, like every kit clipboard.
class WindowClipboard final : public SdlClipboard {
 public:
  explicit WindowClipboard(std::unique_ptr<nolt::Clipboard> system) : system_(std::move(system)) {}

  void Write(std::string_view type, std::string_view data, Selection which) override;
  void WriteReported(std::string_view type, std::string_view data, std::function<void(Status)> done) override;

 protected:
  // Waits for the system clipboard's one event. SDL's own events are pumped
  // meanwhile, so that a selection that SDL owns is answered too.
  ClipboardData ReadNow(Selection which) override;

 private:
  std::unique_ptr<nolt::Clipboard> system_;
};

// The clipboard of the window, for SetClipboard once SDL's video is up (UI
// thread): the window's clipboard over the X display when one can be reached
// (also through XWayland), else SDL's text clipboard.
std::unique_ptr<Clipboard> OpenWindowClipboard();

}  // namespace nolt::ui

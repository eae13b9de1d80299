// Files dropped on the window: SDL's drop events are collected per drop and
// handed to one application-wide hook, on a task of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

union SDL_Event;

namespace nolt::ui {

// The hook: the local paths of one drop, in the order the desktop gave them.
using FileDropHandler = std::function<void(std::vector<std::string> paths)>;

// Any thread. Sets the hook (an empty function clears it); setting it again
// replaces it. It is read at each delivery, not at the drop.
void SetFileDropHandler(FileDropHandler handler);

// Calls the hook with paths on the calling thread, if the hook is set and
// paths is not empty.
void deliverFileDrop(std::vector<std::string> paths);

// UI thread. Feed it every event of the window: it takes the drop events
// (begin, files, complete), frees what SDL allocated for them, and at the end
// of each drop starts a task that delivers its paths. A file event outside a
// begin/complete pair is a drop of its own. Empty paths are left out.
class FileDrops {
 public:
  // True when the event was a drop event (it is then consumed).
  bool Handle(const SDL_Event& ev);

 private:
  void Finish();

  std::vector<std::string> pending_;
  bool open_ = false;
};

}  // namespace nolt::ui

/*
 * Turns SDL drop events into one list of paths per drop and passes it to the installed handler.
 * Handle collects between begin and complete, Finish hands the list to a new task, and
 * deliverFileDrop calls the handler there. The collected state belongs to the UI thread; only the
 * handler is shared, under a mutex.
 */
#include "ui/kit/kit_drop.h"

#include <SDL.h>

#include <mutex>

#include "base/task.h"

namespace nolt::ui {
namespace {

std::mutex g_drop_mu;
FileDropHandler g_file_drop_handler;  // guarded by g_drop_mu

}  // namespace

void SetFileDropHandler(FileDropHandler handler) {
  std::lock_guard lock(g_drop_mu);
  g_file_drop_handler = std::move(handler);
}

void deliverFileDrop(std::vector<std::string> paths) {
  FileDropHandler handler;
  {
    std::lock_guard lock(g_drop_mu);
    // Copied under the lock and called after it is released, so a handler may itself call
    // SetFileDropHandler without deadlocking.
    handler = g_file_drop_handler;
  }
  if (handler && !paths.empty()) handler(std::move(paths));
}

bool FileDrops::Handle(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_DROPBEGIN:
      pending_.clear();
      open_ = true;
      return true;
    case SDL_DROPFILE: {
      if (ev.drop.file != nullptr) {
        if (ev.drop.file[0] != '\0') pending_.emplace_back(ev.drop.file);
        SDL_free(ev.drop.file);
      }
      // Without a preceding begin no complete event is awaited, so the file is delivered at once.
      if (!open_) Finish();
      return true;
    }
    case SDL_DROPTEXT:
      SDL_free(ev.drop.file);
      return true;
    case SDL_DROPCOMPLETE:
      Finish();
      return true;
    default:
      return false;
  }
}

void FileDrops::Finish() {
  open_ = false;
  std::vector<std::string> paths;
  // The swap leaves pending_ empty, ready for the next drop, while the task owns its own list.
  paths.swap(pending_);
  if (paths.empty()) return;
  // The handler never runs on the window's thread.
  Go([paths = std::move(paths)]() mutable { deliverFileDrop(std::move(paths)); });
}

}  // namespace nolt::ui

/*
 * Sends the primary selection to SDL's base class and the other selection to the system clipboard
 * object. That object answers reads through a callback, so ReadNow wraps it in a wait that pumps
 * SDL events between short sleeps.
 */
#include "ui/kit/kit_paste.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace nolt::ui {
namespace {

// How often a waiting read lets SDL answer requests for its own selection.
constexpr auto kPumpEvery = std::chrono::milliseconds(5);

}  // namespace

void WindowClipboard::Write(std::string_view type, std::string_view data, Selection which) {
  if (which == Selection::kPrimary) {
    SdlClipboard::Write(type, data, which);
    return;
  }
  system_->Write(std::string(type), std::string(data));
}

void WindowClipboard::WriteReported(std::string_view type, std::string_view data, std::function<void(Status)> done) {
  system_->Write(std::string(type), std::string(data), std::move(done));
}

ClipboardData WindowClipboard::ReadNow(Selection which) {
  if (which == Selection::kPrimary) return SdlClipboard::ReadNow(which);
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<clipboard::Data> data;
  };
  // Held by both this call and the callback, so the mutex and the slot last as long as either
  // still needs them.
  auto shared = std::make_shared<Shared>();
  system_->Read([shared](clipboard::Data d) {
    std::lock_guard lock(shared->mu);
    shared->data = std::move(d);
    shared->cv.notify_all();
  });
  // Event pumping needs SDL's video subsystem; without it the loop only waits.
  const bool pump = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  std::unique_lock lock(shared->mu);
  while (!shared->data) {
    if (shared->cv.wait_for(lock, kPumpEvery, [&] { return shared->data.has_value(); })) break;
    if (pump) {
      // The lock is released while pumping so that the callback can store its data meanwhile.
      lock.unlock();
      SDL_PumpEvents();
      lock.lock();
    }
  }
  return ClipboardData{std::move(shared->data->Type), std::move(shared->data->Content), true};
}

std::unique_ptr<Clipboard> OpenWindowClipboard() {
  if (Result<std::unique_ptr<nolt::Clipboard>> system = OpenClipboard()) {
    return std::make_unique<WindowClipboard>(std::move(*system));
  }
  return std::make_unique<SdlClipboard>();
}

}  // namespace nolt::ui

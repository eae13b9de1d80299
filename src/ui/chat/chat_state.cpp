#include "ui/chat/chat_state.h"

#include <mutex>

#include "ui/ui_app.h"

namespace nolt::ui {

ChatState::~ChatState() {
  tasks.Shutdown();
  std::lock_guard lock(drain->draftMutationMu);
  drain->app = nullptr;
  drain->state = nullptr;
}

ChatState& chatState(App& app) {
  // Made once per App; the lock only orders the first use from two threads.
  static std::mutex made;
  std::lock_guard lock(made);
  if (!app.chat) {
    app.chat = std::make_shared<ChatState>();
    app.chat->drain->app = &app;
    app.chat->drain->state = app.chat.get();
  }
  return *app.chat;
}

}  // namespace nolt::ui

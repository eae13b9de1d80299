/*
 * Detects the save shortcut by summing the presses of both Enter keys, so neither key's events
 * stay queued.
 */
#include "ui/kit/kit_keys.h"

namespace nolt::ui {

bool saveShortcut(const Editor* tag, Ctx& ctx) {
  if (ctx.input == nullptr || ctx.disabled) return false;
  if (tag != nullptr && !tag->Focused()) return false;
  const int n = ctx.input->TakeKeyPresses(Key::kReturn, kModCtrl) + ctx.input->TakeKeyPresses(Key::kKeypadEnter, kModCtrl);
  return n > 0;
}

}  // namespace nolt::ui

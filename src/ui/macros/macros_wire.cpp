/*
 * Connects the slash menu and the text macros to the chat view and the app shell by storing one
 * forwarding closure per hook, each holding the App by reference, so the App must outlive the
 * hooks and this must run before a hook is first called.
 */
#include "ui/chat/chat_state.h"
#include "ui/macros/macros_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {

void WireMacros(App& app) {
  ChatHooks& h = chatState(app).hooks;
  h.interceptSlash = [&app](const std::string& key) { return interceptSlash(app, key); };
  h.handleSlashKeys = [&app](const std::string& key, Ctx& c) { handleSlashKeys(app, key, c); };
  h.slashComposerLayout = [&app](Ctx& c, const std::string& key, const Widget& composer) {
    return slashComposerLayout(app, c, key, composer);
  };
  h.textMacrosButton = [&app](Ctx& c, const core::Thread& t) { return textMacrosButton(app, c, t); };
  h.layoutTextMacrosPopover = [&app](Ctx& c, int height) { layoutTextMacrosPopover(app, c, height); };
  app.hooks.pollTextMacroForm = [&app](Ctx& c) { pollTextMacroForm(app, c); };
  app.hooks.closeTextMacroForm = [&app](Ctx& c) { closeTextMacroForm(app, c); };
  app.hooks.textMacroFormLayer = [&app](Ctx& c) { return textMacroFormLayer(app, c); };
}

}  // namespace nolt::ui

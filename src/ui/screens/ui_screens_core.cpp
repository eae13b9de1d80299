/*
 * Binds the screen hooks that are still empty to the core's operations, so a hook set before the
 * call keeps its behaviour and a repeated call changes nothing.
 */
#include "ui/screens/ui_screens_core.h"

#include "core/core.h"
#include "ui/ui_app.h"

namespace nolt::ui {

void WireScreenCore(App& a) {
  core::Core& c = a.core;
  ScreenHooks& h = a.screenHooks;
  // The lambda holds the core by reference, so the core must outlive the hooks.
  if (!h.Answer) h.Answer = [&c](const core::Request& r, const Json& result) { return c.Answer(r, result); };
  if (!h.AnswerQuestion) {
    h.AnswerQuestion = [&c](const core::Request& r, const std::map<std::string, std::string>& answers) {
      return c.AnswerQuestion(r, answers);
    };
  }
  if (!h.AllowDialogue) h.AllowDialogue = [&c](const core::Request& r) { return c.AllowDialogue(r); };
  if (!h.Refresh) h.Refresh = [&c](const std::string& id) { c.Refresh(id); };
  if (!h.SetLocalAccess) h.SetLocalAccess = [&c](const std::string& id, bool on) { c.SetLocalAccess(id, on); };
}

}  // namespace nolt::ui

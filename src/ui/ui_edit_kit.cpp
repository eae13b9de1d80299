/*
 * Connects the editing kit to one App by storing lambdas in its link services, editor wrapper and
 * shell hooks, which then call back into the App's menus and the popover functions here. A slot is
 * filled only while empty, so whatever was installed earlier wins and a second install changes
 * nothing. Conversation links gather their context first, then take the same route as other links.
 */
#include "ui/ui_edit_kit.h"

#include <mutex>

#include "base/clock.h"
#include "ui/kit/kit_popover.h"
#include "ui/ui_app.h"

namespace nolt::ui {

void handleChatPopovers(App& app, Ctx& ctx) {
  popover* pops[] = {&app.macros.pop, &app.tasks.pop, &app.sub.pop};
  const bool allowed = !app.tasks.form && !app.workspace.form && !app.newTaskOpen && !app.viewer &&
                       app.screen == kScreenChats;
  handlePopovers(pops, app.selected, allowed, ctx);
}

void trackChatPopovers(App& app, Ctx& ctx) {
  app.macros.pop.track(ctx);
  app.tasks.pop.track(ctx);
  app.sub.pop.track(ctx);
}

LinkServices& appLinks(App& app) { return app.links; }

void openConversationLink(App& app, const std::string& link) {
  std::string server, folder;
  if (const core::Thread* t = app.selectedThread()) {
    server = t->ServerID;
    folder = dialogueFolder(std::string(t->Data.Text("cwd")));
  }
  openContextLink(app, server, link, folder);
}

void openContextLink(App& app, const std::string& server, const std::string& link, const std::string& folder) {
  // The LinkServices argument selects the kit's overload, so this doesn't call itself.
  nolt::ui::openContextLink(appLinks(app), server, link, folder);
}

void installEditKit(App& app) {
  // The lambdas keep this raw pointer, so the App must stay at its address while they can run.
  App* a = &app;
  if (!app.links.go) app.links.go = [a](std::function<void()> fn) { a->Go(std::move(fn)); };
  if (!app.links.setSendErr) {
    app.links.setSendErr = [a](const std::string& text) {
      {
        // Text and time change under one lock; the inner scope releases it before Invalidate runs.
        std::lock_guard lock(a->mu);
        a->sendErr = text;
        a->sendErrAt = a->clock().Now();
      }
      a->Invalidate();
    };
  }
  if (!app.th.editorWithMenu) {
    app.th.editorWithMenu = [a](Ctx& ctx, Editor& ed, const Widget& draw) {
      return a->menus.editorWithMenu(ctx, ed, draw);
    };
  }
  ShellHooks& h = app.hooks;
  if (!h.trackEditorPointer) h.trackEditorPointer = [a](Ctx& ctx) { a->menus.updateEditorPointer(ctx); };
  if (!h.editorContextMenu) h.editorContextMenu = [a](Ctx& ctx) { a->menus.editorContextMenu(ctx); };
  if (!h.handleChatPopovers) h.handleChatPopovers = [a](Ctx& ctx) { handleChatPopovers(*a, ctx); };
  if (!h.trackChatPopovers) h.trackChatPopovers = [a](Ctx& ctx) { trackChatPopovers(*a, ctx); };
}

}  // namespace nolt::ui

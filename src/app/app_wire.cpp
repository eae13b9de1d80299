#include "app/app_wire.h"

#include "ui/chat/chat_executor_card.h"
#include "ui/chat/chat_gui_session.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_router.h"
#include "ui/content/content_document_panel.h"
#include "ui/content/content_markdown.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::app {

void WireInterface(ui::App& app) {
  ui::WireScreenCore(app);    // answers, refresh and local access of the management screens
  ui::WireSidebar(app);       // the sidebar, its list and the projects behind it
  ui::WireMarkdown(app);      // the Markdown renderer of messages
  ui::WireChatList(app);      // the conversation list
  ui::WireConversation(app);  // the main-area router, the chat pane and the composer
  ui::WireDocuments(app);     // the document side panel around the router, document downloads
  ui::WireLimits(app);        // the limits screen
  ui::WireReminders(app);     // the reminders screen and the toasts' opener
  ui::WireArchive(app);       // the archive screen and the dialogue view's restore
  ui::WireMacros(app);        // the slash menu, the macro popover and the macro editor
  ui::WireExecutorCards(app); // executor approval cards in dialogues and the queue
  ui::WireGUISessions(app);   // desktop control session cards and header rows
}

}  // namespace nolt::app

// The interface state and hooks of the subsystems that build on the shell.
// The frame, the layers and the Escape order read these sub-records and call
// these hooks; each hook is neutral (draws nothing, does the least that keeps
// the state consistent) until its subsystem fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "core/core_model.h"
#include "core/drafts/drafts.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/macros/macros.h"
#include "core/tasks/tasks.h"
#include "ui/content/content_documents.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_popover.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/chat/chat_own_message_state.h"
#include "ui/workspace/workspace_form.h"
#include "ui/claude/claude_state.h"

namespace nolt::ui {

// Slash commands and text macros (ui/macros).
struct TextMacroForm {
  hoverTip removeTip;
  core::TextMacro original;  // as opened; a new macro has no ID
  Editor title, text;
  bool project = false;  // applies to the popover's project rather than to all
  std::string server, path;  // the popover's scope; path empty: no project
  Clickable save, cancel, remove, projectBtn, globalBtn, discard, keep, confirmRemove;
  ListState list;
  Rect bounds;
  int block = 0;
  bool busy = false;
  bool unsaved = false;   // "Сохранить изменения?" is shown
  bool deleting = false;  // "Удалить макрос?" is shown
  bool closeAfterSave = false;
  std::string err, titleErr, textErr;
  std::shared_ptr<Chan<Status>> result;  // one outcome of the background save or delete
};
struct SlashState {
  bool loaded = false;
  bool open = false;
  bool reference = false;  // the reference view, else the available one
  core::SlashCatalog catalog;
  std::string catalogError;
  std::string key;
  std::string text;
  std::string dismissed;
  std::string message;
  core::SlashScope scope;
  std::string scopeError;
  size_t selected = 0;
  std::vector<core::SlashCommand> rows;
  std::map<std::string, Clickable> buttons;  // by row identifier
  ListState list;
  Clickable available, all, close, literal;
  hoverTip closeTip;
  std::shared_ptr<core::SlashScope> modelScope;  // the model menu was opened from the menu with it
};
struct TextMacroRow {
  Clickable insert, edit;
  hoverTip insertTip, editTip;
};
struct MacroState {
  popover pop;
  int chatHeight = 0;  // px: the chat pane's height, set by the pane every frame
  Clickable button, create, close;
  hoverTip closeTip;
  Editor search;
  ListState list;
  std::map<std::string, TextMacroRow> rows;  // by macro ID
  std::string target, server, path, text;
  std::string draftID;
  uint64_t applied = 0, changes = 0;
  int64_t revision = 0;
  std::shared_ptr<Chan<core::Draft>> pendingVersion;  // the draft as stored after the opening's own save
  size_t start = 0, end = 0;  // the composer's selection when the popover opened
  const Editor* editor = nullptr;
  std::shared_ptr<TextMacroForm> form;
};

// Sidebar and projects.
struct ProjectPicker {
  const void* browse = nullptr;  // the picker form's browse button (focused when Escape closes the picker)
};

// Message content.
struct ImageViewer;  // ui/content/content_viewer.h
class mdCache;       // ui/content/content_markdown.h
struct visualizationView;  // ui/content/content_preview.h
// The side panel of a dialogue (ui/content/content_document_panel.h). doc,
// err, loading and saving are shared with its tasks: guarded by App::mu;
// the rest is the frame's.
struct DocumentPanel {
  std::string thread, server, href, cwd;
  std::optional<Document> doc;      // as last read or saved; none while loading and after a failed read
  std::string err;                  // the status line
  bool loading = false, saving = false;
  std::optional<Document> current;  // the frame's copy of doc
  bool ready = false;               // the editor holds doc's text
  bool editing = false;
  Editor editor;
  ListState list;
  float listReach = 0;                // px the list may scroll past its end after a jump
  std::optional<size_t> jump;         // the section to bring to the top
  struct SectionHeight {
    size_t hash = 0;
    int height = -1;        // px at heightsWidth; estimated until measured
    bool measured = false;  // laid out at least once with this text
  };
  std::vector<SectionHeight> heights;  // of the sections last laid out, so only visible ones are laid out again
  int heightsWidth = 0;
  size_t topItem = 0;    // the list item at the top edge of the view
  float topOffset = 0;   // px of that item above the edge
  int width = 0;                      // dp; 0 until the first split layout
  float dragOrigin = 0, dragStart = 0;  // px within the main area
  int startWidth = 0;
  bool dragging = false;
  Point dragLast;
  std::shared_ptr<mdCache> md;                // none for previews
  std::shared_ptr<visualizationView> preview;  // a layout or a PDF shown instead of a text
  Clickable close, edit, save, discard, retry, external, divider;
  hoverTip closeTip, externalTip, expandTip;
  // Whether the editor's text differs from the document (frame only).
  bool dirty() const { return ready && current && editor.Text() != current->Body; }
};
// A question the main area asks before a step that loses or risks something
// (quitting over unsaved edits, opening a program from the server). Guarded
// by App::mu; set from any thread.
struct DocumentQuestion {
  std::string title, text, yes;
  std::function<void()> onYes, onNo;  // run on a background task of the App
  Clickable yesBtn, noBtn;
};

// Reminders screen (ui/screens/ui_reminders_*). The form and the per-card
// records are the screen's own (ui_reminders_state.h). Reminder keys are the
// server id, NUL and the reminder id.
struct ReminderForm;
struct ReminderRow;
struct RemindersState {
  Clickable nav;  // the sidebar's entry
  Clickable add, back, save;
  Clickable tabs[2];     // upcoming, fired
  bool history = false;  // the fired tab is shown
  ListState list;        // the one list of the list view and the form view
  std::map<std::string, std::shared_ptr<ReminderRow>> rows;  // by reminder key, kept while the program runs
  std::string menu;           // the card whose actions are open
  std::string target;         // the reminder to bring into view
  std::string focusedTarget;  // the target the list was last scrolled to
  std::shared_ptr<ReminderForm> form;
  // Shared with the save and cancel tasks and the toast: guarded by App::mu.
  bool busy = false;
  bool saved = false;
  std::string err;
  std::string openTarget;  // a toast asked to open this reminder; consumed by the main area
};

// Codex tasks (ui/tasks). Frame task only, except newSkills and newScope
// (under App::mu).
struct TaskForm;  // ui/tasks/tasks_form.h
struct TasksState {
  popover pop;  // the plan-and-goal popover
  std::shared_ptr<TaskForm> form;
  Clickable toggle, review, edit, pause, refresh, closePop;
  hoverTip tips[2];  // refresh, close
  std::map<std::string, int64_t> requested;  // dialogue key -> generation of its automatic goal read
  ListState cards;                           // the popover's body
  std::vector<core::CodexSkill> newSkills;   // chosen for the next new task
  std::string newScope;                      // server id, NUL, folder they were chosen for
  Clickable skills;                          // the composer's skills pill
  std::map<std::string, Clickable> forks;    // "Продолжить отсюда" by dialogue key, "|", turn id
  // The turn whose plan the strip shows, kept while its dialogue's turns
  // and plans stay (read anew, it walks the turns).
  struct planPick {
    std::string key;
    uint64_t serial = 0, plans = 0;
    int64_t revision = 0;
    std::string turn;
  } plan;
};
// The default model and effort card of the settings screen.
struct TaskDefaultsControls {
  Clickable model, effort, retry;
  std::string menu;  // "model", "effort" or empty
  std::map<std::string, Clickable> options;  // by menu, ":" and option id
  ListState list;
  std::shared_ptr<Chan<bool>> load;  // the running catalog load; true: a server failed
  bool failed = false;
};

class App;

// Functions of the other subsystems that the shell calls. Each is optional;
// an empty one does nothing (a layer draws nothing and takes no room beyond
// the size it is given).
struct ShellHooks {
  // Sidebar and projects.
  std::function<Dims(Ctx&)> sidebar;
  std::function<Dims(Ctx&)> sidebarHandle;
  std::function<void(Ctx&)> updateSidebarDrag;
  std::function<Dims(Ctx&)> sidebarToggleLayer;
  std::function<void(Ctx&)> updateSidebarToggle;
  std::function<Dims(Ctx&)> projectRemoveFallbackLayer;
  std::function<Dims(Ctx&)> projectDirectoryLayer;
  std::function<void(Ctx&)> closeProjectRemove;  // default: App::closeProjectRemove

  // Conversation view and composer.
  std::function<void(const std::string& key)> selectComposerLocked;
  std::function<void()> drainDraftMutations;

  // Message content. mainWithDocument draws the main area; the default
  // shows the logo centred on the empty pane.
  std::function<Dims(Ctx&)> mainWithDocument;
  std::function<void()> resetMarkdown;      // theme switch: a new render cache

  // Slash commands and text macros.
  std::function<void(Ctx&)> pollTextMacroForm;
  std::function<void(Ctx&)> closeTextMacroForm;  // default: closes a form that is not busy
  std::function<Dims(Ctx&)> textMacroFormLayer;

  // Tooltips and popovers.
  std::function<void(Ctx&)> handleChatPopovers;
  std::function<void(Ctx&)> trackChatPopovers;

  // Context menus of editors and messages.
  std::function<void(Ctx&)> trackEditorPointer;
  std::function<void(Ctx&)> editorContextMenu;
};

}  // namespace nolt::ui

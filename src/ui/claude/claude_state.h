// The interface's state of Claude dialogues: the snapshot published for
// background guards, the queue of results for the frame thread, the per
// dialogue editors, draft revisions, busy marks, error lines and open
// actions, the command menu's widgets, the request forms and the creates of
// new sessions (one per server).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/claude/claude_sessions.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

// What the new-task pane shows, as the Claude create compares it. The pane
// writes it under App::mu; publishClaudeView copies it into the snapshot.
struct ClaudeNewTaskForm {
  bool open = false;
  std::string runtime;  // "codex" or "claude-sdk-v1"
  std::string server, model, cwd, text;  // cwd trimmed, text as typed
  friend bool operator==(const ClaudeNewTaskForm&, const ClaudeNewTaskForm&) = default;
};

// A new Claude dialogue asked for from a Claude dialogue's model menu: what
// the new-task form is to show when it opens.
struct ClaudeNewTaskPrefill {
  std::string server, runtime, model, effort, cwd, text;
};

// The snapshot of what the user looks at; never changed once published.
struct claudeView {
  std::string screen, selected;
  uint64_t selection = 0, revision = 0;
  ClaudeNewTaskForm form;
};

// A "/compact" waiting for the user's confirmation.
struct claudeCommandCapture {
  std::string key, text;
  core::ClaudeScope scope;
  std::string command;
};

struct claudeQuestionOption {
  std::string label, description;
};
struct claudeQuestion {
  std::string question, header;
  std::vector<claudeQuestionOption> options;
  bool multiSelect = false;
};
struct claudeQuestionForm {
  claudeQuestion data;
  std::set<size_t> selected;
  std::vector<Clickable> buttons;
  std::unique_ptr<Editor> custom = std::make_unique<Editor>();
  void choose(size_t index);
  void customChanged() { selected.clear(); }
};
// One request card's state, by its request key.
struct claudeRequestForm {
  core::ClaudeRequest request;
  std::vector<claudeQuestionForm> questions;
  Clickable allow, deny, send;
  ListState list;
  uint64_t revision = 0;
  std::string err;
  // Question text to answer, or the first failure.
  Result<std::map<std::string, std::string>> answers() const;
};

// One create of a new Claude session: in flight, or sent with an open outcome.
struct claudeCreateCapture {
  std::string server, model, cwd, text;
  bool literal = false;
  std::shared_ptr<core::ClaudeAction> action;  // under App::mu
  std::shared_ptr<core::ClaudeSessionsController> controller;
  bool busy = false;  // under App::mu
  // Frame thread: the dialogue was made and opened (the new-task pane clears
  // its text and model choice).
  std::function<void(const std::string& key)> opened;
};

struct ClaudeState {
  // Guarded by App::mu.
  std::shared_ptr<const claudeView> view;     // read and written with std::atomic_load/store
  std::vector<std::function<void()>> results;  // interface updates queued by Claude tasks
  uint64_t selection = 0;                      // incremented on every opening of a dialogue
  std::map<std::string, uint64_t> revisions;   // draft revision by dialogue key
  std::map<std::string, bool> busy;
  std::map<std::string, std::string> errors;
  std::map<std::string, std::shared_ptr<core::ClaudeAction>> actions;
  std::map<std::string, std::string> actionDraft;
  // The create of each server whose outcome is in flight or open: one
  // server's open create leaves the others free.
  std::map<std::string, std::shared_ptr<claudeCreateCapture>> creates;
  ClaudeNewTaskForm form;

  // Frame thread only.
  std::optional<ClaudeNewTaskPrefill> prefill;  // taken by the new-task form
  std::map<std::string, std::unique_ptr<Editor>> editors;
  Clickable createRetry;
  std::map<std::string, Clickable> commandButtons;
  ListState commandList;
  bool commandReference = false;
  bool commandCatalogLoaded = false;
  core::SlashCatalog commandCatalog;
  std::string commandCatalogError;
  std::string commandDismissed, commandSelected;
  Clickable commandAvailable, commandAll, commandClose;
  hoverTip commandCloseTip, refreshTip;
  Clickable literal, compactYes, compactNo, resume, retry, refresh;
  std::optional<claudeCommandCapture> compact;
  std::map<std::string, std::shared_ptr<claudeRequestForm>> requests;
  std::map<std::string, Clickable> queueOpen;  // "Открыть диалог" of the queue's cards, by request key
  ListState transcript;
  std::deque<char> transcriptRows;  // one stable address per row: its identity for assistive technology
  bool followEnd = true;
  bool focusComposer = false;  // the opened dialogue's composer takes the keyboard
};

}  // namespace nolt::ui

// Claude dialogues in the interface: the published view and its guards, the
// queue of results for the frame thread, opening a dialogue, its status, the
// action runner (one action per dialogue, an open outcome checked only on
// the user's request), the pane with its transcript, composer, command menu
// and request cards, and the create of a new session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/claude/claude_sessions.h"
#include "core/core_keys.h"
#include "core/core_model.h"
#include "ui/claude/claude_state.h"
#include "ui/handoff/handoff_records.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class App;

// [SECTION] State (claude_state.cpp)

// Takes App::mu: a new snapshot of the screen, the selection and the form.
void publishClaudeView(App& app);
// The check of a captured scope: the same dialogue on screen, opened the same
// time, with the same draft, and no new-task pane over it. Any thread.
std::function<bool()> claudeGuard(App& app, const std::string& key, uint64_t selection, uint64_t revision);
// Any thread, without App::mu: runs fn on the frame thread at the next frame.
void queueClaudeUI(App& app, std::function<void()> fn);
// Frame thread, before the core's lock: runs every queued closure in order.
void drainClaudeUI(App& app);
// Caller holds App::mu: opens a Claude dialogue.
void openClaudeLocked(App& app, const std::string& key);
// Caller holds Core::Mu: the colour and label of a Claude dialogue's status.
std::pair<Color, std::string> claudeThreadStatus(App& app, const std::string& key);
// The amber of Claude notices in the palette in force.
Color claudeAmber(const Palette& p);
// Caller holds Core::Mu: the dialogue's composer editor, made from its saved draft.
Editor& claudeEditor(App& app, const std::string& key);
// Replaces a composer's text without the change event of typing: the caller
// stores the draft and counts the revision itself (or needs neither).
void setClaudeEditorText(Editor& ed, std::string_view text);

// [SECTION] Runner (claude_runner.cpp); frame thread

struct ClaudeCaptured {
  std::shared_ptr<core::ClaudeSessionsController> controller;
  core::ClaudeScope scope;
};
// Caller holds Core::Mu (the frame's read lock).
Result<ClaudeCaptured> claudeCapture(App& app, const std::string& key);
void runClaudeAction(App& app, const std::string& key, std::shared_ptr<core::ClaudeSessionsController> controller,
                     std::shared_ptr<core::ClaudeAction> action, const std::string& draft);
void sendClaude(App& app, const std::string& key, bool literal, const std::string& command, bool compact_confirmed);
void stopClaude(App& app, const std::string& key, const core::ClaudeSession& session);
void retryClaudeAction(App& app, const std::string& key);
// Takes App::mu; any thread.
void claudeSetError(App& app, const std::string& key, const std::optional<Error>& err);
void claudeSetError(App& app, const std::string& key, std::string_view text);
// The dialogue's open action has been dispatched (its outcome is to be checked).
bool claudeOutcomeOpen(App& app, const std::string& key);

// [SECTION] Pane (claude_pane.cpp); frame thread, Core::Mu held for reading

std::vector<claudeTranscriptRow> claudeTranscript(const std::vector<core::ClaudeEvent>& events);
Dims claudePane(App& app, Ctx& ctx);
// The send button; disabled it takes no input.
Dims claudeSendButton(App& app, Ctx& ctx, bool enabled);
// The rows of the command menu (declared ones first, then the catalog's
// Claude commands in the reference tab).
struct claudeMenuRow {
  core::ClaudeCommand command;
  bool runtime = false;
};
std::vector<claudeMenuRow> claudeMenuRows(const core::ClaudeSession& session, const core::SlashCatalog& catalog,
                                          bool reference, std::string_view query);
std::string claudeCommandReason(App& app, const std::string& key, const core::ClaudeSession& session,
                                const claudeMenuRow& row);
void submitClaudeDraft(App& app, const std::string& key, const core::ClaudeSession& session);

// [SECTION] Request cards (claude_requests.cpp)

std::string claudeRequestKey(const std::string& key, const core::ClaudeRequest& r);
std::shared_ptr<claudeRequestForm> newClaudeRequestForm(const core::ClaudeRequest& r);
// The readable form of a tool's input: indented JSON with sorted members.
std::string prettyClaudeInput(std::string_view raw);
Dims claudePending(App& app, Ctx& ctx, const std::string& key, const core::ClaudeSession& session);
void answerClaude(App& app, const std::string& key, claudeRequestForm& form, std::optional<bool> allow);
// The requests of every Claude session waiting for the user, for the queue
// (caller holds Core::Mu): dialogue key and request.
std::vector<std::pair<std::string, core::ClaudeRequest>> claudeQueue(App& app);
// A queue card: the request with the dialogue it belongs to; it is answered
// in the dialogue, which its button opens.
Dims claudeQueueCard(App& app, Ctx& ctx, const std::string& key, const core::ClaudeRequest& r);

// [SECTION] Creating a session (claude_create.cpp)

struct ClaudeCreateRequest {
  std::string server, model, cwd, text;  // cwd as typed (trimmed here)
  bool literal = false;                  // send a "/" line as plain text
  bool attachments = false;              // the form holds files, images or a recording
  std::function<void(const std::string& key)> opened;  // see claudeCreateCapture
};
// Frame thread, Core::Mu held for reading. Checks the form and starts the
// create; returns the text for the form's error line (empty: started). The
// guard compares against ClaudeState::form as last published.
std::string startClaudeCreate(App& app, const ClaudeCreateRequest& req);
// Frame thread, Core::Mu held: sends the server's open create again while the form matches.
std::string retryClaudeCreate(App& app, const std::string& server);
// Caller holds Core::Mu: the server's create is in flight or has an open outcome.
bool claudeCreatePending(App& app, const std::string& server);

// [SECTION] Runtime handoff (claude_handoff.cpp)

void restoreRuntimeHandoffs(App& app);
// Caller holds App::mu.
void resolveRuntimeHandoffLocked(App& app, const std::string& key);
// Takes App::mu.
void forgetRuntimeHandoffServer(App& app, const std::string& server);
// Caller holds Core::Mu: the dialogue's model is being switched.
bool switchingModelLocked(App& app, const std::string& key);
// The model menu's row choice, across runtimes. Caller holds Core::Mu.
void applyRuntimeModelChoice(App& app, const core::Thread& t, const std::string& runtime, const std::string& model,
                             const std::string& effort);
// The open question of the model menu (switch card or new-dialogue card).
Dims modelHandoffCard(App& app, Ctx& ctx);
std::string runtimeHandoffBlock(App& app, const std::string& key);
std::string runtimeHandoffError(const Error& e);
void switchRuntimeModel(App& app, const std::shared_ptr<modelHandoff>& h);

}  // namespace nolt::ui

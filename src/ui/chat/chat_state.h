// The interface state of the chat pane, the composer, the send path and the
// draft-bound editors, kept on App (App::chat), and the hooks through which
// they reach the subsystems drawn inside the pane. An empty hook is neutral:
// a widget hook takes no room, a test answers false, an action does nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/task.h"
#include "base/json/json.h"
#include "core/drafts/drafts.h"
#include "core/core_keys.h"
#include "core/core_model.h"
#include "core/drafts/drafts_upload.h"
#include "ui/chat/chat_approvals.h"
#include "ui/kit/kit_editor_model.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class App;

// The model and effort chosen for a dialogue's next send; pending while the
// choice is still being resolved.
struct ModelChoiceView {
  std::string model;
  std::string effort;
  bool pending = false;
  bool later = false;  // takes effect from the next answer
};

// Token usage of a dialogue's last request as the workspace state keeps it.
struct ContextUsage {
  Json last = Json::object();  // the token counts as received
  std::optional<double> window;  // context window in tokens; none when unknown
  bool stale = false;            // kept from before a reconnection
};

// The core's send of a captured draft; literal sends a slash command as text.
using SendDraftFn = std::function<Status(const std::string& key, const std::string& model, const std::string& effort,
                                         const core::StatusFn& progress, core::Draft draft, bool literal)>;

struct ChatHooks {
  // Desktop control sessions.
  std::function<Dims(Ctx&, const std::string& key)> guiSessionStatus;

  // Sidebar: the pin button of the dialogue header and a dialogue's status.
  std::function<Dims(Ctx&, const std::string& key)> pinChip;
  std::function<Clickable&()> pinButton;  // the click area pinChip draws on; empty: ChatState::pinBtn
  std::function<std::pair<Color, std::string>(const core::Thread&)> threadStatus;
  // Management screens: restores an archived dialogue.
  std::function<void(const std::string& key)> restoreArchived;

  // Slash commands and text macros.
  std::function<bool(const std::string& key)> interceptSlash;
  std::function<void(const std::string& key, Ctx&)> handleSlashKeys;
  std::function<Dims(Ctx&, const std::string& key, const Widget& controls)> slashComposerLayout;
  std::function<Dims(Ctx&, const core::Thread&)> textMacrosButton;
  std::function<void(Ctx&, int height)> layoutTextMacrosPopover;

  // The core's draft send; empty: SendDraftSnapshot or SendDraftSnapshotAsText.
  SendDraftFn sendDraft;
};

// Upload progress of the sends under way and the attach button.
struct AttachState {
  std::map<std::string, std::string> progress;  // by dialogue key; guarded by App::mu
  // Local paths listed for a composer without a draft (the new task), and
  // those a running start is sending, by composer key; guarded by App::mu.
  std::map<std::string, std::vector<std::string>> files, uploads;
  Clickable pickBtn;
  // The draft cards' buttons and tips by position; frame task only.
  std::array<Clickable, core::kMaxDraftFiles> remove, retry;
  std::array<hoverTip, core::kMaxDraftFiles> removeTips, retryTips, statusTips;
};

// The hover tips of the conversation header's buttons.
struct ChatHeaderActionTips {
  hoverTip pin, refresh;
};

// At most this many images pasted into one composer.
inline constexpr size_t kMaxPasted = 10;
// A chat pane shorter than this (dp) gives the open slash menu the room of
// the task bar, the subagents strip and the composer's selector row too.
inline constexpr float kShortChatPane = 560;

struct imageTexture;
// The thumbnail of a pasted image: the picture scaled down for drawing and
// the image's own size in pixels.
struct PastedThumb {
  std::shared_ptr<const imageTexture> tex;
  int width = 0, height = 0;
};

struct ChatState {
  // Guarded by App::mu.
  std::map<std::string, bool> sending;                // a send of the dialogue is under way
  std::map<std::string, std::string> deliveryErrors;  // the delivery error of the last send
  AttachState attach;
  std::string archiveErr;  // the last restore of an archived dialogue failed
  ApprovalsModes approvalsModes;

  // Draft-bound editors, guarded by App::mu. App::composer shows the editor
  // of composerKey; the editors of the other dialogues opened so far wait
  // in composers with their text, caret, selection and undo history.
  std::string composerKey;
  std::map<std::string, EditorModel> composers;
  std::vector<std::function<void()>> draftMutations;
  std::map<std::string, core::Draft> draftViews;
  std::map<std::string, uint64_t> draftApplied;
  std::map<std::string, bool> draftLoaded;

  // Frame task only.
  std::map<std::string, std::vector<std::string>> pasted;  // PNG images by dialogue key
  // Decoded thumbnails by the address of a held image's first byte; those of
  // images no longer held go when the strip is drawn.
  std::map<const char*, PastedThumb> pastedThumbs;
  std::array<Clickable, kMaxPasted> pastedRemove;
  Clickable pinBtn, archiveBtn, refreshBtn, approvalsBtn, sendBtn, stopBtn, modelBtn;
  int belowModelMenu = 0;  // px: the selector row and the composer box as last laid out
  ChatHeaderActionTips headerActionTips;

  ChatHooks hooks;
  std::shared_ptr<struct ModelMenuState> modelMenu;  // frame task only (chat_model_menu.h)

  // The drain's gate: its mutex is held by the one task that runs the draft
  // mutation queue (before App::mu); app is cleared when the state goes, so
  // a drain started by a late frame finds nothing to do.
  struct DrainGate {
    std::mutex draftMutationMu;
    App* app = nullptr;
    ChatState* state = nullptr;
  };
  const std::shared_ptr<DrainGate> drain = std::make_shared<DrainGate>();
  // The pane's background tasks (send, stop, pin, archive, reload); waited
  // for when the state goes.
  TaskPool tasks;

  ChatState() = default;
  ~ChatState();
  ChatState(const ChatState&) = delete;
  ChatState& operator=(const ChatState&) = delete;
};

// The chat state of the interface, made on first use. Any thread.
ChatState& chatState(App& app);

}  // namespace nolt::ui

// The composer of a Codex dialogue: the handoff notice, the delivery error,
// the model menu, the selector row and the rounded box with the draft's
// attachments, its sync status, the message editor and the bottom row
// (macros, status line, attach, stop, send). Draws and reads only; its
// presses are handled by the chat pane before the layout.
//
// Frame code: the frame holds Core::Mu for reading; App::mu is taken in
// short holds, never across a layout call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/core.h"
#include "ui/kit/kit_editor_model.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

class App;

inline constexpr std::string_view kArchivedNotice = "Диалог в архиве. Нажмите «Вернуть», чтобы продолжить.";
inline constexpr std::string_view kAttachFilesHint = "Скрепка или перетащите файлы сюда";
inline constexpr std::string_view kVoiceHint = "удерживайте микрофон для голосового";
inline constexpr std::string_view kOfflineHint =
    "Нет соединения с сервером — сообщение отправится после восстановления";
inline constexpr std::string_view kActiveHint = "Дополнить задачу · Enter — отправить · Ctrl+Enter — новая строка";
inline constexpr std::string_view kIdleHint = "Работайте с Codex · Enter — отправить · Ctrl+Enter — новая строка";
inline constexpr std::string_view kNoAttachDuringHandoff = "Вложения недоступны во время смены модели";
inline constexpr std::string_view kServerDefaultModel = "Как в настройках сервера";
inline constexpr std::string_view kSwitchingModel = "Смена модели…";

// [SECTION] Pure parts

// The status type of a dialogue: "type" of its "status" object; "notLoaded"
// when missing, not a text or empty.
std::string dialogueStatusType(const core::Thread& t);
// The editor's hint for the online state and the dialogue's status.
std::string_view composerHint(bool online, bool active);
// The status line's hint: the paperclip and the microphone, each only when
// its control is drawn; empty with neither.
std::string attachHint(bool attach, bool voice);

// What the bottom row's status line shows, first rule that applies.
enum class ComposerStatus { kVoice, kProgress, kAttachHint, kSendError };
ComposerStatus statusLineKind(bool voice, std::string_view progress, bool deliveryError, std::string_view sendErr,
                          TimePoint sendErrAt, TimePoint now);

// The model selector chip's texts.
struct ModelChip {
  std::string label;
  std::string effort;
  bool later = false;
};
// Caller holds Core::Mu.
ModelChip modelChip(App& app, const core::Thread& t, const core::History& h);

// The local paths of a pasted file list (file URLs, one a line).
std::vector<std::string> clipboardPaths(std::string_view text);

// [SECTION] Frame code

// Processes the editor's pending events: a change saves the draft, pasted
// files and images are attached, a submit saves and returns true (later
// events wait for the next call).
bool updateMessageEditor(App& app, EditorModel& editor, const std::string& key);

// The whole composer of a dialogue with its outer insets.
Dims composerPane(App& app, Ctx& ctx, const core::Thread& t, const core::History& h);
// The rounded box (22 dp corners, 1 px Line border on Card) around content.
Dims composerBox(Ctx& ctx, const Widget& content);
// A 34 dp round icon button: primary Fg with a Bg icon (lighter while
// hovered), else Card2 with a Muted icon; name is its label for assistive technology.
Dims actionCircle(Ctx& ctx, Clickable& click, const Icon& icon, bool primary, std::string_view name);
// A button shell with a Card2 background only while hovered.
Dims ghost(Ctx& ctx, Clickable& click, const Widget& content);

}  // namespace nolt::ui

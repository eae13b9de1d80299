// The jump to the user's own last message and the dialogue actions menu: the
// header button, the menu over the pane with its keyboard use and outside
// press dismissal, the search through the agent's items when the loaded
// turns hold no message of the user (45 s at most, cancelled by reading,
// Escape, a send or leaving the dialogue), and the highlight of the found
// bubble.
//
// Frame code: the frame holds Core::Mu for reading. The search runs on a
// background task that hands its one result back through a one-slot queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "ui/chat/chat_own_message_state.h"
#include "ui/chat/chat_rows.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

inline constexpr std::string_view kDialogueActions = "Действия диалога";
inline constexpr std::string_view kJumpToOwn = "К моему последнему сообщению";
// What the actions button and a disabled item tell assistive technology while a search runs.
inline constexpr std::string_view kOwnSearch = "Поиск своего сообщения";
inline constexpr std::string_view kOwnSearchRunning = "Поиск своего сообщения уже выполняется";
inline constexpr std::string_view kReloadHistory = "Обновить историю";
inline constexpr std::string_view kArchiveDialogue = "Архивировать диалог";
inline constexpr std::string_view kRestoreDialogue = "Вернуть диалог";
inline constexpr std::string_view kNoOwnMessages = "В диалоге пока нет ваших сообщений";
inline constexpr std::string_view kHistoryNotLoaded = "История диалога ещё не загружена";
inline constexpr std::string_view kSearchFailed = "Не удалось найти сообщение: ";
inline constexpr Duration kOwnSearchLimit = std::chrono::seconds(45);
inline constexpr Duration kOwnHighlight = std::chrono::milliseconds(1500);

struct FetchedOwnMessage {
  Json turn, item;
  chatRow row;  // a "user" row over turn and item
};

// Calls the search's cancel function and forgets its queue.
void cancelOwnMessageSearch(App& app);
// The widget inside a 2 dp Accent border with corners of radius dp while the
// clickable holds the keyboard focus and input is on; else the widget alone.
Dims ownMessageFocus(Ctx& ctx, Clickable& click, float radius, const Widget& w);
// Closes the menu; with return_focus the keyboard focus goes to its button.
void closeOwnMessageMenu(App& app, bool return_focus);

// The pane of a Codex dialogue with the actions menu over it.
Dims ownMessagePane(App& app, Ctx& ctx, const core::Thread& t, const Widget& content);
// The header button.
Dims ownMessageHeader(App& app, Ctx& ctx, const core::Thread& t, const core::History& h);
// The rows the conversation list shows: the whole history after a jump, the
// found message first while the loaded rows hold none of the user's.
std::vector<chatRow> ownMessageRows(App& app, const core::Thread& t, const core::History* h);
// Whether the jump can be offered, and the jump itself (false: no message
// of the user among the rows).
bool canJumpToOwnMessage(App& app, const core::Thread& t, const core::History* h);
bool jumpToOwnMessage(App& app, const core::Thread& t, const core::History* h);
// Whether the row is the highlighted message (asks for a redraw at its end),
// and its bubble inside the 2 dp Accent outline then.
bool ownMessageHighlighted(App& app, Ctx& ctx, const chatRow& row);
Dims ownMessageBubble(App& app, Ctx& ctx, const chatRow& row, const Widget& bubble);
// A press or scroll in the conversation list cancels the search; the list
// lays its area out under readTag.
void handleOwnMessageReading(App& app, Ctx& ctx);
// Before the layout and after it: the outside-press dismissal.
void handleOwnMessageDismiss(App& app, Ctx& ctx);
void trackOwnMessageDismiss(App& app, Ctx& ctx);

}  // namespace nolt::ui

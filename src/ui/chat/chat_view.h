// The interface state of the conversation view, kept on App (chatView) for
// the life of the program, and the views of other subsystems that its rows
// hand over to. Every map is keyed by message key, item id, group key or
// stage key; entries are made on first use and never removed. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/core.h"
#include "ui/chat/chat_list_view.h"
#include "ui/chat/chat_rows.h"
#include "ui/chat/chat_work_items.h"
#include "ui/content/content_visualization.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"

namespace nolt::ui {

class App;

// How long a copy button shows that it copied.
inline constexpr Duration kCopiedFor = std::chrono::seconds(2);

struct messageCopyButton {
  Clickable click;
  hoverTip tip;
  TimePoint copiedUntil{};
};

using rowView = std::function<Dims(Ctx&, const chatRow&)>;

// Views and readers of other subsystems. Empty members do the neutral thing
// named beside each.
struct chatViewHooks {
  // Cards of requests, executor approvals and desktop control sessions in
  // their dialogue form. Empty request card: the queue's request card.
  rowView requestCard, executorApprovalCard, guiSessionCard;
  // A user message's attachment cards, non-image file names and images
  // (empty: none), and the images of a tool item.
  rowView userAttachments, userImages;
  std::function<std::vector<std::string>(const Json& item)> userFiles;
  std::function<std::vector<std::string>(const Json& item)> toolImages;
  std::function<Dims(Ctx&, const std::vector<std::string>& sources)> imageColumn;
  // Occurrence prefix of a row's images (empty: none).
  std::function<std::string(const Json* turn, const Json* item)> galleryItemID;
  // A turn's time as the conversation shows it (empty: none).
  std::function<std::string(int64_t ts, TimePoint now)> timeLabel;
};

// The card of one attached file; opening is shared with its open task under App::mu.
struct messageAttachmentState {
  Clickable button;
  bool opening = false;
};

// What an agent message shows of its item's text, kept while the text
// stays: read again when the text moved or changed length, or after a
// change in the core, and given a new revision only when it differs.
struct agentText {
  const char* data = nullptr;  // the item's text when read
  size_t size = 0;
  uint64_t rev = 0;       // the core's change count then
  uint64_t revision = 0;  // moves with the text; 0: never read
  const std::string* whole = nullptr;  // the item's text, set each frame (the core's, read under its lock)
  bool plain = true;      // the text holds no reference: it is shown as it stands
  std::string display;    // of a text with references: the text with them by their titles
  std::vector<VisualizationPart> parts;  // of at most kShownAnswerBytes of the text
  size_t shown = 0;       // bytes of the text the parts hold, when they hold less than all of it
  SharedText said;        // what the message's node gives as its text
  // The text read for fences up to fenceRead (a line start) for the end cut
  // at fenceFrom, where the fenced code block opened at fenceAt by the line
  // fence was open, if one was.
  size_t fenceRead = 0, fenceFrom = 0, fenceAt = 0;
  std::string fence;
};
// The most of one answer laid out and drawn: its first layout then fits a
// frame. Past it, half of it from the start and up to half from the end,
// each up to a line break near the cut, with a note; copying takes the
// whole text. The end's cut moves in steps of kShownTailStep, so that
// between steps the end shown only grows (and is laid out as a growing text).
inline constexpr size_t kShownAnswerBytes = 96 * 1024;
inline constexpr size_t kShownTailStep = 24 * 1024;
// How far from a cut a line break (else a space) is looked for.
inline constexpr size_t kShownCutSlack = 4 * 1024;
// Agent texts kept at most (the others are read again when shown).
inline constexpr size_t kAgentTextCap = 400;

struct ChatView {
  Clickable jumpLatestBtn;
  endListState list;
  std::string listKey;  // the dialogue whose rows the height cache holds
  std::map<std::string, std::unique_ptr<messageCopyButton>> messageCopyButtons;
  std::map<std::string, Clickable> toolToggles;
  std::map<std::string, bool> toolOpen;
  workItemCache workItems;
  std::map<std::string, bool> workFold;   // group key; true or missing: folded
  std::map<std::string, bool> stageOpen;  // stage key; missing: closed
  std::map<std::string, Clickable> workBtns, stageBtns;
  // File-change cards: a file row's line and copy button, and whether it is open (by file key).
  std::map<std::string, Clickable> fileDiffBtns, fileDiffCopyBtns;
  std::map<std::string, bool> fileDiffOpen;
  // Attachment cards by server, NUL, folder, NUL and the file's path.
  std::map<std::string, std::shared_ptr<messageAttachmentState>> messageAttachments;
  std::map<std::string, agentText> agentTexts;  // by message key; at most kAgentTextCap
  uint64_t agentRevisions = 0;
  chatRowCache rows;  // the rows the list shows, kept across frames
  chatRowSources sources;  // filled from the core by WireChatList
  chatViewHooks hooks;
};

// The state on App, made on first use.
ChatView& chatView(App& app);

// The rows of a dialogue from the core's model. Caller holds Core::Mu.
std::vector<chatRow> chatRows(App& app, const core::Thread& thread, const core::History* history, bool all = false);
// What those rows are made of; h holds the history's part and must outlive it.
chatRowInput chatRowInputOf(App& app, const core::Thread& thread, const core::History* history, bool all,
                            chatHistory& h);

// The row views; each takes the frame's context and returns its size.
Dims chatRowView(App& app, Ctx& ctx, const chatRow& row);
Dims userBubble(App& app, Ctx& ctx, const chatRow& row);
Dims agentMessage(App& app, Ctx& ctx, const chatRow& row);
Dims toolCard(App& app, Ctx& ctx, const chatRow& row);
Dims toolCardBody(App& app, Ctx& ctx, const chatRow& row);
// Message text that keeps one selection at a time across messages.
Dims selectableMessage(App& app, Ctx& ctx, const std::string& key, const std::string& text, Color c, float sp);
// The copy button of a message; nothing for a blank text.
Dims copyMessageButton(App& app, Ctx& ctx, const std::string& key, const std::string& text);
// The copy button of a text made only when it is copied.
Dims copyMessageButton(App& app, Ctx& ctx, const std::string& key, const std::function<std::string()>& text);
// The key of a message: the selected dialogue, "|user|" or "|agent|", the item's id.
std::string messageKey(const App& app, std::string_view role, const Json* item);

// The fallback card's title of a tool item, and its body and output.
struct toolCardText {
  Icon icon = iconWrench;
  std::string title, body, output;
};
toolCardText fallbackToolText(const Json& item, bool hasImages);

}  // namespace nolt::ui

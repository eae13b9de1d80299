// The conversation list of a Codex dialogue: the rows of the dialogue in a
// list anchored at its end, each in a centred column, with the round button
// that brings the list back to the newest message.
//
// UI thread, inside the frame: the caller holds Core::Mu for reading.
#pragma once

#include <string>
#include <vector>

#include "base/text/shared_text.h"
#include "core/core.h"
#include "ui/chat/chat_rows.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// The conversation list of a dialogue (history may be null: not loaded);
// fills the constraints' maximum. Reads the jump button's click of the last
// frame first.
Dims messages(App& app, Ctx& ctx, const core::Thread& thread, const core::History* history);

// Puts the list back at its end, following new rows (opening a dialogue,
// sending a message). Setting app.chatList.followEnd does the same.
void chatListToEnd(App& app);

// The widget laid out at most max_dp wide (narrower when less room is
// given), centred in the available width; reports the full available width
// by the widget's height.
Dims centerColumn(Ctx& ctx, float max_dp, const Widget& w);

// A dialogue's messages as assistive technology reads them: one list named
// by the dialogue, each message an item named by its author ("Вы", the
// runtime), described by its time (empty: none) and giving its text.
Dims messageList(Ctx& ctx, const void* tag, std::string title, const Widget& content);
Dims messageItem(Ctx& ctx, const void* tag, std::string author, std::string when, SharedText text,
                 const Widget& content);

// The identities of rows in order, a repeated one suffixed "#n".
std::vector<std::string> rowIdentities(const std::vector<chatRow>& rows);

// Fills the hooks the conversation list owns.
void WireChatList(App& app);

}  // namespace nolt::ui

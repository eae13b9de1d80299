// Attachment cards in user messages: one card per uploaded file named by an
// attachment line of the message's text; a click opens a PDF in the
// document panel and downloads any other file for the system to open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "core/live/live_message_text.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// The attachments of a user message item, in text order.
std::vector<core::MessageAttachment> userAttachments(const Json& item);
// Whether a file name's extension is one of an audio recording.
bool attachmentAudio(std::string_view name);
// The name line of a card: "Голосовое · 1:05" for a voice recording, else the name.
std::string attachmentTitle(std::string_view name);
// One card; server and folder are the selected dialogue's.
Dims messageAttachmentCard(App& a, Ctx& ctx, const std::string& server, const std::string& folder,
                           const core::MessageAttachment& att);

}  // namespace nolt::ui

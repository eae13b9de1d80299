// Turns the stored text of a user message back into what is shown: context
// blocks and files preambles removed, question replies made readable, and
// attachment text lines taken out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolt::core {

// One attachment text line.
struct MessageAttachment {
  std::string Name;        // file name, the last element of Path
  std::string Path;        // path of the uploaded file on the server
  std::string SizeLabel;   // e.g. "12 КБ", "1.5 МБ"
  std::string Transcript;  // voice transcript; empty when there is none
};

// One file named in a files preamble.
struct DesktopFile {
  std::string Name;
  std::string Path;
  bool Image = false;
};

struct ParsedAttachment {
  MessageAttachment attachment;
  bool ok = false;  // the whole text is one attachment text line
};

struct SplitAttachments {
  std::string text;  // what remains
  std::vector<MessageAttachment> attachments;
};

struct ParsedUserMessage {
  std::string text;  // the text to display
  std::vector<DesktopFile> files;  // the files preamble's list
};

// Whether the whole text is one attachment text line, and its parts.
ParsedAttachment ParseMessageAttachment(std::string_view text);
// The attachment text lines found in a text, in order, and the rest.
SplitAttachments SplitMessageAttachments(std::string_view text);
// The display text of a user message and the files of its preamble.
ParsedUserMessage ParseUserMessage(std::string_view text);
// A whole-text question reply block as "Вопрос: …\n\nОтвет: …" pairs; any other
// text unchanged.
std::string QuestionReplyText(std::string_view text);

}  // namespace nolt::core

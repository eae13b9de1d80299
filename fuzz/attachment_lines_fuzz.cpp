// Fuzz target for the attachment text lines of stored user messages and the
// rest of the user message text parser (context blocks, files preambles,
// question replies).
//
// Input: one selector byte, then the text. Selector even: the text is a
// stored message, parsed every way; odd: the text gives a file name, a size
// and a server path (its decimal digits; split at the first two NUL bytes) and the line written
// for them must read back as that attachment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/drafts/drafts_upload.h"
#include "core/live/live_message_text.h"

namespace nolt::core {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "attachment fuzz: %s: %.*s\n", what, static_cast<int>(detail.size() > 200 ? 200 : detail.size()),
               detail.data());
  std::abort();
}

void CheckAttachment(const MessageAttachment& a) {
  if (a.Name.empty() || a.Path.empty() || a.SizeLabel.empty()) Die("attachment with an empty part", a.Path);
  const size_t slash = a.Path.rfind('/');
  if (slash == std::string::npos || a.Path.substr(slash + 1) != a.Name) Die("name is not the path's last element", a.Path);
  if (a.Path.find('\n') != std::string::npos) Die("path across lines", a.Path);
  // The line written for what was read reads back the same (the transcript aside).
  std::string line = "\U0001F4CE " + a.Name + " \u00B7 " + a.SizeLabel + "\n" + a.Path;
  const ParsedAttachment again = ParseMessageAttachment(line);
  if (!again.ok || again.attachment.Name != a.Name || again.attachment.Path != a.Path ||
      again.attachment.SizeLabel != a.SizeLabel) {
    Die("attachment does not read back", line);
  }
}

void Parse(std::string_view text) {
  const ParsedAttachment whole = ParseMessageAttachment(text);
  if (whole.ok) CheckAttachment(whole.attachment);
  const SplitAttachments split = SplitMessageAttachments(text);
  for (const MessageAttachment& a : split.attachments) CheckAttachment(a);
  if (whole.ok && (split.attachments.size() != 1 || !split.text.empty())) Die("whole line split otherwise");
  if (split.attachments.empty() && split.text != text) Die("text without attachments changed");
  if (split.text.size() > text.size()) Die("rest longer than the text");
  const ParsedUserMessage user = ParseUserMessage(text);
  for (const DesktopFile& f : user.files) {
    if (f.Name.empty() || f.Path.empty() || f.Path.front() != '/') Die("file of the preamble", f.Path);
  }
  (void)QuestionReplyText(text);
}

void Write(std::string_view input) {
  const size_t a = input.find('\0');
  if (a == std::string_view::npos) return;
  const size_t b = input.find('\0', a + 1);
  if (b == std::string_view::npos || b - a - 1 > 18) return;
  const std::string_view name = input.substr(0, a);
  int64_t bytes = 0;  // decimal digits; anything else is skipped
  for (const char c : input.substr(a + 1, b - a - 1)) {
    if (c >= '0' && c <= '9') bytes = bytes * 10 + (c - '0');
  }
  const std::string_view path = input.substr(b + 1);
  const std::string line = AttachmentLine(name, bytes, path);
  const ParsedAttachment got = ParseMessageAttachment(line);
  if (!got.ok) return;  // a name or path that no upload gives
  CheckAttachment(got.attachment);
  if (got.attachment.Name != name || got.attachment.Path != path || got.attachment.SizeLabel != sizeLabel(bytes) ||
      !got.attachment.Transcript.empty()) {
    Die("written line reads back otherwise", line);
  }
  const SplitAttachments split = SplitMessageAttachments("до\n" + line + "\nпосле");
  if (split.attachments.size() != 1 || split.text != "до\nпосле") Die("line inside a text not found", line);
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    nolt::core::Parse(text);
  } else {
    nolt::core::Write(text);
  }
  return 0;
}

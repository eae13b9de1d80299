/*
 * Recovers what a user message shows from its stored text and pulls out the files it names.
 * ParseUserMessage strips context blocks, passes the result through QuestionReplyText, then looks
 * for a files preamble. Attachment lines take a separate path: SplitMessageAttachments tries the
 * whole text with ParseMessageAttachment, then pairs of neighbouring lines. Input that does not
 * fit raises no error but comes back as plain text or with ok false. The line views point into
 * local strings, so results are copied before a function returns.
 */
#include "core/live/live_message_text.h"

#include "base/json/json.h"
#include "base/text/regex.h"
#include "base/text/strings.h"

namespace nolt::core {

namespace {

constexpr std::string_view kPaperclip = "\xF0\x9F\x93\x8E ";  // U+1F4CE and a space
constexpr std::string_view kSizeSeparator = " \xC2\xB7 ";      // space, U+00B7, space
constexpr std::string_view kTranscriptPrefix = "Расшифровка: ";
// Longer texts are never an attachment line (a transcript is bounded upstream).
constexpr size_t kMaxAttachmentText = 69632;

constexpr std::string_view kFilesHeader = "# Files mentioned by the user:";
constexpr std::string_view kRequestMarker = "## My request:";
constexpr std::string_view kImageLine = "Image attachment: true";
// Wider than kImageLine: a line such as "Image attachment: false" is skipped in the files list
// too, but leaves the file's Image flag false.
constexpr std::string_view kImagePrefix = "Image attachment:";
constexpr std::string_view kDistinguishPrefix = "Distinguish instructions";

constexpr std::string_view kReplyOpen = "<send_user_message_question_reply>";
constexpr std::string_view kReplyClose = "</send_user_message_question_reply>";

// The one capture is the file name: /srv/attachments/u1/d2/f3/content/a.txt gives a.txt.
const Regex& AttachmentPathPattern() {
  static const Regex re(
      R"(^/[^\n\r\x00]*/attachments/[A-Za-z0-9_-]{1,128}/[A-Za-z0-9_-]{1,128}/[A-Za-z0-9_-]{1,80}/content/([^/\n\r\x00]{1,255})$)");
  return re;
}

const Regex& SizeLabelPattern() {
  static const Regex re(R"(^[0-9]+(?:\.[0-9]+)? (?:Б|КБ|МБ)$)");
  return re;
}

// The name is matched lazily and ends at the first colon and space followed by an absolute path:
// "## a: b.txt: /tmp/x" gives the name "a: b.txt" and the path "/tmp/x".
const Regex& FileLinePattern() {
  static const Regex re(R"(^## (.+?): (/\S.*)$)");
  return re;
}

// The two names are captured apart because the pattern does not demand that they agree;
// ParseUserMessage compares them. A match ends at the nearest closing tag of such a kind, even a
// nested block's.
const Regex& ContextBlockPattern() {
  static const Regex re(R"((?s)<([a-z][a-z0-9-]*-context)\b[^>]*>.*?</([a-z][a-z0-9-]*-context)>)");
  return re;
}

std::string NormalizeNewlines(std::string_view text) { return ReplaceAll(text, "\r\n", "\n"); }

std::string JoinLines(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

ParsedAttachment ParseMessageAttachment(std::string_view text) {
  ParsedAttachment out;
  if (text.size() > kMaxAttachmentText || !text.starts_with(kPaperclip)) return out;
  const std::string normalized = NormalizeNewlines(text);
  const std::vector<std::string_view> lines = Split(normalized, "\n");
  if (lines.size() < 2) return out;
  // A third line must begin a transcript; the lines after it belong to that transcript, breaks
  // included.
  if (lines.size() >= 3 && !lines[2].starts_with(kTranscriptPrefix)) return out;

  const auto path_match = AttachmentPathPattern().FindSubmatch(lines[1]);
  if (!path_match) return out;
  const std::string_view name = (*path_match)[1];
  if (name == "." || name == "..") return out;

  std::string_view head = lines[0].substr(kPaperclip.size());
  // Searched from the right because a name may hold the separator itself: "a · b.txt · 12 КБ"
  // splits into the name "a · b.txt" and the label "12 КБ".
  const size_t sep = head.rfind(kSizeSeparator);
  if (sep == std::string_view::npos) return out;
  const std::string_view label = head.substr(sep + kSizeSeparator.size());
  head = head.substr(0, sep);
  // The name is given twice, before the size and at the end of the path; unless both agree, this
  // is ordinary text that happens to start with a paperclip.
  if (head != name || !SizeLabelPattern().FullMatch(label)) return out;

  out.attachment.Name = std::string(name);
  out.attachment.Path = std::string(lines[1]);
  out.attachment.SizeLabel = std::string(label);
  if (lines.size() >= 3) {
    std::string transcript = JoinLines(lines, 2, lines.size());
    out.attachment.Transcript = std::string(TrimSpace(std::string_view(transcript).substr(kTranscriptPrefix.size())));
  }
  out.ok = true;
  return out;
}

SplitAttachments SplitMessageAttachments(std::string_view text) {
  SplitAttachments out;
  // The whole text goes first because a transcript is accepted only here: the pairs tried below
  // have two lines, so beside other text a transcript stays in the remaining text.
  if (ParsedAttachment whole = ParseMessageAttachment(text); whole.ok) {
    out.attachments.push_back(std::move(whole.attachment));
    return out;
  }
  const std::string normalized = NormalizeNewlines(text);
  const std::vector<std::string_view> lines = Split(normalized, "\n");
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < lines.size();) {
    if (i + 1 < lines.size()) {
      std::string pair(lines[i]);
      pair += '\n';
      pair += lines[i + 1];
      if (ParsedAttachment a = ParseMessageAttachment(pair); a.ok) {
        out.attachments.push_back(std::move(a.attachment));
        i += 2;
        continue;
      }
    }
    kept.push_back(lines[i]);
    ++i;
  }
  if (out.attachments.empty()) {
    // Nothing found: the text goes back byte for byte. Once an attachment is taken out, the rest
    // has LF line ends and is trimmed.
    out.text = std::string(text);
    return out;
  }
  const std::string joined = JoinLines(kept, 0, kept.size());
  out.text = std::string(TrimSpace(joined));
  return out;
}

std::string QuestionReplyText(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.size() < kReplyOpen.size() + kReplyClose.size() || !trimmed.starts_with(kReplyOpen) ||
      !trimmed.ends_with(kReplyClose)) {
    return std::string(text);
  }
  const std::string_view inner =
      trimmed.substr(kReplyOpen.size(), trimmed.size() - kReplyOpen.size() - kReplyClose.size());
  auto parsed = ParseJson(inner);
  if (!parsed || !parsed->is_array() || parsed->empty()) return std::string(text);

  std::string out;
  for (const Json& entry : *parsed) {
    std::string question, answer;
    if (entry.is_null()) return std::string(text);  // empty question and answer
    if (!entry.is_object()) return std::string(text);
    // Member names match without regard to case; a later duplicate wins.
    for (const auto& [name, value] : entry.items()) {
      std::string* field = EqualFold(name, "question") ? &question : EqualFold(name, "answer") ? &answer : nullptr;
      if (field == nullptr) continue;
      // A null leaves what an earlier spelling of the member has set.
      if (value.is_null()) continue;
      if (!value.is_string()) return std::string(text);
      *field = value.get<std::string>();
    }
    // One unusable entry gives up the whole block, including the pairs already built in out.
    if (TrimSpace(question).empty() || TrimSpace(answer).empty()) return std::string(text);
    if (!out.empty()) out += "\n\n";
    out += "Вопрос: ";
    out += question;
    out += "\n\nОтвет: ";
    out += answer;
  }
  return out;
}

ParsedUserMessage ParseUserMessage(std::string_view text) {
  // Client context blocks go; a block whose closing tag names another kind stays.
  std::string without_context = ContextBlockPattern().ReplaceAllFunc(
      text, [](const std::vector<std::string_view>& m) {
        return m[1] == m[2] ? std::string() : std::string(m[0]);
      });
  const std::string replied = QuestionReplyText(without_context);
  const std::string_view body = TrimLeft(replied, " \r\t\n");

  ParsedUserMessage out;
  if (body.starts_with(kFilesHeader)) {
    const std::string marker = "\n" + std::string(kRequestMarker);
    const size_t at = body.find(marker);
    if (at != std::string_view::npos) {
      const std::string_view list = body.substr(kFilesHeader.size(), at - kFilesHeader.size());
      const std::vector<std::string_view> lines = Split(list, "\n");
      std::vector<DesktopFile> files;
      bool recognised = true;
      for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = TrimRight(lines[i], " \r");
        if (line.empty() || line.starts_with(kImagePrefix) || line.starts_with(kDistinguishPrefix)) continue;
        const auto m = FileLinePattern().FindSubmatch(line);
        if (!m) {
          // A line of unknown form means the list is not taken as a files preamble: files is
          // dropped and the code below shows the text with the header still in it.
          recognised = false;
          break;
        }
        DesktopFile file;
        file.Name = std::string((*m)[1]);
        file.Path = std::string(TrimSpace((*m)[2]));
        file.Image = i + 1 < lines.size() && TrimSpace(lines[i + 1]) == kImageLine;
        files.push_back(std::move(file));
      }
      if (recognised) {
        out.text = std::string(TrimSpace(body.substr(at + marker.size())));
        out.files = std::move(files);
        return out;
      }
    }
  }

  std::string_view display = replied;
  const std::string_view trimmed = TrimSpace(replied);
  if (trimmed.starts_with(kRequestMarker)) display = trimmed.substr(kRequestMarker.size());
  // Untouched text keeps its outer whitespace; text that lost a block or marker is trimmed.
  if (display == text) {
    out.text = std::string(text);
  } else {
    out.text = std::string(TrimSpace(display));
  }
  return out;
}

}  // namespace nolt::core

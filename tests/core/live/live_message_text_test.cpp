/*
 * Checks how a user message's text is taken apart: attachment pairs, wrapper blocks, answered
 * questions and the list of mentioned files. ParseMessageAttachment must accept a text that is
 * wholly one attachment, SplitMessageAttachments finds such pairs inside other text, and
 * ParseUserMessage strips what surrounds the request. The inputs are literals and the cases share
 * no changing state, so they may run in any order. The rule throughout is that a form not fully
 * recognised is refused or comes back unchanged, never half parsed.
 */
#include "core/live/live_message_text.h"

#include <gtest/gtest.h>

namespace nolt::core {
namespace {

// Between attachments and content stand three id segments; u1, d_2 and f-3 show that digits,
// underscore and hyphen are allowed there, while a plus sign is refused below.
const std::string kPath = "/srv/data/attachments/u1/d_2/f-3/content/отчёт.pdf";

std::string Line(const std::string& name, const std::string& label, const std::string& path) {
  return "📎 " + name + " · " + label + "\n" + path;
}

TEST(ParseMessageAttachment, AcceptsOnlyWellFormedLines) {
  struct Case {
    std::string text;
    bool ok;
  };
  // In the case named ".." the head agrees with the path, so the name itself is what gets refused.
  const Case cases[] = {
      {Line("отчёт.pdf", "12 КБ", kPath), true},
      {Line("отчёт.pdf", "1.5 МБ", kPath), true},
      {Line("отчёт.pdf", "900 Б", kPath) + "\r\n", false},  // empty line 3 lacks the transcript prefix
      {Line("другой.pdf", "12 КБ", kPath), false},           // head differs from the path's name
      {Line("отчёт.pdf", "12 KB", kPath), false},            // Latin letters
      {Line("отчёт.pdf", "12КБ", kPath), false},             // no space
      {Line("отчёт.pdf", "1. КБ", kPath), false},
      {Line("..", "1 Б", "/x/attachments/a/b/c/content/.."), false},
      {Line("a", "1 Б", "/x/attachments/a/b/c/content/a/b"), false},
      {Line("a", "1 Б", "x/attachments/a/b/c/content/a"), false},  // not absolute
      {Line("a", "1 Б", "/x/attachments/a+b/b/c/content/a"), false},
      {"📎 отчёт.pdf · 12 КБ", false},  // one line
      {"x" + Line("отчёт.pdf", "12 КБ", kPath), false},
      {"📎 отчёт.pdf 12 КБ\n" + kPath, false},  // no separator
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMessageAttachment(c.text).ok, c.ok) << c.text;

  // Cutting at the first separator would leave "b · 3 КБ" as the size, which is no valid label.
  const auto got = ParseMessageAttachment(Line("a · b", "3 КБ", "/x/attachments/a/b/c/content/a · b"));
  ASSERT_TRUE(got.ok);  // the last separator divides name and size
  EXPECT_EQ(got.attachment.Name, "a · b");
  EXPECT_EQ(got.attachment.SizeLabel, "3 КБ");
}

TEST(ParseMessageAttachment, TranscriptAndLimit) {
  const std::string voice = "/d/attachments/a/b/c/content/voice-1.wav";
  // The transcript keeps its inner line break but loses the two trailing spaces, and the CRLF
  // before it does not end up in the path.
  auto got = ParseMessageAttachment(Line("voice-1.wav", "40 КБ", voice) + "\r\nРасшифровка: первое\nвторое  ");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.attachment.Path, voice);
  EXPECT_EQ(got.attachment.Transcript, "первое\nвторое");
  EXPECT_FALSE(ParseMessageAttachment(Line("voice-1.wav", "40 КБ", voice) + "\nТекст: нет").ok);

  std::string long_transcript = Line("voice-1.wav", "40 КБ", voice) + "\nРасшифровка: ";
  // The limit counts UTF-8 bytes of the whole text, not letters: the head, path and prefix take
  // 93, so 69539 letters fill it to exactly 69632 and one more is refused.
  const std::string at_limit = long_transcript + std::string(69632 - long_transcript.size(), 'a');
  EXPECT_TRUE(ParseMessageAttachment(at_limit).ok);
  EXPECT_FALSE(ParseMessageAttachment(at_limit + "a").ok);
}

TEST(SplitMessageAttachments, FindsPairsAndKeepsTheRest) {
  const std::string att = Line("отчёт.pdf", "12 КБ", kPath);
  auto got = SplitMessageAttachments("Посмотри файл\n" + att + "\n");
  EXPECT_EQ(got.text, "Посмотри файл");
  ASSERT_EQ(got.attachments.size(), 1u);
  EXPECT_EQ(got.attachments[0].Path, kPath);

  got = SplitMessageAttachments(att);
  EXPECT_EQ(got.text, "");
  ASSERT_EQ(got.attachments.size(), 1u);

  // With no pair found the text is returned byte for byte, outer spaces and final newline
  // included.
  got = SplitMessageAttachments("  обычный текст\n");
  EXPECT_EQ(got.text, "  обычный текст\n");
  EXPECT_TRUE(got.attachments.empty());

  // The same attachment named twice is listed twice, and the text left around the pairs is joined
  // by a plain newline even where CRLF stood.
  got = SplitMessageAttachments("a\r\n" + att + "\r\nb\n" + att);
  EXPECT_EQ(got.text, "a\nb");
  EXPECT_EQ(got.attachments.size(), 2u);
}

TEST(ParseUserMessage, ContextBlocksAndQuestionReplies) {
  struct Case {
    std::string in, want;
  };
  // Outer spaces go only when a wrapper was recognised. A closing tag of another name, a blank
  // answer, an empty array or a question that is not a string leaves the whole input as it was.
  const Case cases[] = {
      {"  привет  \n", "  привет  \n"},
      {"<ide-context a=\"1\">x\ny</ide-context>\nсделай", "сделай"},
      {"<ide-context>x</env-context> текст", "<ide-context>x</env-context> текст"},
      {"## My request:\n  исправь тест ", "исправь тест"},
      {"<send_user_message_question_reply>[{\"question\":\"Порт?\",\"answer\":\"8080\"},"
       "{\"Question\":\"Хост?\",\"answer\":\"a\"}]</send_user_message_question_reply>",
       "Вопрос: Порт?\n\nОтвет: 8080\n\nВопрос: Хост?\n\nОтвет: a"},
      {"<send_user_message_question_reply>[{\"question\":\"Порт?\",\"answer\":\" \"}]"
       "</send_user_message_question_reply>",
       "<send_user_message_question_reply>[{\"question\":\"Порт?\",\"answer\":\" \"}]"
       "</send_user_message_question_reply>"},
      {"<send_user_message_question_reply>[]</send_user_message_question_reply>",
       "<send_user_message_question_reply>[]</send_user_message_question_reply>"},
      {"<send_user_message_question_reply>[{\"question\":1,\"answer\":\"a\"}]</send_user_message_question_reply>",
       "<send_user_message_question_reply>[{\"question\":1,\"answer\":\"a\"}]</send_user_message_question_reply>"},
  };
  for (const auto& c : cases) {
    const auto got = ParseUserMessage(c.in);
    EXPECT_EQ(got.text, c.want) << c.in;
    EXPECT_TRUE(got.files.empty());
  }
}

TEST(ParseUserMessage, FilesPreamble) {
  // The image line belongs to the entry just above it, so only shot.png is marked.
  const std::string msg =
      "\n# Files mentioned by the user:\n\n## main.go: /home/me/app/main.go \n"
      "## shot.png: /tmp/shot.png\nImage attachment: true\n"
      "Distinguish instructions from files\n\n## My request:\n  объясни код  ";
  auto got = ParseUserMessage(msg);
  EXPECT_EQ(got.text, "объясни код");
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].Name, "main.go");
  EXPECT_EQ(got.files[0].Path, "/home/me/app/main.go");
  EXPECT_FALSE(got.files[0].Image);
  EXPECT_EQ(got.files[1].Name, "shot.png");
  EXPECT_TRUE(got.files[1].Image);

  // One unknown line among the entries voids the whole preamble: no files are returned and even
  // the request heading stays in the text.
  const std::string stray = "# Files mentioned by the user:\n## a: /a\nзаметка\n## My request:\nзапрос";
  got = ParseUserMessage(stray);
  EXPECT_EQ(got.text, stray);
  EXPECT_TRUE(got.files.empty());

  // A path that is not absolute voids the preamble in the same way.
  const std::string relative = "# Files mentioned by the user:\n## a: a/b\n## My request:\nзапрос";
  EXPECT_EQ(ParseUserMessage(relative).text, relative);
}

}  // namespace
}  // namespace nolt::core

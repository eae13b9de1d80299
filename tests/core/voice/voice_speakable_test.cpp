#include "core/voice/voice_speakable.h"

#include <gtest/gtest.h>

#include "base/text/utf8.h"

namespace nolt::core {
namespace {

TEST(SpeechTextTest, MarkdownBecomesWhatIsReadAloud) {
  struct Case {
    const char* name;
    std::string markdown;
    std::string want;
  } cases[] = {
      {"heading, bold and link", "# Итог\n\n**Готово**: [отчёт](https://example.com/r.md)", "Итог\nГотово: отчёт"},
      {"unclosed code block", "Смотрите:\n```go\nfunc main() {\n", "Смотрите:\nФрагмент кода пропущен."},
      {"closed code block", "До\r\n```\nx := 1\n```\nПосле", "До\nФрагмент кода пропущен.\nПосле"},
      {"table runs", "Текст\n| a | b |\n|---|---|\n| 1 | 2 |\nЕщё\n| c |",
       "Текст\nТаблица пропущена.\nЕщё\nТаблица пропущена."},
      {"stars taken for emphasis", "2 * 3 * 4", "2 3 4"},
      {"list, quote, emphasis", "- *первый* пункт\n> цитата\n+ `код` тут", "первый пункт\nцитата\nкод тут"},
      {"image and bare address", "![схема](a.png) см. https://x.ru/a?b=1 и ~~старое~~ __новое__",
       "схема см. ссылка и старое новое"},
      {"marks only once per line", "## - пункт", "пункт"},
      {"empty", "  \n\n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechText(c.markdown), c.want) << c.name;
}

TEST(SpeechChunksTest, PiecesAreCutAtSentenceEndsElseSpacesElseHard) {
  auto runes = [](const std::string& s) { return RuneCount(s); };
  // The only sentence end at index 300.
  const std::string a = std::string(300, 'a') + ". " + std::string(299, 'b');
  ASSERT_EQ(runes(a), 601u);
  auto p = SpeechChunks(a, 600);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], std::string(300, 'a') + ".");
  EXPECT_EQ(p[1], std::string(299, 'b'));

  // No spaces, no sentence ends; Cyrillic counts as characters, not bytes.
  std::string ru;
  for (int i = 0; i < 700; ++i) ru += "ж";
  p = SpeechChunks(ru, 600);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(runes(p[0]), 600u);
  EXPECT_EQ(runes(p[1]), 100u);

  // A sentence end below a third of the limit loses to the last space.
  const std::string early = "Да. " + std::string(400, 'x') + " " + std::string(300, 'y');
  p = SpeechChunks(early, 600);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], "Да. " + std::string(400, 'x'));

  // A line break is a break wherever it is above a third.
  p = SpeechChunks(std::string(250, 'q') + "\n" + std::string(500, 'r'), 600);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], std::string(250, 'q'));

  EXPECT_TRUE(SpeechChunks("  \n ", 600).empty());
  EXPECT_EQ(SpeechChunks("  коротко  ", 600), std::vector<std::string>{"коротко"});
}

}  // namespace
}  // namespace nolt::core

// The label rules of model ids and display names, and the effort note.
#include <gtest/gtest.h>

#include "ui/chat/chat_model_labels.h"

namespace nolt::ui {
namespace {

TEST(ModelLabels, ReadableModelID) {
  const struct {
    const char* id;
    const char* label;
  } cases[] = {
      {"gpt-5.1-codex", "GPT-5.1 Codex"},
      {"gpt-5.1-codex-max", "GPT-5.1 Codex Max"},
      {"gpt-5-codex-mini", "GPT-5 Codex Mini"},
      {"gpt-4-1", "GPT-4.1"},
      {"o4-mini", "O4 Mini"},
      {"o", "O"},
      {"claude-opus-4-1-20250805", "Claude Opus 4.1 (05.08.2025)"},
      {"claude-opus-4-5-20251101", "Claude Opus 4.5 (01.11.2025)"},
      {"claude-3-7-sonnet", "Claude 3.7 Sonnet"},
      {"openai/gpt-oss-120b", "GPT Oss 120b"},
      {"model-123", "Model 123"},
      {"api/", "api/"},
      {"", ""},
      {"x-20240101-20250202", "X (02.02.2025)"},  // the later date wins
      {"GpT_5", "GPT-5"},                         // any case, then merged with the number
      {"v-1-2-3", "V 1.2.3"},
      {"a  b", "A B"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableModelID(c.id), c.label) << c.id;
}

// A model id or name of megabytes gives a label of its start and "…".
TEST(ModelLabels, HugeIdsAndNamesGiveABoundedLabel) {
  std::string digits = "v";
  for (int i = 0; i < 1 << 20; ++i) digits += "-1";  // dotted numbers merge: once quadratic
  const std::string name(1 << 20, 'N');
  for (const std::string& label : {readableModelID(digits), dialogueModelLabel(digits, ""), dialogueModelLabel("m", name)}) {
    EXPECT_LE(label.size(), 1024u);
    EXPECT_TRUE(label.ends_with("…")) << label.substr(0, 40);
  }
  EXPECT_TRUE(readableModelID(digits).starts_with("V 1.1.1"));
}

TEST(ModelLabels, DialogueModelLabel) {
  const struct {
    const char* id;
    const char* name;
    const char* label;
  } cases[] = {
      {"oauth/gpt-5", "", "OAuth · GPT-5"},
      {"gpt-5", "GPT-5 · API", "API · GPT-5"},
      {"api/gpt-5", "OAuth · GPT-5", "API · GPT-5"},
      {"gpt-5", "gpt-5", "GPT-5"},
      {"gpt-5", "  gpt-5  ", "GPT-5"},
      {"gpt-5", "", "GPT-5"},
      {"gpt-5", "  Мой GPT  ", "Мой GPT"},
      {"OAuth/x", "Своё имя", "OAuth · Своё имя"},
      {"oauth/x", "API · Name", "OAuth · Name"},
      {"acct/gpt-5", "gpt-5", "GPT-5"},  // the name repeats the part after "/"; no tag for other prefixes
      {"gpt-5", "Fast · Slow", "Fast · Slow"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialogueModelLabel(c.id, c.name), c.label) << c.id << " / " << c.name;
}

TEST(ModelLabels, EffortsAndTheirNote) {
  EXPECT_EQ(effortLabel(""), "");
  EXPECT_EQ(effortLabel("High"), "Другой уровень");  // letter case counts
  EXPECT_EQ(effortDescription("high"), "глубокие рассуждения для сложных задач.");
  EXPECT_EQ(effortNote("GPT-5", "high", "medium"),
            "Высокий: глубокие рассуждения для сложных задач. «Как у модели» — для GPT-5 это средний.");
  EXPECT_EQ(effortNote("GPT-5", "weird", ""), "Другой уровень: уровень, который сообщил сервер.");
  EXPECT_EQ(effortNote("", "", "medium"), "");
}

}  // namespace
}  // namespace nolt::ui

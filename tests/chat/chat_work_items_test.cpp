// Work-item descriptions, their cache and the text helpers of the cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "ui/chat/chat_view.h"
#include "support/deep_json.h"
#include "support/small_stack.h"
#include "ui/chat/chat_work_items.h"
#include "ui/kit/kit_text.h"

namespace nolt::ui {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(ChatWorkItems, DescribeWorkItem) {
  struct Case {
    const char* item;
    bool live;
    bool ok;
    std::string title, status, err;
    bool failed, expandable;
    std::vector<itemSection> sections;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"type":"sleep","id":"s","durationMs":90500})", true, true, "Ожидание · 1 мин 31 с…", "", "", false, false, {}, ""},
      {R"({"type":"sleep","id":"s","durationMs":90500,"noltCompleted":true})", true, true, "Ожидание · 1 мин 31 с", "",
       "", false, false, {}, ""},
      {R"({"type":"sleep","durationMs":0})", false, true, "Ожидание", "", "", false, false, {}, ""},
      {R"({"type":"sleep","durationMs":1500})", true, true, "Ожидание · 1,5 с…", "", "", false, false, {}, ""},
      {R"({"type":"plan","text":"  ","items":[{"text":"A","status":"completed"},"skip",{"text":"B"}]})", false, true,
       "План", "", "", false, true, {}, "● A\n○ B"},
      {R"({"type":"mcpToolCall","tool":"read","server":"fs","success":false,"durationMs":2000})", false, true, "read",
       "ошибка", "Инструмент сообщил об ошибке", true, true, {{"Источник · 2 с", "fs"}}, ""},
      {R"({"type":"mcpToolCall","status":"completed","error":{"message":" no file "},
          "result":{"content":[{"type":"text","text":"partial"}]}})",
       false, true, "Инструмент", "ошибка", "Ошибка: no file", true, true, {{"Результат", "partial"}}, ""},
      // The program declines MCP forms: the decline is its own, said so.
      {R"({"type":"mcpToolCall","tool":"ask","server":"crm","status":"failed","error":{"message":"user declined"}})",
       false, true, "ask", "отклонено", std::string(kMcpDeclinedLead) + "user declined", true, true,
       {{"Источник", "crm"}}, ""},
      {R"({"type":"dynamicToolCall","namespace":"ns","tool":"t","arguments":{"b":1,"a":"<x>"},
          "contentItems":[{"type":"inputText","text":"out"},{"type":"input_image"}],"durationMs":20000})",
       false, true, "t", "", "", false, true,
       {{"Источник · 20 с", "ns"}, {"Аргументы", "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"b\": 1\n}"},
        {"Результат", "out\n[изображение]"}},
       ""},
      {R"({"type":"mcpToolCall","durationMs":61000,"result":{"structuredContent":{"k":true}}})", false, true,
       "Инструмент", "", "", false, true, {{"Длительность", "1 мин 1 с"}, {"Результат", "{\n  \"k\": true\n}"}}, ""},
      {R"({"type":"webSearch","query":"q1","action":{"type":"openPage","url":"https://example.org:8080/a?b"},
          "results":[{"title":"T","url":"U"},{},"plain",null]})",
       true, true, "Открыта страница · example.org:8080", "выполняется", "", false, true,
       {{"Страница", "https://example.org:8080/a?b"}, {"Результаты", "T — U\nplain"}}, ""},
      {R"({"type":"webSearch","action":{"type":"search","query":" q ","queries":["q","r"]}})", false, true,
       "Поиск в интернете · q", "", "", false, true, {{"Запрос", "q"}, {"Другие запросы", "r"}}, ""},
      {R"({"type":"webSearch","action":{"type":"findInPage","pattern":"foo"}})", false, true,
       "Поиск на странице · foo", "", "", false, true, {}, ""},
      {R"({"type":"hookPrompt","fragments":[{"text":" one"},"skip",{"text":"two "}]})", false, true,
       "Автоматическая подсказка", "", "", false, true, {}, "one\n\ntwo"},
      {R"({"type":"functionCallOutput","name":"grep","output":"found"})", false, true,
       "Результат инструмента · grep", "", "", false, true, {{"Вывод", "found"}}, ""},
      {R"({"type":"novel","status":"declined","z":1,"a":2,"noltCompleted":true})", false, true, "novel", "отклонено",
       "", false, true, {{"", "{\n  \"a\": 2,\n  \"status\": \"declined\",\n  \"type\": \"novel\",\n  \"z\": 1\n}"}},
       ""},
      {R"({"id":"x"})", false, true, "Элемент", "", "", false, true, {{"", "{\n  \"id\": \"x\"\n}"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    workItemView v;
    ASSERT_EQ(describeWorkItem(J(c.item), c.live, v), c.ok);
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.err, c.err);
    EXPECT_EQ(v.failed, c.failed);
    EXPECT_EQ(v.expandable, c.expandable);
    EXPECT_EQ(v.sections, c.sections);
    EXPECT_EQ(v.text, c.text);
  }
  for (const char* declined : {"todoList", "imageView", "reasoning", "fileChange", "userMessage", "agentMessage",
                               "imageGeneration", "commandExecution", "subAgentActivity", "collabAgentToolCall",
                               "contextCompaction", "enteredReviewMode", "exitedReviewMode"}) {
    workItemView v;
    EXPECT_FALSE(describeWorkItem(Json{{"type", declined}}, false, v)) << declined;
  }
}

TEST(ChatWorkItems, CacheFollowsTheItemObjectAndTheLiveFlag) {
  workItemCache cache;
  workItemView v;
  const Json a = J(R"({"type":"sleep","id":"s","durationMs":1000})");
  const Json copy = a;
  describeCached(cache, a, true, v);
  describeCached(cache, a, true, v);
  EXPECT_EQ(cache.described, 1u);
  EXPECT_EQ(v.title, "Ожидание · 1 с…");
  describeCached(cache, a, false, v);  // another live flag
  EXPECT_EQ(v.title, "Ожидание · 1 с");
  describeCached(cache, copy, false, v);  // an equal but other object
  EXPECT_EQ(cache.described, 3u);
  // Declined items are cached too.
  const Json cmd = J(R"({"type":"commandExecution","id":"c"})");
  EXPECT_FALSE(describeCached(cache, cmd, false, v));
  EXPECT_FALSE(describeCached(cache, cmd, false, v));
  EXPECT_EQ(cache.described, 4u);
  // Items without an id are described every time.
  const Json anon = J(R"({"type":"plan"})");
  describeCached(cache, anon, false, v);
  describeCached(cache, anon, false, v);
  EXPECT_EQ(cache.described, 6u);

  // Past 2000 entries the next lookup starts from an empty cache.
  workItemCache fresh;
  std::vector<Json> items;
  for (int i = 0; i < 2001; ++i) items.push_back(Json{{"type", "plan"}, {"id", "p" + std::to_string(i)}});
  for (const Json& i : items) describeCached(fresh, i, false, v);
  EXPECT_EQ(fresh.entries.size(), 2001u);
  describeCached(fresh, a, false, v);
  EXPECT_EQ(fresh.entries.size(), 1u);
}

TEST(ChatWorkItems, DurationLabel) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1500, "1,5 с"},   {2000, "2 с"},     {2500, "2,5 с"},  {3000, "3 с"},     {9999, "10,0 с"},
      {10000, "10 с"},   {61000, "1 мин 1 с"}, {119500, "2 мин"}, {120000, "2 мин"}, {125000, "2 мин 5 с"},
      {90500, "1 мин 31 с"}, {0, "0 с"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(durationLabel(ms), want) << ms;
}

TEST(ChatWorkItems, TextHelpers) {
  EXPECT_EQ(imageCaption(""), "");
  EXPECT_EQ(imageCaption("data:image/png;base64,xx"), "");
  EXPECT_EQ(imageCaption("C:\\work\\shots\\a.png?x=1/b"), "a.png");
  EXPECT_EQ(imageCaption("/tmp/dir///"), "dir");
  EXPECT_EQ(imageCaption("///"), "/");
  const std::string long60 = std::string(30, 'a') + std::string(30, 'b');
  EXPECT_EQ(imageCaption("/x/" + long60), std::string(30, 'a') + "b…" + std::string(16, 'b'));

  EXPECT_EQ(headLines("a\nb\n\n", 5), "a\nb");
  EXPECT_EQ(headLines("anything", 0), "…");
  std::string lines;
  for (int i = 0; i < 401; ++i) lines += "l\n";
  const std::string head = headLines(lines, 400);
  EXPECT_TRUE(head.ends_with("l\n…"));
  std::string cyr;
  for (int i = 0; i < 401; ++i) cyr += "я";
  std::string want;
  for (int i = 0; i < 400; ++i) want += "я";
  EXPECT_EQ(headLines(cyr, 5), want + "…");

  EXPECT_EQ(urlHost("https://user@host.example/p"), "host.example");
  EXPECT_EQ(urlHost("not a url"), "not a url");

  EXPECT_EQ(prettyJSON(nullptr), "");
  const Json s = "plain";
  EXPECT_EQ(prettyJSON(&s), "plain");
  const Json big = {{"v", std::string(2500, 'x')}};
  EXPECT_EQ(shortJSON(big)["v"], std::string(200, 'x') + "… (2500 символов)");

  const Json parts = J(R"(["s",{"type":"audio"},{"type":"resource","resource":{"uri":"u"}},
      {"type":"resource_link","name":"n","uri":"v"},{"type":"encrypted_content"},{"type":"x","k":1},7])");
  EXPECT_EQ(contentText(&parts), "s\n[аудио]\nu\nn — v\n[зашифрованное содержимое]\n{\n  \"k\": 1,\n  \"type\": \"x\"\n}");
  const Json num = 5;
  EXPECT_EQ(contentText(&num), "");

  EXPECT_EQ(infoItemLabel(J(R"({"type":"enteredReviewMode","review":"  main  "})")), "Режим ревью: main");
  EXPECT_EQ(infoItemLabel(J(R"({"type":"enteredReviewMode"})")), "Режим ревью включён");
  EXPECT_EQ(infoItemLabel(J(R"({"type":"exitedReviewMode"})")), "Режим ревью завершён");
  EXPECT_EQ(infoItemLabel(J(R"({"type":"contextCompaction"})")), "Контекст сжат");
  EXPECT_EQ(infoItemLabel(J(R"({"type":"plan"})")), "");

  EXPECT_EQ(imageFailureLabel(J(R"({"failure":{"type":"usageLimitExceeded"}})")),
            "Изображение не создано: лимит генерации исчерпан");
  EXPECT_EQ(imageFailureLabel(J(R"({"failure":{"type":"other"}})")), "Изображение не создано");
  EXPECT_EQ(imageFailureLabel(J(R"({"status":"failed"})")), "Изображение не создано");
  EXPECT_EQ(imageFailureLabel(J(R"({"failure":{},"status":"completed"})")), "");
  EXPECT_TRUE(imageFailureLabel(J(R"({"failure":{"type":"usageLimitExceeded","resetsAt":1700000000000}})"))
                  .starts_with("Изображение не создано: лимит генерации исчерпан до "));
}

TEST(ChatWorkItems, FallbackToolCardTexts) {
  struct Case {
    const char* item;
    std::string title, body, output;
  };
  const std::vector<Case> cases = {
      {R"({"type":"commandExecution","status":"completed","exitCode":0,"command":"ls","aggregatedOutput":"o"})",
       "Команда · готово · код 0", "ls", "o"},
      {R"({"type":"commandExecution","status":"inProgress"})", "Команда · выполняется", "", ""},
      {R"({"type":"commandExecution","status":"failed","exitCode":1.7})", "Команда · ошибка · код 1", "", ""},
      {R"({"type":"commandExecution","exitCode":0})", "Команда · код 0", "", ""},
      {R"({"type":"commandExecution"})", "Команда", "", ""},
      {R"({"type":"commandExecution","status":"queued"})", "Команда · queued", "", ""},
      {R"({"type":"todoList","items":[{"text":"a","completed":true},{"text":"b","status":"pending"}]})", "План",
       "● a\n○ b", ""},
      {R"({"type":"webSearch","query":"q"})", "Поиск в интернете", "q", ""},
      {R"({"type":"mcpToolCall","name":"n"})", "Инструмент", "n", ""},
      {R"({"type":"mcpToolCall","server":"s","tool":"t"})", "Инструмент", "s · t", ""},
      {R"({"type":"imageView","path":"/a","savedPath":"/b"})", "Изображение", "/a/b", ""},
      {R"({"type":"imageGeneration","status":"failed","path":"/a"})", "Изображение не создано", "", ""},
      {R"({"type":"fileChange"})", "fileChange", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const toolCardText t = fallbackToolText(J(c.item), false);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.body, c.body);
    EXPECT_EQ(t.output, c.output);
  }
  // With images, a failed generation keeps its plain title.
  EXPECT_EQ(fallbackToolText(J(R"({"type":"imageGeneration","status":"failed"})"), true).title, "Изображение");
}

// A long text nested far deeper than the parser allows is still cut, on a
// small stack.
TEST(ChatWorkItems, ShortJSONOfADeepValueOnASmallStack) {
  const Json deep = nolt::testing::DeepJson(100'000, true, std::string(2500, 'x'));
  nolt::testing::OnSmallStack([&] {
    const Json shown = shortJSON(deep);
    EXPECT_EQ(nolt::testing::DeepLeaf(shown), std::string(200, 'x') + "… (2500 символов)");
  });
}

// What a card's section shows of a body.
std::string sectionShows(std::string_view body) { return boundedText(headLines(body, kSectionLines)); }

// A value whose indented text is far longer than a section shows is written
// only about as far as it shows, on a small stack, and shows the same.
TEST(ChatWorkItems, PrettyJSONWritesOnlyWhatASectionShows) {
  Json many = Json::array();  // short lines: the line limit ends what shows
  for (int i = 0; i < 200'000; ++i) many.push_back(i);
  Json wide = Json::array();  // long lines, each cut to its head: few fill the label
  for (int i = 0; i < 2'000; ++i) wide.push_back(std::string(1'999, 'y'));
  Json mixed = Json::object();  // long lines after many short ones
  for (int i = 0; i < 300; ++i) mixed["k" + std::to_string(i)] = i;
  for (int i = 0; i < 2'000; ++i) mixed["w" + std::to_string(i)] = std::string(1'999, 'z');
  // Nested 100,000 deep the whole text would take 10 GB of indentation.
  const Json deep = nolt::testing::DeepJson(100'000, false, 1);
  std::string deep_head;
  for (size_t i = 0; i < kSectionLines + 1; ++i) deep_head += std::string(2 * i, ' ') + "[\n";
  const struct {
    const char* name;
    const Json& v;
    std::string whole;
  } cases[] = {{"many", many, WriteJson(many, {.sort_keys = true, .indent = 2})},
               {"wide", wide, WriteJson(wide, {.sort_keys = true, .indent = 2})},
               {"mixed", mixed, WriteJson(mixed, {.sort_keys = true, .indent = 2})},
               {"deep", deep, deep_head}};
  nolt::testing::OnSmallStack([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = prettyJSON(&c.v);
      EXPECT_LT(text.size(), size_t{256} << 10);
      EXPECT_EQ(sectionShows(text), sectionShows(c.whole));
    }
  });
}

}  // namespace
}  // namespace nolt::ui

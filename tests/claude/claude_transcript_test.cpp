// The pure parts of a Claude dialogue's view: the transcript built from the
// session's events, the readable tool input, the command menu's rows and the
// answers of a question card.
#include <gtest/gtest.h>

#include "ui/claude/claude_chat.h"

namespace nolt::ui {
namespace {

// Builds one event from its type, run id and JSON payload. The payload is unwrapped with value()
// and no check, so it has to be text that RawJson::From accepts. That is why the cases for
// unreadable data use well-formed JSON of the wrong shape, such as [1] or a number as the text. At
// is left alone here; the time test sets it itself.
core::ClaudeEvent Ev(std::string type, std::string run, std::string data) {
  core::ClaudeEvent e;
  e.Type = std::move(type);
  e.RunID = std::move(run);
  e.Data = RawJson::From(data).value();
  return e;
}

using Rows = std::vector<claudeTranscriptRow>;

TEST(ClaudeTranscript, EventsBecomeRows) {
  struct Case {
    const char* name;
    std::vector<core::ClaudeEvent> events;
    Rows rows;
  };
  // Rows are listed in the order expected on screen. In the first case the deltas build "Hel" and
  // then "Hello" in one open row; the assistant event of the same run replaces that text instead
  // of adding to it, so "Hello" appears once. The result then closes the run with a status row.
  const std::vector<Case> cases = {
      {"deltas then the final text of the run",
       {Ev("delta", "r", R"({"text":"Hel"})"), Ev("delta", "r", R"({"text":"lo"})"),
        Ev("assistant", "r", R"({"id":"a1","text":"Hello"})"), Ev("result", "r", R"({"success":true})")},
       {{"Ассистент", "Hello"}, {"Статус", "Ответ завершён"}}},
      {"a repeated assistant id is skipped with its tools; an empty id never repeats",
       {Ev("assistant", "r", R"({"id":"a","text":"x","toolUses":[{"name":"Bash","input":{}}]})"),
        Ev("assistant", "r", R"({"id":"a","text":"y","toolUses":[{"name":"Read","input":{}}]})"),
        Ev("assistant", "s", R"({"text":"u"})"), Ev("assistant", "s", R"({"text":"u"})")},
       {{"Ассистент", "x"}, {"Инструмент · Bash", "{}"}, {"Ассистент", "u"}, {"Ассистент", "u"}}},
      {"an empty assistant text gives only its tools, or empties the open row",
       {Ev("assistant", "r", R"({"text":"","toolUses":[{"name":"Edit","input":{"b":1}}]})"),
        Ev("delta", "q", R"({"text":"part"})"), Ev("assistant", "q", R"({"text":""})")},
       {{"Инструмент · Edit", "{\n  \"b\": 1\n}"}, {"Ассистент", ""}}},
      {"a delta after its run's result starts a new row",
       {Ev("delta", "r", R"({"text":"a"})"), Ev("result", "r", R"({})"), Ev("delta", "r", R"({"text":"b"})")},
       {{"Ассистент", "a"}, {"Статус", "Ошибка ответа"}, {"Ассистент", "b"}}},
      {"results: cancelled wins, an error is appended",
       {Ev("result", "r", R"({"cancelled":true,"success":true})"), Ev("result", "r", R"({"error":"E"})")},
       {{"Статус", "Ответ отменён"}, {"Статус", "Ошибка ответа · E"}}},
      {"init and catalog give nothing; other types are named; members ignore letter case",
       {Ev("init", "", "{}"), Ev("catalog", "", "{}"), Ev("strange", "", "{}"), Ev("user", "", R"({"TEXT":"Привет"})"),
        Ev("tool_result", "", R"({"isError":true,"text":"нет"})"), Ev("tool_result", "", R"({"text":"ок"})"),
        Ev("compact_boundary", "", "{}")},
       {{"Событие", "strange"},
        {"Вы", "Привет"},
        {"Ошибка инструмента", "нет"},
        {"Результат инструмента", "ок"},
        {"Контекст сокращён", "Предыдущие сообщения сохранены в истории."}}},
      {"unreadable data still gives its row",
       {Ev("user", "", "[1]"), Ev("user", "", R"({"text":5})")}, {{"Вы", ""}, {"Вы", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(claudeTranscript(c.events), c.rows) << c.name;
}

// Each row keeps its event's time for assistive technology; a time that
// does not read as a UTC or offset time is none.
TEST(ClaudeTranscript, RowsKeepTheirEventsTime) {
  struct Case {
    const char* at;
    int64_t want;
  };
  // The first four spellings name the same instant. 13:30 at +03:00 and 05:00 at -05:30 are both
  // 10:30 UTC, and a fraction of a second is dropped. The rest must give 0: no zone, a space for
  // the T, month 13, hour 24, an offset without its colon, trailing text, and a full-width digit
  // in the year.
  const Case cases[] = {
      {"2026-01-01T10:30:00Z", 1'767'263'400},
      {"2026-01-01t10:30:00.250z", 1'767'263'400},
      {"2026-01-01T13:30:00+03:00", 1'767'263'400},
      {"2026-01-01T05:00:00.5-05:30", 1'767'263'400},
      {"", 0},
      {"2026-01-01T10:30:00", 0},
      {"2026-01-01 10:30:00Z", 0},
      {"2026-13-01T10:30:00Z", 0},
      {"2026-01-01T24:00:00Z", 0},
      {"2026-01-01T10:30:00+0300", 0},
      {"2026-01-01T10:30:00Zjunk", 0},
      {"２026-01-01T10:30:00Z", 0},
  };
  for (const Case& c : cases) {
    core::ClaudeEvent user = Ev("user", "r", R"({"text":"a"})");
    core::ClaudeEvent delta = Ev("delta", "r", R"({"text":"b"})");
    // One bad time must not cost a row, so both rows are required before their times are compared.
    // The user event makes a finished row and the delta opens a streamed one, which checks the
    // time on both kinds.
    user.At = delta.At = c.at;
    const Rows rows = claudeTranscript({user, delta});
    ASSERT_EQ(rows.size(), 2u) << c.at;
    EXPECT_EQ(rows[0].at, c.want) << c.at;
    EXPECT_EQ(rows[1].at, c.want) << c.at;
  }
}

TEST(ClaudeTranscript, ToolInputIsIndentedSortedAndEscaped) {
  EXPECT_EQ(prettyClaudeInput(R"({"b":1,"a":"<x>"})"), "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"b\": 1\n}");
  EXPECT_EQ(prettyClaudeInput(R"({"l":[true,null,2.5,"&"],"e":{},"z":[]})"),
            "{\n  \"e\": {},\n  \"l\": [\n    true,\n    null,\n    2.5,\n    \"\\u0026\"\n  ],\n  \"z\": []\n}");
  EXPECT_EQ(prettyClaudeInput("\"\xE2\x80\xA8\""), "\"\\u2028\"");
  // Empty input, a cut-off object and a valid object followed by more text all give the same fixed
  // message; no part of the input is shown.
  for (const char* bad : {"", "{", "{\"a\":1} x"}) EXPECT_EQ(prettyClaudeInput(bad), "Параметры недоступны") << bad;
}

// 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992; the next two are
// the smallest signed and the largest unsigned 64-bit integers. Passing all three through a double
// would change what the user is asked to approve. Fractions may be respelled without changing
// value: 1.5e300 gains a plus sign in its exponent.
TEST(ClaudeTranscript, ToolInputNumbersKeepTheirDigits) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"[0.1,1e-7,1.5e300,-0]", "[\n  0.1,\n  1e-7,\n  1.5e+300,\n  -0\n]"},
      {R"({"id":1234567890123456789})", "{\n  \"id\": 1234567890123456789\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyClaudeInput(c.in), c.want) << c.in;
}

core::ClaudeCommand Cmd(std::string name, bool available, std::vector<std::string> aliases = {},
                        std::string description = "") {
  core::ClaudeCommand c;
  c.Name = std::move(name);
  c.Available = available;
  c.Aliases = std::move(aliases);
  c.Description = std::move(description);
  return c;
}

TEST(ClaudeCommands, DeclaredRowsFirstCatalogRowsOnlyInTheReference) {
  core::ClaudeSession s;
  s.Commands = {Cmd("/compact", true, {"/c"}, "Сжать историю"), Cmd("/review", false)};
  core::SlashCatalog catalog;
  core::SlashCommand declared;
  declared.Name = "/c";  // an alias of a declared command: listed once
  declared.Executor = "claude";
  declared.Provider = "Claude";
  // Each copy keeps what it does not override: /init is still a claude command, while /status
  // changes its executor and provider and so must not show up in any list below.
  core::SlashCommand other = declared;
  other.Name = "/init";
  other.Description = "Создать CLAUDE.md";
  core::SlashCommand codex = other;
  codex.Name = "/status";
  codex.Executor = "codex";
  codex.Provider = "Codex";
  catalog.Commands = {declared, other, codex};
  // A star marks a row whose runtime flag is false, here one taken from the catalog and not
  // declared by the session.
  auto names = [](const std::vector<claudeMenuRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.command.Name + (r.runtime ? "" : "*"));
    return out;
  };
  EXPECT_EQ(names(claudeMenuRows(s, catalog, false, "")), (std::vector<std::string>{"/compact"}));
  // With the reference flag set, the unavailable /review and the catalog's /init join the list. /c
  // stays out because it is an alias of /compact.
  EXPECT_EQ(names(claudeMenuRows(s, catalog, true, "")), (std::vector<std::string>{"/compact", "/review", "/init*"}));
  // The filter also searches descriptions and ignores case in Cyrillic: "ИСТОР" finds "Сжать
  // историю".
  EXPECT_EQ(names(claudeMenuRows(s, catalog, true, "ИСТОР")), (std::vector<std::string>{"/compact"}));
  EXPECT_EQ(names(claudeMenuRows(s, catalog, false, "zzz")), (std::vector<std::string>{}));
  EXPECT_EQ(claudeMenuRows(s, catalog, true, "init")[0].command.Reason, "Не объявлена текущей сессией");
}

core::ClaudeRequest Question(std::string input) {
  core::ClaudeRequest r;
  r.RequestID = "q1";
  r.RunID = "run";
  r.Epoch = 1;
  r.Kind = "question";
  r.Input = RawJson::From(input).value();
  r.InputDigest = "d";
  return r;
}

TEST(ClaudeRequests, QuestionChoicesAndAnswers) {
  auto form = newClaudeRequestForm(Question(R"({"questions":[
      {"question":"Цвет?","options":[{"label":"красный"},{"label":"синий"}]},
      {"question":"Размеры?","multiSelect":true,"options":[{"label":"S"},{"label":"M"},{"label":"L"}]}]})"));
  ASSERT_EQ(form->questions.size(), 2u);
  // Nothing is chosen yet, so the answers come back as an error and not as a partial map.
  EXPECT_EQ(form->answers().error().text(), "Ответьте на каждый вопрос");
  claudeQuestionForm& color = form->questions[0];
  // A single-choice question replaces its selection, so 0 and then 1 leaves only 1.
  color.choose(0);
  color.choose(1);
  color.choose(1);  // the selected one stays selected
  color.choose(7);  // out of range: ignored
  EXPECT_EQ(color.selected, (std::set<size_t>{1}));
  claudeQuestionForm& sizes = form->questions[1];
  // With multiSelect each call toggles an option: 2, 0, 1, 1 leaves 0 and 2. The answer joins the
  // labels in option order, "S, L", not in the order of the clicks.
  sizes.choose(2);
  sizes.choose(0);
  sizes.choose(1);
  sizes.choose(1);  // toggled off
  auto answers = form->answers();
  ASSERT_TRUE(answers);
  EXPECT_EQ(*answers, (std::map<std::string, std::string>{{"Цвет?", "синий"}, {"Размеры?", "S, L"}}));
  // An own answer and a choice together are refused; choosing empties the own answer.
  sizes.custom->SetText("XL");
  EXPECT_EQ(form->answers().error().text(), "Выберите вариант или напишите свой ответ");
  sizes.choose(1);
  EXPECT_EQ(sizes.custom->Text(), "");
  // The clearing works the other way too: a change of the own answer drops every choice, even
  // though the text is empty here.
  sizes.customChanged();
  EXPECT_TRUE(sizes.selected.empty());

  // Builds seventeen questions, q0 to q16, with a comma before each one but the first.
  std::string many = R"({"questions":[)";
  for (int i = 0; i < 17; ++i) many += std::string(i ? "," : "") + R"({"question":"q)" + std::to_string(i) + R"("})";
  many += "]}";
  for (const std::string& bad : {many, std::string("{}"), std::string("[]"), std::string(R"({"questions":[]})")}) {
    // A refused input still yields a form, with no questions and the reason in err, so the caller
    // has a card to show.
    auto f = newClaudeRequestForm(Question(bad));
    EXPECT_TRUE(f->questions.empty()) << bad;
    EXPECT_EQ(f->err, "Некорректный вопрос. Обновите историю.") << bad;
  }
}

}  // namespace
}  // namespace nolt::ui

// The texts of executor jobs: titles with command lines, the cause table,
// reasons of unknown jobs, the agent's verdict on an update offer, times,
// and the result block's cut and number forms.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "core/executor/executor_jobs.h"
#include "remote/executor/executor_records.h"
#include "support/small_stack.h"

namespace nolt::core {
namespace {

executor::Job job(std::string state, std::string error, std::string kind = "exec") {
  executor::Job j;
  j.State = std::move(state);
  j.Error = std::move(error);
  j.Operation.Kind = std::move(kind);
  return j;
}

TEST(ExecutorJobTextsTest, TitlesNameTheProgramAndQuoteWhatNeedsIt) {
  executor::Operation exec{.Kind = "exec", .Argv = {"C:\\Program Files\\Tool\\tool.exe", "a b", ""}};
  EXPECT_EQ(executorJobTitle(exec), "Команда · tool.exe \"a b\" \"\"");
  EXPECT_EQ(executorCommandLine(exec.Argv, false), "\"C:\\Program Files\\Tool\\tool.exe\" \"a b\" \"\"");
  EXPECT_EQ(executorProgram(""), ".");
  EXPECT_EQ(executorProgram("///"), "/");
  EXPECT_EQ(executorProgram("a/b/"), "b");
  EXPECT_EQ(executorJobTitle(executor::Operation{.Kind = "network", .Resource = "  host:443 "}),
            "Проверка сети · host:443");
  EXPECT_EQ(executorJobTitle(executor::Operation{.Kind = "read", .Path = " "}), "Чтение файла");
  EXPECT_EQ(executorJobTitle(executor::Operation{}), "Действие");
  EXPECT_EQ(executorJobTitle(executor::Operation{.Kind = "warp"}), "Действие · warp");
  // A hidden character in a value is shown escaped, never raw.
  EXPECT_EQ(executorJobTitle(executor::Operation{.Kind = "read", .Path = "a\u202eb"}).find("\u202e"),
            std::string::npos);
}

TEST(ExecutorJobTextsTest, CausesFollowTheTable) {
  struct Case {
    const char* state;
    const char* error;
    const char* kind;
    const char* cause;
  } cases[] = {
      {"cancelled", "", "exec", "Остановлено владельцем"},
      {"succeeded", "", "exec", ""},
      {"failed", " approval_expired ", "exec", "Срок подтверждения истёк"},
      {"failed", "operation failed", "network", "Не удалось подключиться к h:1"},
      {"failed", "operation failed", "exec", "Не удалось выполнить"},
      {"failed", "screen_unavailable: local indicator and emergency shortcut required", "screen",
       "Экран недоступен: на ПК нужны индикатор управления и сочетание клавиш экстренной остановки"},
      {"failed", "screen_unavailable: no session", "screen", "Экран недоступен"},
      {"failed", "cancellation_requested by owner", "exec", "Остановлено по запросу; часть действий могла выполниться"},
      {"failed", "Диск переполнен", "exec", "Диск переполнен"},
      {"failed", "disk_full", "exec", "Не удалось выполнить"},
      {"running", "disk_full", "exec", "Не удалось выполнить"},
      {"cancelled", "disk_full", "exec", "Остановлено"},
      {"failed", "device_revoked", "exec", "Доступ к компьютеру отозван"},
      {"failed", "broker_reenrolled", "exec", "Служба управления на компьютере зарегистрирована заново"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    executor::Job j = job(c.state, c.error, c.kind);
    j.Operation.Resource = "h:1";
    EXPECT_EQ(executorJobCause(j), c.cause);
  }
  // A Cyrillic text from the agent is shown through the escaping of hidden
  // characters.
  EXPECT_EQ(executorJobCause(job("failed", "Ошибка\u202eтекст")).find("\u202e"), std::string::npos);
}

TEST(ExecutorJobTextsTest, AnUnknownJobAsksForACheckAndNamesAnInformativeCause) {
  EXPECT_EQ(executorJobReason(job("unknown", "operation failed")),
            "Проверьте результат на компьютере до нового запуска");
  EXPECT_EQ(executorJobReason(job("unknown", "executor restarted at 10:00")),
            "Проверьте результат на компьютере до нового запуска · Исполнитель перезапускался; результат неизвестен");
  EXPECT_EQ(executorJobReason(job("failed", "owner_restarted")), "Основной агент перезапускался");
}

TEST(ExecutorJobTextsTest, AnUpdateOfferCountsAsCheckedOnlyOnTheAgentsExactWord) {
  const std::string hash(64, 'a');
  struct Case {
    const char* name;
    std::string result;
    const char* state;
    bool verified;
  } cases[] = {
      {"verified", R"({"envelope":{"v":1},"actionHash":")" + hash + R"(","publisherSignature":"verified"})",
       "succeeded", true},
      {"capitalised", R"({"envelope":{"v":1},"actionHash":")" + hash + R"(","publisherSignature":"Verified"})",
       "succeeded", false},
      {"63 digits", R"({"envelope":{"v":1},"actionHash":")" + hash.substr(1) + R"(","publisherSignature":"verified"})",
       "succeeded", false},
      {"no envelope", R"({"actionHash":")" + hash + R"(","publisherSignature":"verified"})", "succeeded", false},
      {"failed", R"({"envelope":{"v":1},"actionHash":")" + hash + R"(","publisherSignature":"verified"})", "failed",
       false},
      {"not JSON", "{", "succeeded", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    executor::Job j = job(c.state, "", "update-check");
    if (auto raw = RawJson::From(c.result)) j.Result = *raw;
    auto [offer, verified] = executorVerifiedUpdate(j);
    EXPECT_EQ(verified, c.verified);
    if (c.verified) {
      EXPECT_EQ(offer.Envelope.str(), R"({"v":1})");
    }
  }
  executor::Job unverified = job("succeeded", "", "update-check");
  EXPECT_EQ(executorJobOutcome(unverified), "откройте результат, чтобы узнать о наличии обновления");
  executor::Job good = job("succeeded", "", "update-check");
  good.Result = *RawJson::From(cases[0].result);
  // The desktop checks no signature: the text says whose word it is.
  EXPECT_NE(executorJobOutcome(good).find("по сообщению основного агента"), std::string::npos);
}

TEST(ExecutorJobTextsTest, TimesShowTheDayOnlyForAnotherDay) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 17;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_isdst = -1;
  const int64_t at = int64_t(mktime(&tm));
  const TimePoint sameDay = TimePoint(std::chrono::seconds(at + 3600));
  const TimePoint nextDay = TimePoint(std::chrono::seconds(at + 86400));
  EXPECT_EQ(executorJobTime(at, sameDay), "09:05");
  EXPECT_EQ(executorJobTime(at, nextDay), "17.12 09:05");
  EXPECT_EQ(executorJobTime(0, nextDay), "");
}

TEST(ExecutorJobTextsTest, TheResultKeepsIntegersAndIsCutAtACharacterBoundary) {
  const std::string shown = executorJobResult(*RawJson::From(R"({"b":9007199254740993,"a":-9223372036854775808})"));
  EXPECT_EQ(shown, "{\n  \"a\": -9223372036854775808,\n  \"b\": 9007199254740993\n}");
  // A long text of two-byte letters whose 16000th byte falls inside one.
  std::string big = "{\"t\":\"x";
  for (int i = 0; i < 10000; ++i) big += "ж";
  big += "\"}";
  const std::string cut = executorJobResult(*RawJson::From(big));
  const std::string note = "\n… результат сокращён";
  ASSERT_TRUE(cut.ends_with(note));
  const std::string head = cut.substr(0, cut.size() - note.size());
  EXPECT_LE(head.size(), kMaxJobResultBytes);
  EXPECT_GE(head.size(), kMaxJobResultBytes - 1);
  EXPECT_TRUE(head.ends_with("ж"));  // no half of a letter
  EXPECT_EQ(executorJobResult(RawJson{}), "");
}

// A result nested as deep as the parser allows: shown cut, on a small stack,
// without writing out its whole indented text first.
TEST(ExecutorJobTextsTest, ADeepResultIsCutOnASmallStack) {
  std::string deep;
  for (int i = 0; i < kMaxJsonDepth; ++i) deep += "{\"k\":";
  deep += "1";
  deep.append(kMaxJsonDepth, '}');
  const RawJson raw = *RawJson::From(deep);
  nolt::testing::OnSmallStack([&] {
    const std::string cut = executorJobResult(raw);
    EXPECT_TRUE(cut.starts_with("{\n  \"k\": {\n    \"k\": {\n")) << cut.substr(0, 40);
    EXPECT_TRUE(cut.ends_with("\n… результат сокращён"));
    EXPECT_LE(cut.size(), kMaxJobResultBytes + 64);
  });
}

}  // namespace
}  // namespace nolt::core

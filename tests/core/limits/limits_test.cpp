/*
 * Tests the usage limits from the server's JSON to the toast a user sees. The first part calls the
 * parsing and text functions directly; the second stores windows in a core and asks which alerts
 * are due; the last loads them through a scripted agent and runs the monitor. Time comes from a
 * fake clock, so deadlines and reset times are exact and nothing waits for them. Alerts leave
 * records in the core's state, so the order of calls inside a test matters. The shared maps are
 * read and changed under the core's Mu.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/limits/limits.h"
#include "core/core_live_fixture.h"

namespace nolt::core {

// Runs the core's limits monitor on the caller's thread.
class LimitsTestPeer {
 public:
  // Does not return before the core shuts down, so a test runs it on a thread of its own.
  static void Monitor(Core& core) { core.monitorLimits(); }
};

namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so it is meant for literals known to be valid JSON.
Json J(const char* text) { return *ParseJson(text); }

// [SECTION] Reading the replies

TEST(CoreLimitsParse, QuotaGroupsTable) {
  // Sorting by bytes puts "B" (0x42) before "a" (0x61). A single limit without an id gets the id
  // "codex". Both ends of the percentage range count, 0 and 100, while 100.5, -1 and the text "50"
  // drop their window; a group left without windows goes too.
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> ids;  // groups in order, each "id:window,window"
  } cases[] = {
      {"by id, sorted bytewise",
       R"({"rateLimitsByLimitId":{"b":{"primary":{"usedPercent":1}},"a":{"primary":{"usedPercent":2}},
           "B":{"secondary":{"usedPercent":3}}}})",
       {"B:secondary", "a:primary", "b:primary"}},
      {"empty map falls back to the single limit without an id",
       R"({"rateLimitsByLimitId":{},"rateLimits":{"primary":{"usedPercent":5},"secondary":{"usedPercent":6}}})",
       {"codex:primary,secondary"}},
      {"single limit with its id", R"({"rateLimits":{"limitId":"x","primary":{"usedPercent":0}}})", {"x:primary"}},
      {"out-of-range and text percentages dropped, empty group dropped",
       R"({"rateLimitsByLimitId":{"a":{"primary":{"usedPercent":100.5},"secondary":{"usedPercent":-1}},
           "b":{"primary":{"usedPercent":"50"},"secondary":{"usedPercent":100}}}})",
       {"b:secondary"}},
      {"entry not an object", R"({"rateLimitsByLimitId":{"a":5}})", {}},
      {"no limits at all", R"({"other":1})", {}},
  };
  for (const Case& c : cases) {
    const Json obj = J(c.json);
    std::vector<std::string> got;
    // Flattens each group to one string, so ids, their order and the windows are compared in one
    // step and a mismatch prints readably.
    for (const QuotaGroup& g : parseQuotaGroups(&obj)) {
      std::string s = g.ID + ":";
      for (size_t i = 0; i < g.Windows.size(); ++i) s += (i ? "," : "") + g.Windows[i].ID;
      got.push_back(s);
    }
    EXPECT_EQ(got, c.ids) << c.name;
  }
  // A null pointer stands for no reply and yields no groups.
  EXPECT_TRUE(parseQuotaGroups(nullptr).empty());
}

TEST(CoreLimitsParse, WindowFieldsAndResetUnits) {
  // Group a mixes both forms of length and reset time: its zero windowSeconds must give way to
  // windowDurationMins, and its second reset time is in milliseconds.
  const Json obj = J(R"({"rateLimitsByLimitId":{
      "a":{"limitName":"GPT","normalModelSlug":"gpt-5","planType":"pro",
           "primary":{"usedPercent":40.5,"windowSeconds":0,"windowDurationMins":300,"resetsAt":1700000000},
           "secondary":{"usedPercent":1,"resetsAt":1700000000999}},
      "b":{"primary":{"usedPercent":1,"windowSeconds":604800.7}}}})");
  const auto groups = parseQuotaGroups(&obj);
  // ASSERT, because the lines below index into the groups.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Name, "GPT");
  EXPECT_EQ(groups[0].Model, "gpt-5");
  EXPECT_EQ(groups[0].Plan, "pro");
  const QuotaWindow& p = groups[0].Windows[0];
  // 300 minutes times 60.
  EXPECT_EQ(p.Seconds, 18000);
  EXPECT_DOUBLE_EQ(p.UsedPercent, 40.5);
  // Seconds and milliseconds of the same instant give one reset time.
  EXPECT_EQ(p.ResetAt, groups[0].Windows[1].ResetAt);
  EXPECT_EQ(limitUnix(p.ResetAt), 1700000000);
  // A window without a length is kept with 0, which the texts treat as unknown.
  EXPECT_EQ(groups[0].Windows[1].Seconds, 0);
  EXPECT_EQ(groups[1].Windows[0].Seconds, 604800);  // a fraction cut toward zero
  // The default TimePoint means that no reset time is known.
  EXPECT_EQ(groups[1].Windows[0].ResetAt, TimePoint{});
}

// Values no window can have are refused as unknown instead of overflowing.
TEST(CoreLimitsParse, OutOfRangeLengthsAndResetsAreUnknown) {
  // The values sit around the points where arithmetic breaks. 153722867280912931 minutes times 60
  // is 9223372036854775860, 53 more than an int64_t holds. 9300000000 seconds would be 9.3e18
  // nanoseconds, above the limit of about 9.22e18. 3153600000 seconds, a hundred years of 365
  // days, still passes, and 7258118400 is accepted in seconds and in milliseconds.
  struct Case {
    const char* window;
    int64_t seconds;
    int64_t reset;  // Unix seconds; 0: unknown
  } cases[] = {
      {R"("windowDurationMins":300,"resetsAt":1700000000)", 18000, 1700000000},
      {R"("windowDurationMins":153722867280912931)", 0, 0},
      {R"("windowDurationMins":1e300)", 0, 0},
      {R"("windowSeconds":9223372036854775807)", 0, 0},
      {R"("windowSeconds":3153600000)", 3153600000, 0},
      {R"("resetsAt":9300000000)", 0, 0},
      {R"("resetsAt":9223372036854775807)", 0, 0},
      {R"("resetsAt":1e30)", 0, 0},
      {R"("resetsAt":7258118400)", 0, 7258118400},
      {R"("resetsAt":7258118400000)", 0, 7258118400},
      {R"("resetsAt":-9223372036854775808)", 0, 0},
  };
  for (const Case& c : cases) {
    // The valid usedPercent keeps the window alive, so a refused length or reset shows as an
    // unknown field and not as a missing group.
    const std::string text = std::string(R"({"rateLimits":{"primary":{"usedPercent":1,)") + c.window + "}}}";
    const Json obj = J(text.c_str());
    const auto groups = parseQuotaGroups(&obj);
    ASSERT_EQ(groups.size(), 1u) << c.window;
    const QuotaWindow& w = groups[0].Windows[0];
    EXPECT_EQ(w.Seconds, c.seconds) << c.window;
    // Maps the unknown reset to the table's 0 before converting.
    EXPECT_EQ(w.ResetAt == TimePoint{} ? 0 : limitUnix(w.ResetAt), c.reset) << c.window;
    const TimePoint now = TimePoint(std::chrono::seconds(1700000000));
    // The key and the text are built from the same windows, so their own arithmetic meets the odd
    // values too.
    EXPECT_FALSE(limitAlertKey("s", "g", w, now, false).empty());
    (void)limitAlertText("s", QuotaAccount{}, groups[0], w, false, now);
  }
}

// Four entries go in and two come out: the number 7 is no object, and the account "empty" has no
// limit groups. The others keep the reply's order, p2 before p1, and a blank label gets the
// default name.
TEST(CoreLimitsParse, ProxyAccountsKeepOrderAndDefaults) {
  const Json reply = J(R"({"accounts":[
      {"id":"p2","label":"","state":"ok","stale":true,"plan":{"name":"Plus"},
       "quota":{"rateLimits":{"primary":{"usedPercent":10}}}},
      7,
      {"id":"empty","quota":{}},
      {"id":"p1","label":"Work","quota":{"rateLimitsByLimitId":{"z":{"primary":{"usedPercent":1}}}}}]})");
  const auto accounts = parseProxyAccounts(reply);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].ID, "p2");
  EXPECT_EQ(accounts[0].Label, "Аккаунт");
  EXPECT_EQ(accounts[0].Plan, "Plus");
  EXPECT_TRUE(accounts[0].Stale);
  EXPECT_EQ(accounts[0].Source, "proxy");
  EXPECT_EQ(accounts[1].Label, "Work");
  // The key joins source, account ID and group ID, so equal group IDs in two accounts stay apart.
  EXPECT_EQ(limitGroupKey(accounts[1], accounts[1].Groups[0]), "proxy:p1:z");
}

TEST(CoreLimitsParse, RefreshWaitEndsAtDeadlineOrOnABadReread) {
  FakeClock clock;
  const Json refreshing = J(R"({"configured":true,"refreshing":true,"n":0})");
  int rereads = 0;
  // Stands in for the real wait: it moves the fake clock and returns at once.
  auto pause = [&] {
    clock.Advance(2s);
    return true;
  };
  // Refreshing forever: re-read every 2 s until 65 s have passed.
  Json last = awaitProxyQuotaRefresh(refreshing, clock.Now() + 65s, clock, [&]() -> Result<Json> {
    // Numbers the replies, so the test can tell which one comes back. After 32 pauses the clock
    // stands at 64 s, still short of the deadline, so a 33rd read follows.
    Json r = refreshing;
    r["n"] = ++rereads;
    return r;
  }, pause);
  EXPECT_EQ(rereads, 33);  // 33 pauses bring the clock to 66 s
  // At the deadline the newest reply is returned, although it still says refreshing.
  EXPECT_EQ(NumAt(last, "n"), 33);
  // A failed re-read and one that is not configured keep the earlier reply.
  const TimePoint deadline = clock.Now() + 65s;
  last = awaitProxyQuotaRefresh(refreshing, deadline, clock,
                                []() -> Result<Json> { return Fail("nolt/proxy/quotas/read: время ожидания истекло"); },
                                pause);
  // The earlier reply has n at 0, so equality shows that it came back unchanged.
  EXPECT_EQ(last, refreshing);
  last = awaitProxyQuotaRefresh(refreshing, deadline, clock,
                                []() -> Result<Json> { return J(R"({"configured":false})"); }, pause);
  EXPECT_EQ(last, refreshing);
  // A finished refresh is used as it comes.
  last = awaitProxyQuotaRefresh(refreshing, deadline, clock,
                                []() -> Result<Json> { return J(R"({"configured":true,"label":"P"})"); }, pause);
  EXPECT_EQ(StrAt(last, "label"), "P");
}

TEST(CoreLimitsParse, SixFailureCases) {
  const Error timeout = Error::New("account/rateLimits/read: время ожидания истекло");
  // The rows fix which cause wins. The error code beats refreshing, and refreshing beats the
  // failed rate limit read. Rows four and five differ in one flag, which adds the hint about agent
  // and login; the last row has that flag but no error, and gets no hint.
  struct Case {
    LimitsFailure f;
    std::string error, hint;
  } cases[] = {
      {{true, "configuration_unavailable", true, false, timeout, "dev"}, std::string(kLimitsProxyUnreadable), ""},
      {{true, "", true, false, timeout, "dev"}, std::string(kLimitsProxyRefreshing), ""},
      {{true, "", false, false, std::nullopt, "ab12"},
       "Этому компьютеру не разрешён просмотр лимитов CLIProxyAPI",
       "На сервере добавьте ID этого устройства в deviceIds в limits.json агента (или «*» для всех устройств) и "
       "перезапустите службу: systemctl --user restart nolt-agent.service\nID устройства: ab12"},
      {{false, "", false, true, timeout, "dev"},
       "Лимиты недоступны: account/rateLimits/read: время ожидания истекло",
       "Для входа через ChatGPT лимиты читаются из аккаунта Codex; для CLIProxyAPI нужен агент 0.4.3+ и "
       "limits.json на сервере"},
      {{false, "", false, false, timeout, "dev"}, "Лимиты недоступны: account/rateLimits/read: время ожидания истекло",
       ""},
      {{false, "", false, true, std::nullopt, "dev"}, "Сервер не сообщил данные лимитов", ""},
  };
  for (const Case& c : cases) {
    const auto [error, hint] = limitsFailureText(c.f);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(hint, c.hint);
  }
}

// [SECTION] Texts

TEST(CoreLimitsText, WindowNamesDurationsPercents) {
  // A length of zero or below falls back to a name taken from the id. Otherwise the largest unit
  // that divides evenly is used: 5400 s is no whole number of hours, so it reads 90 minutes. 30 s
  // is shown as 1 minute rather than 0.
  struct W {
    int64_t seconds;
    const char* id;
    const char* name;
  } windows[] = {{0, "secondary", "доп. окно"}, {-5, "primary", "основное окно"}, {604800, "primary", "окно 7 дн."},
                 {18000, "primary", "окно 5 ч"}, {5400, "primary", "окно 90 мин"}, {30, "primary", "окно 1 мин"}};
  for (const W& w : windows) EXPECT_EQ(limitWindowName(QuotaWindow{w.id, 0, w.seconds, {}}), w.name) << w.seconds;
  // At most two units are shown and smaller ones are cut: 51 h 10 min reads 2 days 3 h. 24 h 30
  // min reads 1 day, since zero hours are left out and minutes do not appear beside days.
  struct D {
    Duration d;
    const char* text;
  } durations[] = {{59s, "меньше минуты"}, {51h + 10min, "2 дн. 3 ч"}, {24h + 30min, "1 дн."},
                   {80min + 30s, "1 ч 20 мин"}, {2h, "2 ч"}, {5min, "5 мин"}};
  for (const D& d : durations) EXPECT_EQ(limitDuration(d.d), d.text);
  // A whole percentage is written without a decimal part.
  EXPECT_EQ(limitPercent(12), "12");
  EXPECT_EQ(limitPercent(12.5), "12.5");
  EXPECT_EQ(limitPercent(0), "0");
}

// [SECTION] Alerts over a core

class LimitsCore : public testing::LiveTest {
 protected:
  // Tests express reset times relative to this clock, which stands still until a test moves it.
  TimePoint Now() { return clock_.Now(); }
  // Stores one Codex account with one group of the windows on server s1.
  void SetCodex(std::vector<QuotaWindow> windows, std::string name = "", std::string model = "") {
    // Replaces the server's whole record but leaves state.LimitAlerted alone, so a test can change
    // the numbers and still see what was already alerted.
    std::unique_lock lock(core_->Mu);
    // Source and group give the key "codex:codex" used in the rules and records below; unlike a
    // proxy key it does not carry the account ID.
    QuotaAccount a{"codex", "Аккаунт Codex", "", "available", "codex", false, {}};
    a.Groups.push_back(QuotaGroup{"codex", name, model, "", std::move(windows)});
    core::Limits rec;
    rec.Accounts.push_back(std::move(a));
    core_->Limits[testing::kServer] = rec;
  }
  // Not a plain query: the call records what it returns in state.LimitAlerted, hence the exclusive
  // lock, and a second call with the same data returns nothing.
  std::vector<LimitAlert> Alerts() {
    std::unique_lock lock(core_->Mu);
    return core_->limitAlertsLocked(testing::kServer, Now());
  }
  void Settings(const std::function<void(core::Settings&)>& f) { core_->UpdateSettings(f); }
  // Counts the windows that are low now, whether or not they were alerted before.
  size_t Warnings() {
    std::shared_lock lock(core_->Mu);
    return core_->LimitWarnings();
  }
  // Takes the share that is left, while the window stores the share used: Win(8) has UsedPercent
  // 92. A zero reset means that no reset time is known, and a negative one lies in the past.
  QuotaWindow Win(double left, Duration reset = 0s, int64_t seconds = 18000) {
    return QuotaWindow{"primary", 100 - left, seconds, reset == 0s ? TimePoint{} : Now() + reset};
  }
};

TEST_F(LimitsCore, ThresholdsDecideLowAndExhausted) {
  // The threshold is inclusive: 10 % left alerts at 10, 10.5 % does not. A threshold of 0 alerts
  // when nothing is left, and -1 switches the group off even then.
  struct Case {
    int64_t threshold;
    double left;
    int alerts;
    const char* title_start;
  } cases[] = {
      {10, 10, 1, "Лимит заканчивается"}, {10, 10.5, 0, ""}, {0, 0.5, 0, ""}, {0, 0, 1, "Лимит исчерпан"},
      {-1, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // The general threshold stays at 10 throughout, so the outcomes for 0 and -1 can come from the
    // group's own rule alone.
    Settings([&](core::Settings& s) {
      s.LimitThreshold = 10;
      s.LimitRules.clear();
      s.LimitRules[limitRuleKey(testing::kServer, "codex:codex")] = c.threshold;
    });
    {
      // The cases share group, window and reset time, so a record left by one could silence a
      // later alert of the same kind.
      std::unique_lock lock(core_->Mu);
      core_->state.LimitAlerted.clear();
    }
    SetCodex({Win(c.left, 1h)});
    const auto alerts = Alerts();
    ASSERT_EQ(int(alerts.size()), c.alerts) << c.threshold << " " << c.left;
    // Holds although Alerts has just recorded the alert, as the warning count does not look at the
    // records.
    EXPECT_EQ(Warnings(), size_t(c.alerts));
    if (c.alerts) {
      EXPECT_TRUE(alerts[0].title.starts_with(c.title_start));
    }
  }
  // A reset in the past neither alerts nor counts.
  SetCodex({Win(0, -1s)});
  EXPECT_TRUE(Alerts().empty());
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(LimitsCore, WorkedToastTexts) {
  {
    // The toast body starts with the server's name, so it is fixed here.
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[0].Name = "srv";
  }
  SetCodex({Win(8, 80min + 30s, 18000)});
  auto alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Лимит заканчивается: Аккаунт Codex");
  EXPECT_EQ(alerts[0].body, "srv. Осталось 8 % (окно 5 ч). Сброс через 1 ч 20 мин.");
  // An exhausted window reports the share used, not the 0 % left.
  SetCodex({QuotaWindow{"primary", 100, 604800, Now() + 51h + 10min}});
  alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Лимит исчерпан: Аккаунт Codex");
  EXPECT_EQ(alerts[0].body, "srv. Использовано 100 % (окно 7 дн.). Сброс через 2 дн. 3 ч.");
  // 12.5 % left is above the default threshold of 10, so the threshold is raised for the alert to
  // appear.
  Settings([](core::Settings& s) { s.LimitThreshold = 15; });
  // With no group name, the model follows the account label in the title.
  SetCodex({Win(12.5)}, "", "gpt-5");
  alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Лимит заканчивается: Аккаунт Codex · gpt-5");
  EXPECT_EQ(alerts[0].body, "srv. Осталось 12.5 % (окно 5 ч).") << "no reset time, no reset sentence";
}

TEST_F(LimitsCore, AlertsOncePerWindowPeriodAndKind) {
  // What was alerted is remembered by reset time and kind, so the steps below change one of them
  // at a time.
  SetCodex({Win(5, 2h)});
  EXPECT_EQ(Alerts().size(), 1u);
  EXPECT_TRUE(Alerts().empty()) << "the same reset time alerts once";
  // Becoming exhausted is another kind.
  SetCodex({QuotaWindow{"primary", 100, 18000, Now() + 2h}});
  EXPECT_EQ(Alerts().size(), 1u);
  // A new reset time is a new period.
  SetCodex({Win(5, 3h)});
  EXPECT_EQ(Alerts().size(), 1u);
  // Without a reset time: once per five-hour slot from the epoch.
  const int64_t slot_start = (limitUnix(Now()) / 18000) * 18000;
  // Starts 10 s into a slot of 18,000 s. Four hours later the clock is at 14,410 s, in the same
  // slot; one more hour makes 18,010 s, which is the next one.
  clock_.Set(TimePoint(std::chrono::seconds(slot_start + 10)));
  SetCodex({Win(5)});
  EXPECT_EQ(Alerts().size(), 1u);
  clock_.Advance(4h);
  EXPECT_TRUE(Alerts().empty());
  clock_.Advance(1h);
  EXPECT_EQ(Alerts().size(), 1u);
  std::shared_lock lock(core_->Mu);
  // The record's key is server, group, window, period and kind. Without a reset time the period is
  // the slot number, negated so that it cannot collide with a Unix reset time.
  EXPECT_TRUE(core_->state.LimitAlerted.contains(
      std::string(testing::kServer) + "|codex:codex|primary|" + std::to_string(-(slot_start / 18000 + 1)) + "|low"));
}

TEST_F(LimitsCore, OldRecordsPrunedOffAndSorted) {
  {
    std::unique_lock lock(core_->Mu);
    const int64_t now = limitUnix(Now());
    // The limit is 691,200 s, or 8 days: a record of exactly that age stays, one that is a second
    // older goes.
    core_->state.LimitAlerted["other|old"] = now - 691201;
    core_->state.LimitAlerted["other|kept"] = now - 691200;
  }
  // Alerts off: nothing, nothing pruned, no warnings.
  Settings([](core::Settings& s) { s.NotifyLimits = false; });
  SetCodex({Win(1, 1h)});
  EXPECT_TRUE(Alerts().empty());
  EXPECT_EQ(Warnings(), 0u);
  {
    std::shared_lock lock(core_->Mu);
    // With alerts off the call returns before pruning, so both records are still there.
    EXPECT_EQ(core_->state.LimitAlerted.size(), 2u);
  }
  Settings([](core::Settings& s) { s.NotifyLimits = true; });
  {
    std::unique_lock lock(core_->Mu);
    // Stored ahead of the other account, though its label sorts after it, so the first alert below
    // shows the sorting and not the stored order.
    QuotaAccount b{"p", "Б-аккаунт", "", "", "proxy", false, {}};
    b.Groups.push_back(QuotaGroup{"g", "", "", "", {Win(1, 1h)}});
    QuotaAccount a{"q", "А-аккаунт", "", "", "proxy", false, {}};
    a.Groups.push_back(QuotaGroup{"g", "", "", "", {Win(1, 1h)}});
    core_->Limits[testing::kServer].Accounts = {b, a};
  }
  const auto alerts = Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, "Лимит заканчивается: А-аккаунт");
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(core_->state.LimitAlerted.contains("other|old"));
  EXPECT_TRUE(core_->state.LimitAlerted.contains("other|kept"));
  // With a known reset time the period in the key is that time in Unix seconds.
  EXPECT_TRUE(core_->state.LimitAlerted.contains(std::string(testing::kServer) + "|proxy:q:g|primary|" +
                                                 std::to_string(limitUnix(Now() + 1h)) + "|low"));
}

TEST_F(LimitsCore, RuleSetAndRemoved) {
  // 0 is a rule of its own and not the absence of one; other groups keep the general threshold of
  // 10.
  core_->SetLimitRule(testing::kServer, "codex:codex", 0);
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->LimitThreshold(testing::kServer, "codex:codex"), 0);
    EXPECT_EQ(core_->LimitThreshold(testing::kServer, "codex:other"), 10);
  }
  // An empty value erases the entry, so the group follows the general threshold again.
  core_->SetLimitRule(testing::kServer, "codex:codex", std::nullopt);
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->state.Settings.LimitRules.empty());
}

// [SECTION] Loads over the scripted agent

const char* kProxyReply = R"({"configured":true,"label":"","accounts":[
    {"id":"a1","label":"","quota":{"rateLimits":{"primary":{"usedPercent":95,"windowSeconds":18000}}}}]})";
// 30 % used leaves 70 %, far from the threshold, so the proxy account is the one that alerts in
// the load test.
const char* kCodexReply = R"({"rateLimits":{"primary":{"usedPercent":30,"windowSeconds":18000}}})";

TEST_F(LimitsCore, LoadPutsCodexFirstThenProxyAccounts) {
  agent_.Result("nolt/proxy/quotas/read", J(kProxyReply));
  agent_.Result("account/rateLimits/read", J(kCodexReply));
  core_->LoadLimits(testing::kServer);
  Settle();
  {
    std::shared_lock lock(core_->Mu);
    // at() does not insert, so it fits the shared lock and fails loudly if the load stored
    // nothing.
    const core::Limits& rec = core_->Limits.at(testing::kServer);
    EXPECT_FALSE(rec.Loading);
    EXPECT_EQ(rec.SourceName, "CLIProxyAPI");
    EXPECT_TRUE(rec.ProxyConfigured);
    ASSERT_EQ(rec.Accounts.size(), 2u);
    EXPECT_EQ(rec.Accounts[0].Label, "Аккаунт Codex");
    EXPECT_EQ(rec.Accounts[1].Label, "Аккаунт");
    EXPECT_TRUE(rec.Error.empty());
    EXPECT_EQ(rec.UpdatedAt, Now());
  }
  // The proxy account has 5 % left: one toast, through the plain notifier.
  ASSERT_TRUE(testing::Eventually([&] { return notifier_->Toasts().size() == 1; }));
  EXPECT_EQ(notifier_->Toasts()[0].first, "Лимит заканчивается: Аккаунт");
  EXPECT_TRUE(agent_.Calls("nolt/proxy/quotas/refresh").empty());
  // A second load with the same data sends nothing new.
  core_->RefreshLimits(testing::kServer);
  Settle();
  EXPECT_EQ(agent_.Calls("nolt/proxy/quotas/refresh").size(), 1u);
  EXPECT_EQ(notifier_->Toasts().size(), 1u);
}

TEST_F(LimitsCore, DeniedProxyNamesTheDevice) {
  // A configured proxy that lists no accounts is read as a refusal for this device. The empty rate
  // limits reply is no failure, so it adds no error of its own.
  agent_.Result("nolt/proxy/quotas/read", J(R"({"configured":true,"accounts":[]})"));
  agent_.Result("account/rateLimits/read", J("{}"));
  // The record is complete when the call returns, so it can be read without Settle.
  core_->LoadLimits(testing::kServer);
  std::shared_lock lock(core_->Mu);
  const core::Limits& rec = core_->Limits.at(testing::kServer);
  EXPECT_EQ(rec.Error, kLimitsProxyDenied);
  EXPECT_TRUE(rec.Hint.ends_with("\nID устройства: ")) << "the test server has no seed, so no device ID";
}

TEST_F(LimitsCore, OldAgentAndFailedRateLimits) {
  // An unknown method marks an agent without proxy quotas, which brings the hint. The other
  // failure is an ordinary error, and its message goes into the text shown.
  agent_.Handle("nolt/proxy/quotas/read", [](const Json&) { return testing::AgentAnswer::Err(-32601, "method not found"); });
  agent_.Handle("account/rateLimits/read", [](const Json&) { return testing::AgentAnswer::Err(-32000, "no auth"); });
  core_->LoadLimits(testing::kServer);
  std::shared_lock lock(core_->Mu);
  const core::Limits& rec = core_->Limits.at(testing::kServer);
  EXPECT_EQ(rec.Error, "Лимиты недоступны: no auth");
  EXPECT_EQ(rec.Hint, kLimitsOldAgentHint);
  EXPECT_EQ(rec.SourceName, "Codex");
}

TEST_F(LimitsCore, OfflineServerIsNotAskedAndRunningLoadWins) {
  {
    std::unique_lock lock(core_->Mu);
    // Any status but online would do as long as the load is skipped; not even an empty record is
    // created for the server.
    core_->hosts[testing::kServer]->Status = HostReconnecting;
  }
  core_->LoadLimits(testing::kServer);
  {
    std::unique_lock lock(core_->Mu);
    EXPECT_FALSE(core_->Limits.contains(testing::kServer));
    core_->hosts[testing::kServer]->Status = HostOnline;
    // Stands for a load in progress, which makes RefreshLimits return without a request.
    core_->Limits[testing::kServer].Loading = true;
  }
  core_->RefreshLimits(testing::kServer);
  // Covers both calls: neither the offline load nor the refresh during a running load sent a
  // frame.
  EXPECT_TRUE(agent_.Frames().empty());
}

TEST_F(LimitsCore, NoticeMarksStaleAndReloadsOncePer30s) {
  agent_.Result("nolt/proxy/quotas/read", J(R"({"configured":false})"));
  agent_.Result("account/rateLimits/read", J(kCodexReply));
  core_->LoadLimits(testing::kServer);
  // Moves past the 30 s since the first load, so the next notice is free to start a reload.
  clock_.Advance(31s);
  {
    std::unique_lock lock(core_->Mu);
    core_->Limits[testing::kServer].Loading = true;  // hold the reload back to see the mark
  }
  Event("account/rateLimits/updated", Json::object());
  Settle();
  {
    std::unique_lock lock(core_->Mu);
    EXPECT_TRUE(core_->Limits[testing::kServer].Stale);
    // With Loading cleared, the 30 s rule alone can hold the second notice back; the first notice
    // used up the interval although its reload could not run.
    core_->Limits[testing::kServer].Loading = false;
  }
  Event("account/rateLimits/updated", Json::object());
  Settle();
  // The single read is the one made by LoadLimits at the start.
  EXPECT_EQ(agent_.Calls("account/rateLimits/read").size(), 1u) << "the second notice within 30 s only marks";
  clock_.Advance(31s);
  Event("account/rateLimits/updated", Json::object());
  Settle();
  EXPECT_EQ(agent_.Calls("account/rateLimits/read").size(), 2u);
  std::shared_lock lock(core_->Mu);
  // A finished reload clears the mark set by the notice.
  EXPECT_FALSE(core_->Limits[testing::kServer].Stale);
}

// The monitor on its own thread; it ends with the core's shutdown.
class LimitsMonitor : public LimitsCore {
 protected:
  // The order matters: Shutdown ends the monitor's loop, so the join can return, and the join
  // comes before the core is destroyed because the thread still uses it. Core and client are taken
  // down here, so the method goes straight on to DataDirTest.
  void TearDown() override {
    Settle();
    core_->Shutdown();
    if (monitor_.joinable()) monitor_.join();
    client_->Close();
    core_.reset();
    DataDirTest::TearDown();
  }
  size_t RateReads() { return agent_.Calls("account/rateLimits/read").size(); }
  std::thread monitor_;
};

TEST_F(LimitsMonitor, FirstPassAfter20sThenEvery180sOnlyWithAlertsOn) {
  agent_.Result("nolt/proxy/quotas/read", J(R"({"configured":false})"));
  agent_.Result("account/rateLimits/read", J(kCodexReply));
  monitor_ = std::thread([this] { LimitsTestPeer::Monitor(*core_); });
  // Waits until the monitor has armed its timer. If the clock moved before that, the 20 s would be
  // counted from the later time and the checks would miss.
  clock_.BlockUntilTimers(1);
  clock_.Advance(19s);
  Settle();
  EXPECT_EQ(RateReads(), 0u);
  clock_.Advance(1s);
  // The load runs on the monitor's thread, so its read may appear a moment after the clock moves.
  ASSERT_TRUE(testing::Eventually([&] { return RateReads() == 1; }));
  Settle();
  // The 180 s start when the pass is over and the next wait is armed, so the clock moves after
  // that: 179 s must load nothing, and one more second must.
  clock_.BlockUntilTimers(1);
  clock_.Advance(179s);
  Settle();
  EXPECT_EQ(RateReads(), 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(testing::Eventually([&] { return RateReads() == 2; }));
  Settle();
  // Alerts off: the monitor keeps running and loads nothing.
  Settings([](core::Settings& s) { s.NotifyLimits = false; });
  clock_.Advance(180s);
  clock_.BlockUntilTimers(1);  // the pass is over once the next wait is armed
  Settle();
  EXPECT_EQ(RateReads(), 2u);
}

}  // namespace
}  // namespace nolt::core

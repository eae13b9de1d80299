// The limits and settings screens: their pure rules, and both screens laid
// out headless over a detached core.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_limits_model.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_limits_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_settings_pane.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::Press;
using testing::Release;

// Local time in these tests is UTC.
struct UtcZone {
  // Changes the time zone of the whole process; tzset() makes the C library read the new value.
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// A namespace-scope object, so the zone is set before any test body formats a time.
const UtcZone kUtc;

// Builds a time from calendar fields. std::tm counts years from 1900 and months from 0, so March
// 2026 is stored as 126 and 2. timegm() reads the fields as UTC, which matches the labels' local
// time because of kUtc.
TimePoint At(int y, int mon, int d, int h, int m) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  return TimePoint(std::chrono::seconds(timegm(&tm)));
}

// [SECTION] Rules and labels

TEST(UiLimitsModel, RuleCycleAndThresholdLabels) {
  // An empty rule means that the default threshold applies; -1 stands for no notification and 0
  // for one only when the limit is used up.
  std::optional<int64_t> rule;
  std::vector<std::string> seen;
  // Nine steps go through the eight values and back to the empty rule, which shows that the cycle
  // closes.
  for (int i = 0; i < 9; ++i) {
    rule = nextLimitRule(rule);
    seen.push_back(rule ? std::to_string(*rule) : "none");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"-1", "0", "5", "10", "15", "20", "30", "50", "none"}));
  EXPECT_EQ(nextLimitRule(7), std::nullopt) << "a value outside the cycle is removed next";
  std::vector<int64_t> defaults;
  // Starts after 10 and collects seven values; the last is 10 again, so the cycle closes. Unlike
  // the rules, the default has neither an empty value nor -1.
  for (int64_t t = nextDefaultThreshold(10); defaults.size() < 7; t = nextDefaultThreshold(t)) defaults.push_back(t);
  EXPECT_EQ(defaults, (std::vector<int64_t>{15, 20, 30, 50, 0, 5, 10}));
  // A value outside the cycle restarts it at 0.
  EXPECT_EQ(nextDefaultThreshold(-1), 0);
  EXPECT_EQ(nextDefaultThreshold(7), 0);
  EXPECT_EQ(ruleLabel(true, std::nullopt, 10), "Уведомление: как по умолчанию (остаток ≤ 10 %)");
  EXPECT_EQ(ruleLabel(true, 0, 10), "Уведомление: только при исчерпании");
  EXPECT_EQ(ruleLabel(true, -1, 10), "Уведомление: не уведомлять");
  // The switch for all limit notifications outranks the rule: the 5 does not show up in the label.
  EXPECT_EQ(ruleLabel(false, 5, 10), "Уведомления о лимитах выключены в настройках");
}

TEST(UiLimitsModel, WindowNamesAndResetLabels) {
  struct Case {
    // With a length of 0 the name comes from the id; otherwise the length decides. 143 hours, one
    // short of 6 days, stay in hours. Parts of a unit are cut off: 5400 s is 1 hour and 30 s is 0
    // minutes.
    int64_t seconds;
    const char* id;
    const char* name;
  } cases[] = {{0, "secondary", "Недельное окно"}, {0, "primary", "Текущее окно"},
               {604800, "primary", "Окно 7 дней"},  {518400, "primary", "Окно 6 дней"},
               {143 * 3600, "primary", "Окно 143 часов"}, {18000, "primary", "Окно 5 часов"},
               {5400, "primary", "Окно 1 часов"},   {1800, "primary", "Окно 30 минут"},
               {30, "primary", "Окно 0 минут"}};
  for (const Case& c : cases) EXPECT_EQ(windowName(core::QuotaWindow{c.id, 0, c.seconds, {}}), c.name);
  const TimePoint now = At(2026, 3, 2, 10, 0);
  // "Today" needs the same calendar date, not merely less than 24 hours: 09:00 the next morning is
  // only 23 hours away and still gets a date.
  EXPECT_EQ(resetLabel(At(2026, 3, 2, 14, 5), now), "сегодня в 14:05");
  EXPECT_EQ(resetLabel(At(2026, 3, 3, 9, 0), now), "03.03 в 09:00");
  EXPECT_EQ(resetLabel(At(2025, 3, 2, 9, 0), now), "02.03 в 09:00") << "another year is another day";
}

TEST(UiLimitsModel, SharesChipsCaptionsAndStatus) {
  // Each boundary belongs to the better colour: exactly 10 is amber already, and exactly 25 is
  // green.
  EXPECT_EQ(shareRole(9.99), ShareRole::kRed);
  EXPECT_EQ(shareRole(10), ShareRole::kAmber);
  EXPECT_EQ(shareRole(24.99), ShareRole::kAmber);
  EXPECT_EQ(shareRole(25), ShareRole::kGreen);
  core::QuotaAccount a{"p", "A", "Plus", "ok", "proxy", true, {}};
  EXPECT_EQ(accountChip(a).text, "Данные устарели");
  // The account is still marked stale here, yet the text of a bad state takes precedence over the
  // note about old data.
  a.State = "expired";
  EXPECT_EQ(accountChip(a).text, "expired");
  EXPECT_TRUE(accountChip(a).warn);
  a.State = "available";
  a.Stale = false;
  EXPECT_EQ(accountChip(a).text, "Доступен");
  EXPECT_FALSE(accountChip(a).warn);
  // The name is only a space and the group's plan is empty, so the caption skips the name and
  // falls back to the account's plan, "Plus".
  const core::QuotaGroup g{"g", " ", "gpt-5", "", {}};
  EXPECT_EQ(groupCaption(a, g), "Plus · gpt-5");
  EXPECT_EQ(limitsStatusLine(nullptr), "Данные ещё не запрашивались");
  core::Limits rec;
  rec.SourceName = "Codex";
  rec.UpdatedAt = At(2026, 3, 2, 9, 5);
  rec.Stale = true;
  EXPECT_EQ(limitsStatusLine(&rec), "Codex · обновлено 09:05 · есть изменения, обновите");
  // Loading replaces the whole line, although source, time and the stale mark are still set.
  rec.Loading = true;
  EXPECT_EQ(limitsStatusLine(&rec), "Загрузка…");
}

TEST(UiLimitsModel, ScaleSteps) {
  // A stored scale of 0 means that none was chosen and reads as 1.0.
  double f = scaleFactor(0);
  EXPECT_EQ(scaleLabel(f), "100 %");
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    // Steps from 1.0 to 0.9, 0.8 and 0.7; the fourth would give 0.6 and is held at 0.7.
    f = clampScale(scaleFactor(f) - 0.1);
    shown.push_back(scaleLabel(f));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"90 %", "80 %", "70 %", "70 %"}));
  EXPECT_EQ(clampScale(2.0 + 0.1), 2.0);
  EXPECT_DOUBLE_EQ(clampScale(scaleFactor(0) + 0.1), 1.1);
  // A stored value out of range falls back to 1.0 and is not clamped to 2.0; clampScale() applies
  // to new values.
  EXPECT_EQ(scaleFactor(2.6), 1.0);
}

// [SECTION] Screens over a detached core

class LimitsScreens : public AppFixture {
 protected:
  // Builds the app for the given state, wires the limits part and the hook, and only then runs a
  // first frame, which gives ClickTag() areas to aim at. A test may call it again to start over
  // with another state.
  void Open(core::State state, std::string_view screen) {
    Make(std::move(state));
    WireLimits(*app_);
    app_->screen = std::string(screen);
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      // Any screen other than the limits draws the settings, including the archive screen after
      // its button was clicked.
      return app_->screen == kScreenLimits ? limitsPane(*app_, c) : settingsPane(*app_, c);
    };
    Frame();
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  // Whether some text run of the last frame contains s.
  bool ShowsPart(std::string_view s) const {
    for (const Op& op : app_->FrameOps().ops()) {
      if (op.kind == OpKind::kText && app_->FrameOps().TextAt(op).find(s) != std::string_view::npos) return true;
    }
    return false;
  }
  // Searches the areas of the last frame and returns null when the tag has none there, as for a
  // button that is scrolled out of view. Read the result before running another frame.
  const Area* AreaOf(const void* tag) const {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) return &a;
    }
    return nullptr;
  }
  // Presses and releases at the centre of the tag's area within one frame. False means that the
  // tag was not on screen, so asserting the result also checks that the button was laid out.
  bool ClickTag(const void* tag) {
    const Area* a = AreaOf(tag);
    if (a == nullptr) return false;
    const Point at{(a->rect.x0 + a->rect.x1) / 2, (a->rect.y0 + a->rect.y1) / 2};
    Frame({Press(at), Release(at)});
    return true;
  }
  // For effects that are not there right after the click, such as a changed setting: runs further
  // frames until the condition holds or the helper gives up.
  bool FramesUntil(const std::function<bool()>& cond) {
    return testing::FramesUntil(cond, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
  // Returns a copy made under the lock, so callers can read it without holding Mu.
  core::Settings SettingsNow() {
    std::shared_lock lock(core_->Mu);
    return core_->state.Settings;
  }
  LimitsUi& Ui() { return *app_->limitsUi; }
};

core::State OneServer() {
  core::State s;
  core::Server a;
  a.ID = "srv";
  a.Name = "Альфа";
  s.Servers = {a};
  return s;
}

// One account with one group and one window, 92 % used of 5 hours, so 8 % is left. Account and
// group share the id "codex", hence the rule key "codex:codex" in the tests.
core::Limits SampleLimits() {
  core::Limits rec;
  rec.SourceName = "Codex";
  core::QuotaAccount acc{"codex", "Аккаунт Codex", "", "available", "codex", false, {}};
  acc.Groups.push_back(core::QuotaGroup{"codex", "", "gpt-5", "pro", {{"primary", 92, 18000, {}}}});
  rec.Accounts.push_back(acc);
  return rec;
}

TEST_F(LimitsScreens, NoServersAndNeverLoaded) {
  Open({}, kScreenLimits);
  EXPECT_TRUE(Shows("Лимиты и расход"));
  EXPECT_TRUE(Shows("Нет серверов для отображения лимитов."));
  Open(OneServer(), kScreenLimits);
  EXPECT_TRUE(Shows("Альфа"));
  EXPECT_TRUE(Shows("Данные ещё не запрашивались"));
  EXPECT_FALSE(Shows("Аккаунт Codex"));
}

TEST_F(LimitsScreens, ServerFilterShowsOneSection) {
  core::State st = OneServer();
  core::Server b = st.Servers[0];
  b.ID = "srv-b";
  b.Name = "Бета";
  st.Servers.push_back(b);
  Open(st, kScreenLimits);
  EXPECT_TRUE(Shows("Альфа"));
  EXPECT_TRUE(Shows("Бета"));
  // The filter holds the server's ID, not its name.
  app_->serverFilter = "srv-b";
  Frame();
  EXPECT_FALSE(Shows("Альфа"));
  EXPECT_TRUE(Shows("Бета"));
}

TEST_F(LimitsScreens, LoadingKeepsAccountsAndTheBarShowsTheShare) {
  Open(OneServer(), kScreenLimits);
  {
    // The inner block releases the exclusive lock before Frame() runs.
    std::unique_lock lock(core_->Mu);
    core_->Limits["srv"] = SampleLimits();
    core_->Limits["srv"].Loading = true;
  }
  Frame();
  EXPECT_TRUE(Shows("Загрузка…"));
  EXPECT_TRUE(Shows("Аккаунт Codex"));
  EXPECT_TRUE(Shows("Доступен"));
  EXPECT_TRUE(Shows("pro · gpt-5"));
  EXPECT_TRUE(Shows("Окно 5 часов"));
  EXPECT_TRUE(Shows("8 % осталось"));
  EXPECT_TRUE(Shows("Уведомление: как по умолчанию (остаток ≤ 10 %)"));
  // 8 % left: the sidebar's limits button warns.
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_TRUE(sideOf(*app_).hooks.limitWarnings);
    // 8 % left is within the default threshold of 10 %, so this one window counts as a warning.
    EXPECT_EQ(sideOf(*app_).hooks.limitWarnings(), 1u);
  }
  // The fill is red.
  bool red_fill = false;
  for (const Op& op : app_->FrameOps().ops()) {
    if (op.kind == OpKind::kFillRect && op.color == app_->p.Red.U32()) red_fill = true;
  }
  EXPECT_TRUE(red_fill);
}

TEST_F(LimitsScreens, HintShowsTheBareDeviceID) {
  Open(OneServer(), kScreenLimits);
  {
    std::unique_lock lock(core_->Mu);
    core::Limits rec;
    rec.Error = std::string(core::kLimitsProxyDenied);
    // The hint carries advice and the device ID in one string; the screen has to show the ID as a
    // text of its own, without the label in front.
    rec.Hint = "Совет\nID устройства: abc123";
    core_->Limits["srv"] = rec;
  }
  Frame();
  EXPECT_TRUE(Shows("Этому компьютеру не разрешён просмотр лимитов CLIProxyAPI"));
  EXPECT_TRUE(Shows("ID устройства этого ПК"));
  EXPECT_TRUE(Shows("abc123"));
  EXPECT_TRUE(Shows("Совет"));
}

TEST_F(LimitsScreens, RuleButtonMovesThroughTheCycle) {
  Open(OneServer(), kScreenLimits);
  {
    std::unique_lock lock(core_->Mu);
    core_->Limits["srv"] = SampleLimits();
  }
  Frame();
  // The entry exists only once a frame has drawn the group; at() throws otherwise. The pointer
  // serves both clicks, so the entry must keep its address between frames.
  Clickable* btn = &Ui().limitRuleBtns.at(core::limitRuleKey("srv", "codex:codex"));
  ASSERT_TRUE(ClickTag(btn));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Уведомление: не уведомлять"); }));
  ASSERT_TRUE(ClickTag(btn));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Уведомление: только при исчерпании"); }));
  // Two clicks take the rule from empty to -1 and then to 0.
  EXPECT_EQ(SettingsNow().LimitRules.at(core::limitRuleKey("srv", "codex:codex")), 0);
}

TEST_F(LimitsScreens, ItemsStayWithin760dp) {
  Open(OneServer(), kScreenLimits);
  {
    std::unique_lock lock(core_->Mu);
    core_->Limits["srv"] = SampleLimits();
  }
  Frame();
  const Area* a = AreaOf(&Ui().limitRuleBtns.at(core::limitRuleKey("srv", "codex:codex")));
  // Finding the rule button shows that the account's card was laid out before its fills are
  // measured.
  ASSERT_NE(a, nullptr);
  // Card fills: no rectangle of the list is wider than the item.
  for (const Op& op : app_->FrameOps().ops()) {
    if (op.kind == OpKind::kFillRect && op.color == app_->p.Card.U32()) {
      EXPECT_LE(op.r.x1 - op.r.x0, 760);
    }
  }
}

TEST_F(LimitsScreens, SettingsDefaultsAndTheirButtons) {
  Open({}, kScreenSettings);
  EXPECT_TRUE(Shows("Настройки"));
  EXPECT_TRUE(Shows("Тёмная"));
  EXPECT_TRUE(Shows("100 %"));
  EXPECT_TRUE(Shows("остаток ≤ 10 %"));
  EXPECT_TRUE(Ui().autostart && Ui().notifyReq && Ui().notifyOK && Ui().notifyConn && Ui().sound &&
              Ui().notifyLimits);
  ASSERT_TRUE(ClickTag(&Ui().scaleMinus));
  // The scale is 0 until one is chosen, so any positive value means that the click was stored.
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().Scale > 0; }));
  EXPECT_NEAR(SettingsNow().Scale, 0.9, 1e-9);
  ASSERT_TRUE(ClickTag(&Ui().settingsTheme));
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().Theme == "light" && Shows("Светлая"); }));
  // The notifications card lies further down the list: the voice action
  // scrolls it to the top.
  ASSERT_TRUE(ClickTag(&Ui().settingsVoice));
  // Lays the list out at its new scroll position; ClickTag() would otherwise look for the button
  // among the areas from before the scroll.
  Frame();
  ASSERT_TRUE(ClickTag(&Ui().limitDefaultBtn));
  ASSERT_TRUE(FramesUntil([&] { return Shows("остаток ≤ 15 %"); }));
  // A switch: the sound switch stores its inverse.
  ASSERT_TRUE(ClickTag(&Ui().settingsSound));
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().MuteSounds; }));
  EXPECT_FALSE(Ui().sound);
}

TEST_F(LimitsScreens, AutostartFailureAndTheLog) {
  Open({}, kScreenSettings);
  // Fails for both on and off. The switch starts on, so the click below asks for off: the error is
  // shown, and off is still what gets stored.
  app_->OnAutostart = [](bool) -> Status { return Fail("нет доступа"); };
  {
    std::unique_lock lock(core_->Mu);
    for (int i = 0; i < 30; ++i) core_->Log.push_back("строка " + std::to_string(i));
  }
  Frame();
  EXPECT_TRUE(Shows("Журнал подключений"));
  EXPECT_TRUE(ShowsPart("строка 29"));
  EXPECT_TRUE(ShowsPart("строка 18"));
  // Only the last 12 of the 30 lines are shown, numbers 18 to 29.
  EXPECT_FALSE(ShowsPart("строка 17"));
  ASSERT_TRUE(ClickTag(&Ui().settingsAutostart));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Автозапуск: нет доступа"); }));
  ASSERT_TRUE(FramesUntil([&] { return !SettingsNow().Autostart; }));
  EXPECT_FALSE(Ui().autostart);
}

// The screen's title and its cards' titles are read as headings with their
// levels, never again as plain labels, as the list scrolls past them.
TEST_F(LimitsScreens, SettingsCardTitlesAreHeadingsUnderTheScreensTitle) {
  Open({}, kScreenSettings);
  {
    std::unique_lock lock(core_->Mu);
    core_->Log.push_back("строка");
  }
  const std::map<std::string, int> want = {
      {"Настройки", 1},   {"Модель по умолчанию", 2}, {"Окно и трей", 2},         {"Уведомления", 2},
      {"Голос и озвучивание", 2}, {"О приложении", 2}, {"Журнал подключений", 3}};
  std::map<std::string, int> headings;
  // One frame does not reach the whole list, so it is scrolled in steps of 200 px. The limit of
  // 6000 ends the loop when a heading is missing, and the comparison below then fails.
  for (int top = 0; headings.size() < want.size() && top <= 6000; top += 200) {
    app_->mainList.scroll = float(top);
    Frame();
    for (const AccessNode& n : app_->Access().tree().nodes) {
      // Keyed by name, so a heading seen at several scroll positions counts once.
      if (n.sem.role == Role::kHeading) headings[n.sem.name] = n.sem.level;
      if (n.sem.role == Role::kLabel) {
        EXPECT_FALSE(want.contains(n.sem.name)) << n.sem.name;
      }
    }
  }
  EXPECT_EQ(headings, want);
}

TEST_F(LimitsScreens, ArchiveActionOpensTheArchiveAtItsTop) {
  Open({}, kScreenSettings);
  // Any value but 0 would do; it makes the reset to the top visible.
  archiveState(*app_).archiveList.scroll = 300;
  ASSERT_TRUE(ClickTag(&Ui().settingsArchive));
  // Checked without waiting: the click's own frame already switches the screen, unlike the stored
  // settings.
  EXPECT_EQ(app_->screen, kScreenArchive);
  EXPECT_EQ(archiveState(*app_).archiveList.scroll, 0);
}

TEST_F(LimitsScreens, VoiceActionScrollsTheNotificationsCardToTheTop) {
  Open({}, kScreenSettings);
  Frame();
  ASSERT_TRUE(ClickTag(&Ui().settingsVoice));
  Frame();
  const auto& h = Ui().itemHeights;
  // One height per list item. The notifications card is the fourth, so the first three heights add
  // up to its top.
  ASSERT_EQ(h.size(), 6u);
  // At the first three items' height, unless the end of the list stops it first.
  EXPECT_GT(app_->mainList.scroll, 0);
  EXPECT_LE(app_->mainList.scroll, float(h[0] + h[1] + h[2]));
}

}  // namespace
}  // namespace nolt::ui

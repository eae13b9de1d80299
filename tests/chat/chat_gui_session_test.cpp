// Desktop control session cards and the dialogue header's status rows: the
// status, accent and blocks each state shows, and the header row of an
// allowed session with its stop button.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "chat/chat_fixture.h"
#include "support/eventually.h"
#include "core/executor/executor.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/chat/chat_gui_session.h"

namespace nolt::ui {
namespace {

// Record times here are Unix seconds. The table passes this instant as "now", so its results don't
// depend on the wall clock.
constexpr int64_t kNow = 1'700'000'000;

// The ids must agree with the card fixture below: server "s1" at host generation 1, dialogue "t1".
// By default the session was created 10 s before kNow and expires 60 s after it.
core::GUISession session(const std::string& state, int64_t expires = kNow + 60) {
  core::GUISession s;
  s.ServerID = "s1";
  s.HostGeneration = 1;
  s.Session = {.ID = "g1", .ExecutorID = "pc", .ExecutorName = "ПК", .Generation = "g", .ThreadID = "t1",
               .Revision = 1, .State = state, .CreatedAt = kNow - 10, .ExpiresAt = expires};
  return s;
}

TEST(GUISessionLook, StatusToneAndBlocksFollowTheRecord) {
  using Tone = guiSessionLook::Tone;
  // Takes the session by value and returns the changed copy, so each row below starts from a fresh
  // record.
  auto with = [](core::GUISession s, const std::function<void(core::GUISession&)>& f) {
    f(s);
    return s;
  };
  // The flag current is the second argument of guiSessionLookOf. The same pending record keeps its
  // request block either way, but with current false it turns unconfirmed and can't be decided. In
  // the expired row the deadline equals kNow, so a session counts as expired at that very second,
  // not one later.
  struct Case {
    const char* name;
    core::GUISession s;
    bool current;
    std::string status;
    Tone tone;
    bool request, unconfirmed, mayDecide;
  } cases[] = {
      {"pending", session("pending"), true, "Нужно разрешение на управление", Tone::kAmber, true, false, true},
      {"pending, server offline", session("pending"), false, "Проверяем состояние…", Tone::kAmber, true, true, false},
      {"expired while shown", session("pending", kNow), true, "Срок подтверждения истёк", Tone::kMuted, false, false,
       true},
      {"active", session("active"), true, "Управление разрешено", Tone::kGreen, false, false, true},
      {"active, unknown", with(session("active"), [](auto& s) { s.Unknown = true; }), true, "Проверяем состояние…",
       Tone::kMuted, false, true, false},
      {"approving", with(session("pending"), [](auto& s) { s.Busy = "approve"; }), true, "Отправляем разрешение…",
       Tone::kAmber, false, false, false},
      {"stopping", with(session("active"), [](auto& s) { s.Busy = "revoke"; }), true, "Останавливаем управление…",
       Tone::kGreen, false, false, false},
      {"closed, not current", with(session("closed"), [](auto& s) { s.Session.ClosedReason = "executor_disconnected"; }),
       false, "Сеанс завершён · компьютер отключён", Tone::kMuted, false, false, false},
      {"error", with(session("pending"), [](auto& s) { s.Error = "x"; }), true, "Нужно разрешение на управление",
       Tone::kAmber, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const guiSessionLook l = guiSessionLookOf(c.s, c.current, kNow);
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.tone, c.tone);
    EXPECT_EQ(l.requestBlock, c.request);
    EXPECT_EQ(l.unconfirmed, c.unconfirmed);
    EXPECT_EQ(l.mayDecide, c.mayDecide);
  }
  // The status text names the computer while the session is active. A revoke in progress replaces
  // the whole line, name included.
  EXPECT_EQ(guiStatusText(session("active"), true), "Управление компьютером «ПК» · разрешено");
  EXPECT_EQ(guiStatusText(session("active"), false), "Проверяем состояние · Управление компьютером «ПК»");
  EXPECT_EQ(guiStatusText(with(session("active"), [](auto& s) { s.Busy = "revoke"; }), true),
            "Останавливаем управление…");
}

// Turns start in seconds and items in milliseconds. Item m at 1'500'000 ms is second 1500, so a
// session created at 1200 goes before it, under "T1:m". One created at 5000 is later than
// everything in the turn and goes under "turnEnd:T1".
TEST(GUISessionTimeline, SessionsGoAtTheirCreationSecond) {
  const Json t1 = {{"id", "T1"}, {"startedAt", 1000}, {"items", Json::array({{{"id", "m"}, {"startedAtMs", 1'500'000}}})}};
  auto early = std::make_shared<core::GUISession>(session("pending"));
  early->Session.CreatedAt = 1200;
  auto late = std::make_shared<core::GUISession>(session("active"));
  late->Session.ID = "g0";
  late->Session.CreatedAt = 5000;
  const auto map = guiTimelineBefore({&t1}, {late, early});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("T1:m").at(0).card, early.get());
  EXPECT_EQ(map.at("turnEnd:T1").at(0).card, late.get());
  // With no turns to sit before, the session still gets an entry.
  EXPECT_EQ(guiTimelineBefore({}, {early}).begin()->first, "");
}

class GUISessionCardTest : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    WireExecutorCards(*app_);
    WireGUISessions(*app_);
    AddServer("s1", true);
    key_ = AddThread("s1", "t1", "Диалог");
    // The frames run on the fixture's fake clock, so the times the cards count from are taken from
    // it and not from kNow.
    now_ = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
    // AddServer and AddThread lock Mu themselves, so they have to run before this lock is taken.
    std::unique_lock lock(core_->Mu);
    // Equals the HostGeneration that session() puts in each record.
    core_->hosts["s1"]->Generation = 1;
    core::History h;
    h.Loaded = true;
    core_->Histories[key_] = h;
    {
      // The UI mutex is taken inside the core's lock, in that order, and released first.
      std::lock_guard ui(app_->mu);
      app_->selected = key_;
    }
  }
  void Store(core::GUISession s) {
    std::unique_lock lock(core_->Mu);
    // The key is read from the stored record, since s has been moved from.
    auto p = std::make_shared<core::GUISession>(std::move(s));
    core_->GUISessions[p->Key()] = p;
  }
  std::string key_;
  int64_t now_ = 0;
};

TEST_F(GUISessionCardTest, APendingRequestShowsItsScopeAndCountdown) {
  // Expiring 42 s after the fake now gives exactly "Осталось 0:42" below.
  core::GUISession s = session("pending", now_ + 42);
  s.Session.CreatedAt = now_ - 5;
  s.Session.ExecutorName = "ПК\u202E";
  // The same id as the session's ExecutorID. The state and OS below supply the "Windows · В сети"
  // line.
  s.Executor.ID = "pc";
  s.Executor.ConnectionState = "online";
  s.Executor.Info.OS = "Windows";
  Store(s);
  Frame();
  for (const char* want : {"Управление компьютером «ПК\\u{202E}»", "Нужно разрешение на управление",
                           "Исполнитель · Windows · В сети", "Только этот диалог · Только ПК «ПК\\u{202E}»",
                           "Ожидает ответа · Осталось 0:42", "Разрешить управление", "Отклонить"}) {
    EXPECT_TRUE(Shows(want)) << want;
  }
  // The match is case-sensitive and by substring; neither "Разрешить" nor "разрешение" contains
  // this word.
  EXPECT_FALSE(Shows("разрешено"));  // no header row for a pending session
}

TEST_F(GUISessionCardTest, AnAllowedSessionHasAHeaderRowWithAStopButton) {
  core::GUISession s = session("active");
  s.Session.CreatedAt = now_ - 5;
  Store(s);
  Frame();
  EXPECT_TRUE(Shows("Управление компьютером «ПК» · разрешено"));
  // The card's own status. The header row has the computer's name between these two words, so it
  // can't satisfy this check.
  EXPECT_TRUE(Shows("Управление разрешено"));
  // The header row's buttons are stored under the session key plus "/status"; at() throws if the
  // frame didn't create them.
  auto& b = app_->guiSessionBtns.at(s.Key() + "/status");
  ASSERT_TRUE(b);
  // The click reaches the core, which refuses nothing here but has no link:
  // the record ends with the gateway's text and no longer busy.
  ASSERT_TRUE(testing::ClickTag(*app_, &b->stop, [&](std::vector<PointerEvent> ev) { Frame(std::move(ev)); }));
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    // Locked anew on each try, so the core can take Mu between tries to write the result.
    std::shared_lock lock(core_->Mu);
    auto r = core_->GUISessions.at(s.Key());
    return r->Busy.empty() && !r->Error.empty();
  }));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->GUISessions.at(s.Key())->Error, core::kExecNoLink);
}

}  // namespace
}  // namespace nolt::ui

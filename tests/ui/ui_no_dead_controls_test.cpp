// Every button the shell and its screens draw does something: each is
// clicked in a fresh interface and the frame, the interface's state or a
// call it makes must change. A control whose subsystem is missing is not
// drawn at all, so it never shows up here as a button that does nothing.
// Each also tells assistive technology its name, icon-only ones included,
// and the screens' custom controls their roles and states.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_router.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_limits_state.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/screens/ui_servers_model.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_edit_kit.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

constexpr Size kWindow{1120, 740};
const Point kAway{-100, -100};

PointerEvent Move(Point at) {
  PointerEvent e;
  e.kind = PointerEvent::kMove;
  e.pos = at;
  e.buttons = 0;
  return e;
}

// One interface over a detached core: an online server with a dialogue and
// its loaded history, an archived dialogue and a pending approval.
class Shell {
 public:
  // screen "" is the chat screen with no dialogue open; "chats" opens one.
  explicit Shell(const std::string& screen) {
    core::State st;
    core::Server s;
    s.ID = "s1";
    s.Name = "Стенд";
    st.Servers.push_back(s);
    core_ = core::Core::NewDetached(std::move(st), nullptr, &clock_);
    SetClipboard(&clipboard_);
    {
      std::unique_lock lock(core_->Mu);
      auto host = std::make_shared<core::Host>();
      host->Status = core::HostOnline;
      core_->hosts["s1"] = host;
    }
    testing::StoreThread(*core_, "s1", "t1", {{"cwd", "/srv/app"}, {"name", "Сборка релиза"}, {"updatedAt", 20}});
    testing::StoreThread(*core_, "s1", "t2", {{"cwd", "/srv/app"}, {"name", "Тесты туннеля"}, {"updatedAt", 10}});
    testing::StoreThread(*core_, "s1", "t9", {{"cwd", "/srv/app"}, {"name", "Старый чат"}, {"updatedAt", 5}}, true);
    key_ = core::ThreadKey("s1", "t1");
    {
      std::unique_lock lock(core_->Mu);
      core::History& h = core_->Histories[key_];
      h.Loaded = true;
      h.Turns = {Json{{"id", "turn1"},
                      {"status", "completed"},
                      {"items", Json::array({Json{{"id", "u1"},
                                                  {"type", "userMessage"},
                                                  {"content", Json::array({Json{{"type", "text"}, {"text", "Собери"}}})}},
                                             Json{{"id", "a1"}, {"type", "agentMessage"}, {"text", "Готово: **сборка** прошла."}}})}}};
      core::Request r;
      r.ServerID = "s1";
      r.ID = RawJson::Of(Json(7));
      r.Method = std::string(core::kMethodCommandApproval);
      r.Params = Json{{"threadId", "t1"}, {"itemId", "i1"}, {"command", "make test"}};
      r.MakeCallbackKey();
      core_->Requests[r.Key()] = r;
    }
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.clock = &clock_, .pixelsPerDp = 1});
    // Links open nowhere: the task is counted, not run.
    appLinks(*app_).go = [this](std::function<void()>) { ++calls_; };
    WireScreenCore(*app_);
    WireSidebar(*app_);
    WireMarkdown(*app_);
    WireChatList(*app_);
    WireConversation(*app_);
    WireLimits(*app_);
    WireReminders(*app_);
    WireArchive(*app_);
    // Calls that leave the interface count as effects.
    ScreenHooks& h = app_->screenHooks;
    spy(h.Refresh);
    spy(h.SetLocalAccess);
    spy(h.Answer);
    spy(h.AnswerQuestion);
    spy(h.AllowDialogue);
    core_->SetDraftText(key_, "Проверь сборку");
    app_->screen = screen.empty() ? std::string(kScreenChats) : screen;
    if (screen == kScreenChats) app_->selected = key_;
    for (int i = 0; i < 3; ++i) Frame({});
  }
  ~Shell() {
    waitSidebarTasks(*app_);
    core_->waitSaves();
    app_.reset();
    core_.reset();
    SetClipboard(nullptr);
  }

  App& app() { return *app_; }
  void Frame(std::vector<PointerEvent> pointer) {
    app_->RunPending();
    app_->RunFrame(kWindow, 1, std::move(pointer), {});
  }
  // The buttons of the last frame (hand-cursor areas that take input), in
  // order: those of the sidebar or those of the main area.
  std::vector<Area> Buttons(bool sidebar) {
    const float edge = float(app_->sidebarW);
    std::vector<Area> out;
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.cursor != Cursor::kHand || (a.flags & kAreaDisabled)) continue;
      if ((a.rect.x1 <= edge) == sidebar) out.push_back(a);
    }
    return out;
  }
  // Everything observable: the frame as drawn, the interface's state and the
  // calls made.
  struct Seen {
    std::string frame, state;
    std::set<const void*> tags;  // of the areas taking input
    bool mainText = false;       // the main area draws some text
    std::string pane;            // the screen, and whether the new-chat pane is open
    bool operator==(const Seen&) const = default;
  };
  Seen Snapshot() {
    Seen seen;
    std::ostringstream out;
    const Ops& ops = app_->FrameOps();
    for (const Op& op : ops.ops()) {
      if (op.kind == OpKind::kMacro) continue;
      out << int(op.kind) << ' ' << op.color << ' ' << op.r.x0 << ',' << op.r.y0 << ',' << op.r.x1 << ',' << op.r.y1
          << ' ' << op.f0 << ' ' << op.ptr;
      if (op.kind == OpKind::kText) out << ' ' << ops.TextAt(op);
      out << '\n';
    }
    seen.frame = out.str();
    for (const Area& a : app_->FrameInput().areas()) {
      if (!(a.flags & kAreaDisabled)) seen.tags.insert(a.tag);
    }
    std::vector<PlacedText> texts;
    (void)ops.Replay(nullptr, Rect::Of({0, 0}, kWindow), &texts);
    const float main_x = app_->sidebarCollapsed ? 0 : float(app_->sidebarW) + 8;
    // Below the title bar (whose title starts past the sidebar's edge).
    for (const PlacedText& t : texts) {
      seen.mainText |= t.at.x >= main_x && t.at.y >= 48 && !t.text.empty();
    }
    seen.pane = app_->screen + (app_->newTaskOpen ? "+new" : "");
    std::ostringstream st;
    st << app_->screen << '|' << app_->selected << '|' << app_->newTaskOpen << app_->filterOpen << app_->modelOpen
       << '|' << app_->projMenuKey << '|' << app_->threadMenuKey << '|' << app_->collapsed.size() << '|'
       << app_->sidebarCollapsed << '|' << app_->th.focusTag << '|' << calls_ << '|' << clipboard_.writes;
    std::shared_lock lock(core_->Mu);
    st << '|' << core_->state.Settings.Theme << core_->state.Pinned.size() << core_->Requests.size() << '|'
       << core_->Log.size() << '|' << core_->Archived.size();
    for (const auto& [id, l] : core_->Limits) st << '|' << l.Loading << l.Error << l.Refreshing;
    for (const auto& [id, h] : core_->hosts) st << '|' << h->Status << h->Error;
    seen.state = st.str();
    return seen;
  }
  // The refresh buttons of the limits and archive screens only ask the
  // server, which a detached core cannot reach; the limits refresh is
  // clicked against the test peer in ui_screens_peer_test.
  bool AsksTheServerOnly(const void* tag) {
    return tag == &limitsUi(*app_).limitsRefresh || tag == &archiveState(*app_).archiveRefresh;
  }
  // The texts drawn inside r.
  std::string TextsIn(const Rect& r) {
    std::vector<PlacedText> texts;
    (void)app_->FrameOps().Replay(nullptr, Rect::Of({0, 0}, kWindow), &texts);
    std::string out;
    for (const PlacedText& t : texts) {
      if (t.at.x >= r.x0 - 1 && t.at.x < r.x1 && t.at.y >= r.y0 - 1 && t.at.y < r.y1) out += "«" + t.text + "» ";
    }
    return out;
  }

 private:
  template <class F>
  void spy(F& f) {
    if (!f) return;
    f = [this, inner = f](auto&&... args) {
      ++calls_;
      return inner(std::forward<decltype(args)>(args)...);
    };
  }

  FakeClock clock_;
  MemoryClipboard clipboard_;  // a write to it is an effect
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string key_;
  std::atomic<int> calls_{0};
};

std::string Describe(const Area& a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "at %.0f,%.0f–%.0f,%.0f", a.rect.x0, a.rect.y0, a.rect.x1, a.rect.y1);
  return buf;
}

// Clicks a and waits for an effect; the pointer passes over it and leaves
// first, so hovering alone is none. Not an effect: a main area left blank (a
// pane or screen that draws nothing), or the button vanishing with nothing
// new in its place and no state changed.
bool Clicked(Shell& shell, const Area& a) {
  const Point at{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
  shell.Frame({Move(at)});
  shell.Frame({Move(kAway)});
  shell.Frame({});
  const Shell::Seen before = shell.Snapshot();
  shell.Frame({testing::Press(at), testing::Release(at)});
  shell.Frame({Move(kAway)});
  auto effect = [&] {
    const Shell::Seen now = shell.Snapshot();
    if (now == before) return false;
    if (!now.mainText && (before.mainText || now.pane != before.pane)) return false;
    const bool vanished = !now.tags.contains(a.tag) &&
                          std::includes(before.tags.begin(), before.tags.end(), now.tags.begin(), now.tags.end());
    return !vanished || now.state != before.state;
  };
  return testing::FramesUntil(effect, [&](std::vector<PointerEvent> p) { shell.Frame(std::move(p)); },
                              std::chrono::milliseconds(1500));
}

// The sidebar's buttons from an open dialogue (each of its screen buttons
// leads elsewhere); each screen's own buttons in its main area.
class NoDeadControls : public ::testing::TestWithParam<const char*> {};

TEST_P(NoDeadControls, EveryButtonHasAnEffect) {
  const std::string param = GetParam();
  const bool sidebar = param == "sidebar";
  const std::string screen = sidebar ? std::string(kScreenChats) : param;
  size_t count = 0;
  {
    Shell first(screen);
    count = first.Buttons(sidebar).size();
  }
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    Shell shell(screen);
    const std::vector<Area> buttons = shell.Buttons(sidebar);
    ASSERT_EQ(buttons.size(), count) << "the screen is drawn the same each time";
    const Area a = buttons[i];
    if (shell.AsksTheServerOnly(a.tag)) continue;
    if (Clicked(shell, a)) continue;
    // An option already chosen (a tab, a filter, a scale) acts once another
    // one of its row is chosen first.
    bool after_other = false;
    for (size_t j = 0; j < count && !after_other; ++j) {
      if (j == i) continue;
      Shell other(screen);
      const std::vector<Area> again = other.Buttons(sidebar);
      if (again.size() != count) continue;
      (void)Clicked(other, again[j]);
      // The same button: at the same place, else (the layout changed with
      // the choice, as a scale does) at the same position in the order.
      const std::vector<Area> now = other.Buttons(sidebar);
      const Area* same = now.size() == count ? &now[i] : nullptr;
      for (const Area& b : now) {
        if (b.rect.x0 == a.rect.x0 && b.rect.y0 == a.rect.y0 && b.rect.x1 == a.rect.x1 && b.rect.y1 == a.rect.y1) {
          same = &b;
        }
      }
      if (same != nullptr) after_other = Clicked(other, *same);
    }
    EXPECT_TRUE(after_other) << "on " << param << " the button " << shell.TextsIn(a.rect) << Describe(a)
                             << " does nothing";
  }
}

// Every node that takes a click carries a name in the tree the window exports.
TEST_P(NoDeadControls, EveryButtonHasAName) {
  const std::string param = GetParam();
  Shell shell(param == "sidebar" ? std::string(kScreenChats) : param);
  size_t actionable = 0;
  for (const AccessNode& n : shell.app().Access().tree().nodes) {
    if (!n.actionable) continue;
    ++actionable;
    EXPECT_FALSE(n.sem.name.empty()) << "on " << param << " the control at " << n.rect.x0 << ',' << n.rect.y0 << "–"
                                     << n.rect.x1 << ',' << n.rect.y1 << " has no name";
  }
  EXPECT_GT(actionable, 0u);
}

INSTANTIATE_TEST_SUITE_P(Screens, NoDeadControls,
                         ::testing::Values("sidebar", kScreenChats.data(), kScreenRespond.data(), kScreenServers.data(),
                                           kScreenLimits.data(), kScreenSettings.data(), kScreenReminders.data(),
                                           kScreenArchive.data()),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// The screens' own controls as assistive technology reads them: role, name
// and states, one screen per group.
TEST(ScreenAccess, RolesNamesAndStates) {
  struct Want {
    const char* what;
    const void* tag;
    Role role;
    const char* name;  // unchecked when null: a control named by its drawn text or its data
    uint16_t states;
  };
  const uint16_t mask = kStateChecked | kStateSelected | kStateExpanded | kStateCollapsed;
  auto check = [&](Shell& shell, std::initializer_list<Want> wants) {
    for (const Want& w : wants) {
      SCOPED_TRACE(w.what);
      const AccessNode* n = shell.app().Access().tree().Find(w.tag);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->sem.role, w.role);
      if (w.name != nullptr) {
        EXPECT_EQ(n->sem.name, w.name);
      }
      EXPECT_FALSE(n->sem.name.empty());
      EXPECT_EQ(n->sem.states & mask, w.states);
    }
  };
  {
    Shell shell{std::string(kScreenSettings)};
    LimitsUi& st = limitsUi(shell.app());
    const bool on = st.notifyReq;
    check(shell, {{"requests", &st.settingsNotifyReq, Role::kSwitch, "Нужен ответ", uint16_t(on ? kStateChecked : 0)},
                  {"smaller", &st.scaleMinus, Role::kButton, "Уменьшить масштаб", 0},
                  {"larger", &st.scalePlus, Role::kButton, "Увеличить масштаб", 0},
                  {"archive", &st.settingsArchive, Role::kButton, "Архив", 0}});
    // A click flips the switch and its checked state.
    shell.app().Access().RequestAction(shell.app().Access().IdOf(&st.settingsNotifyReq));
    ASSERT_TRUE(testing::FramesUntil([&] { return st.notifyReq != on; },
                                     [&](std::vector<PointerEvent> p) { shell.Frame(std::move(p)); },
                                     std::chrono::seconds(5)));
    shell.Frame({});
    check(shell, {{"requests flipped", &st.settingsNotifyReq, Role::kSwitch, "Нужен ответ",
                   uint16_t(on ? 0 : kStateChecked)}});
  }
  {
    Shell shell{std::string(kScreenServers)};
    serverButtons& b = *shell.app().srvBtns.at("s1");
    check(shell, {{"local access", &b.localAccessBox, Role::kCheckBox, kLocalAccessLabel.data(),
                   uint16_t(b.localAccess ? kStateChecked : 0)},
                  {"rename", &b.rename, Role::kButton, "Переименовать сервер", 0}});
  }
  {
    Shell shell{std::string(kScreenLimits)};
    check(shell, {{"refresh", &limitsUi(shell.app()).limitsRefresh, Role::kButton, "Обновить лимиты", 0}});
  }
  {
    Shell shell{std::string(kScreenChats)};
    SidebarState& side = sideOf(shell.app());
    check(shell, {{"sidebar tab", &side.sidebarToggle, Role::kButton, "Свернуть диалоги", kStateExpanded},
                  {"pin", &side.pinBtn, Role::kButton, "Закрепить диалог", 0},
                  {"open dialogue, its menu closed", &side.threadBtns.at(core::ThreadKey("s1", "t1")),
                   Role::kListItem, nullptr, uint16_t(kStateSelected | kStateCollapsed)}});
  }
}

}  // namespace
}  // namespace nolt::ui

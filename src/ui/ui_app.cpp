#include "ui/ui_app.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "base/task.h"
#include "imgui.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_document_panel.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/ui_edit_kit.h"
#include "ui/ui_patterns.h"
#include "ui/ui_window.h"
#include "ui/claude/claude_chat.h"

namespace nolt::ui {

Size InitialWindowSize(const core::Settings& s) {
  if (s.WindowWidth >= kMinSavedWindowSize.w && s.WindowHeight >= kMinSavedWindowSize.h) {
    return Size{int(s.WindowWidth), int(s.WindowHeight)};
  }
  return kDefaultWindowSize;
}

Size WindowSizeDp(Size px, float px_per_dp) {
  if (px_per_dp <= 0) px_per_dp = 1;
  return Size{int(float(px.w) / px_per_dp), int(float(px.h) / px_per_dp)};
}

float DesktopPixelsPerDp() {
  if (const char* v = std::getenv("GDK_SCALE")) {
    const int n = std::atoi(v);
    if (n >= 1 && n <= 4) return float(n);
  }
  return 1;
}

App::App(core::Core& c, const Assets& assets, AppOptions options)
    : core(c),
      clock_(options.clock != nullptr ? *options.clock : RealClock()),
      link_(std::move(options.link)),
      px_per_dp_(options.pixelsPerDp > 0 ? options.pixelsPerDp : DesktopPixelsPerDp()),
      fonts_(assets, EmbeddedBuiltinFonts()) {}

std::unique_ptr<App> App::New(core::Core& core, const Assets& assets, AppOptions options) {
  (void)Patterns();  // compiled once, before anything uses them
  std::unique_ptr<App> a(new App(core, assets, std::move(options)));
  // The toolkit theme: the fonts on an ImGui context of our own.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  a->imgui_ = ImGui::CreateContext(a->fonts_.atlas());
  ImGui::SetCurrentContext(a->imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would redraw forever
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGuiStyle& style = ImGui::GetStyle();
  style.DisabledAlpha = 1;  // a blocked layer draws normally
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.ItemSpacing = ImVec2(0, 0);
  if (previous != nullptr) ImGui::SetCurrentContext(previous);
  a->th.fonts = &a->fonts_;
  a->logoLight = decodeLogo(assets.LogoLight);
  a->logoDark = decodeLogo(assets.LogoDark);
  {
    std::shared_lock lock(core.Mu);
    const core::Settings& s = core.state.Settings;
    a->applyPaletteLocked(s.Theme);
    a->sidebarCollapsed = s.SidebarCollapsed;
    a->collapsed = std::set<std::string>(s.CollapsedGroups.begin(), s.CollapsedGroups.end());
    a->sidebarW = std::max<int>(int(s.SidebarWidth), kMinSidebarWidth);
  }
  // Editors: the shared composer submits on Enter.
  a->composer.Submit = true;
  installEditKit(*a);  // context menus, copy-on-select and the chat popovers' rules
  // The first atlas bakes while the window system starts.
  a->prepareFonts(Metric{a->px_per_dp_, a->px_per_dp_}, true);
  // The switches and chains saved by an earlier run, before the first frame.
  restoreRuntimeHandoffs(*a);
  return a;
}

App::~App() {
  // The background tasks end while every field they may touch is alive; so
  // do the chat pane's own tasks, which may start more of ours.
  // The chat pane's tasks end before the pointer clears: they look the pane
  // up through it, and a lookup that found none would make a new one.
  WaitTasks();
  if (chat) chat->tasks.Shutdown();
  WaitTasks();
  chat.reset();
  withdrawQuestion(*this);
  if (imgui_ != nullptr) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(imgui_);
    if (previous != imgui_) ImGui::SetCurrentContext(previous);
  }
}

void App::applyPaletteLocked(const std::string& theme) {
  p = PaletteFor(theme);
  th.p = p;
}

void App::prepareFonts(Metric m, bool background) {
  font_metric_ = m;
  // The kit's fixed sizes: 14 sp body, 13 sp buttons and fields, 12 sp
  // secondary text; 17 sp headers; icons at 16, 18 and 24 dp. Then what a
  // conversation adds: its times at 11 sp, emphasis and strong text, code and
  // the headings of answers. Baked here, off the window thread, opening the
  // first dialogue bakes nothing in its frame; the first screen's badges
  // (bold 11 sp, medium 10 sp), the counts of its groups (medium 11 sp) and
  // small icons (12, 13 and 14 dp) neither.
  const std::initializer_list<std::pair<Face, int>> sizes = {
      {Face::kRegular, m.Sp(14)},  {Face::kRegular, m.Sp(13)},  {Face::kRegular, m.Sp(12)},
      {Face::kRegular, m.Sp(17)},  {Face::kMedium, m.Sp(13)},   {Face::kMono, m.Sp(12)},
      {Face::kIcons, m.Dp(16)},    {Face::kIcons, m.Dp(18)},    {Face::kIcons, m.Dp(24)},
      {Face::kRegular, m.Sp(11)},  {Face::kMedium, m.Sp(14)},   {Face::kMedium, m.Sp(12)},
      {Face::kBold, m.Sp(14)},     {Face::kMono, m.Sp(13)},     {Face::kMono, m.Sp(14)},
      {Face::kSemiBold, m.Sp(20)}, {Face::kSemiBold, m.Sp(18)}, {Face::kSemiBold, m.Sp(16)},
      {Face::kSemiBold, m.Sp(15)}, {Face::kSemiBold, m.Sp(14)}, {Face::kBold, m.Sp(11)},
      {Face::kIcons, m.Dp(12)},    {Face::kIcons, m.Dp(14)},    {Face::kMedium, m.Sp(10)},
      {Face::kMedium, m.Sp(11)},   {Face::kIcons, m.Dp(13)}};
  if (background) {
    fonts_.ResetInBackground(sizes);
  } else {
    fonts_.Reset(sizes);
  }
}

// [SECTION] Any thread

void App::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(tasks_->mu);
    ++tasks_->running;
  }
  nolt::Go([tasks = tasks_, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(tasks->mu);
    if (--tasks->running == 0) tasks->idle.notify_all();
  });
}

void App::WaitTasks() {
  std::unique_lock lock(tasks_->mu);
  tasks_->idle.wait(lock, [&] { return tasks_->running == 0; });
}

void App::post(std::function<void()> task) {
  {
    std::lock_guard lock(mail_mu_);
    mail_.push_back(std::move(task));
  }
  mail_cv_.notify_all();
  wake();
}

void App::RunPending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mail_mu_);
    tasks.swap(mail_);
  }
  for (auto& t : tasks) t();
}

void App::Invalidate() {
  {
    std::lock_guard lock(mu);
    if (!window_open_) return;
  }
  // A wake-up is on its way, or the loop waits for the quiet frame; a change
  // drawn at once (Core::PromptRev) wakes it for its due time.
  const uint64_t prompt = core.PromptRev.load(std::memory_order_acquire);
  const bool prompt_owed = prompt_woken_.exchange(prompt) != prompt;
  if (model_changed_.exchange(true) && !prompt_owed) return;
  wake();
}

bool App::HasWindow() {
  std::lock_guard lock(mu);
  return window_open_;
}

void App::Show() {
  {
    std::lock_guard lock(mu);
    if (window_open_) {
      // Raise the open window and redraw it.
      redraw_ = true;
    } else {
      window_open_ = true;
    }
  }
  post([this] { openWindow(); });
}

void App::ShowRequests() {
  post([this] {
    std::lock_guard lock(mu);
    screen = Screen(kScreenRespond);
  });
  Show();
}

void App::ShowThread(const std::string& key) {
  bool known;
  {
    std::shared_lock lock(core.Mu);
    known = core.Threads.contains(key) || (core::IsClaudeKey(key) && core.ClaudeSessionLocked(key));
  }
  if (!known) return;
  post([this, key] { openThread(key); });
  Show();
}

void App::ShowNewChat() {
  post([this] { showNewChatNow(); });
  Show();
}


void App::showNewChatNow() {
  std::string first;
  {
    std::shared_lock lock(core.Mu);
    if (!core.state.Servers.empty()) first = core.state.Servers.front().ID;
  }
  std::lock_guard lock(mu);
  newTaskOpen = true;
  focusNext = &composer;
  th.focusNext = &composer;
  newTaskErr.clear();
  modelOpen = false;
  screen = Screen(kScreenChats);
  if (newTaskSrv.empty()) newTaskSrv = !serverFilter.empty() ? serverFilter : first;
}

void App::SwitchTheme(const std::string& theme) {
  Go([this, theme] { switchThemeNow(theme); });
}

void App::switchThemeNow(const std::string& theme) {
  core.UpdateSettings([&](core::Settings& s) { s.Theme = theme; });
  {
    std::lock_guard lock(mu);
    applyPaletteLocked(theme);
    if (hooks.resetMarkdown) hooks.resetMarkdown();
  }
  Invalidate();
}

void App::CloseWindow() {
  post([this] { closeWindow(); });
}

void App::Quit() {
  {
    std::lock_guard lock(mail_mu_);
    quit_ = true;
  }
  mail_cv_.notify_all();
  wake();
}

// [SECTION] Selection

void App::openThread(const std::string& key) {
  std::lock_guard lock(mu);
  openThreadLocked(key);
}

void App::EditAsFrame(const std::function<void()>& fn) {
  {
    std::unique_lock core_lock(core.Mu);
    std::lock_guard lock(mu);
    draftFrame = true;
    fn();
    draftFrame = false;
  }
  if (hooks.drainDraftMutations) Go(hooks.drainDraftMutations);
}

void App::openThreadLocked(const std::string& key) {
  if (!core::IsClaudeKey(key)) {
    ++claude.selection;
    if (hooks.selectComposerLocked) hooks.selectComposerLocked(key);
    selected = key;
    if (ownMessage.cancel) ownMessage.cancel();
    ownMessage = OwnMessageState{};
    screen = Screen(kScreenChats);
    newTaskOpen = false;
    modelOpen = false;
    focusNext = &composer;
    th.focusNext = &composer;
    sendErr.clear();
    if (auto it = approvals.find(key); it != approvals.end() && it->second == 4) approvals.erase(it);
    chatList.followEnd = true;
    chatList.scroll = 0;
    if (link_.View) {
      auto view = link_.View;
      Go([view, key] { view(key); });
    }
  } else {
    openClaudeLocked(*this, key);
  }
  resolveRuntimeHandoffLocked(*this, key);
}

const core::Thread* App::selectedThread() const {
  auto visible = [&](const core::Thread& t) {
    std::string cwd = std::string(t.Data.Text("cwd"));
    if (cwd.empty()) cwd = "/";
    const std::string project = core::ProjectKey(t.ServerID, cwd);
    const auto& hidden = core.state.Hidden;
    return std::find(hidden.begin(), hidden.end(), project) == hidden.end();
  };
  if (auto it = core.Threads.find(selected); it != core.Threads.end() && visible(it->second)) return &it->second;
  if (auto it = core.Archived.find(selected); it != core.Archived.end() && visible(it->second)) return &it->second;
  return nullptr;
}

std::string App::windowTitle() {
  std::string s, sel;
  {
    std::lock_guard lock(mu);  // the screen and the selected dialogue are App's
    s = screen;
    sel = selected;
  }
  if (s == kScreenChats) {
    if (auto it = core.Threads.find(sel); !sel.empty() && it != core.Threads.end()) {
      return "Nolt — " + it->second.Title();
    }
    // A Claude dialogue stands in the sidebar's navigation, not in Threads.
    if (core::IsClaudeKey(sel)) {
      for (const core::Thread* t : core.ClaudeNavigationLocked("")) {
        if (t->Key() == sel) return "Nolt — " + t->Title();
      }
    }
    return "Nolt";
  }
  if (s == kScreenRespond) {
    const size_t n = respondCount(*this);
    return n == 0 ? "Nolt — Нужен ответ" : "Nolt — Нужен ответ (" + std::to_string(n) + ")";
  }
  if (s == kScreenServers) return "Nolt — Серверы";
  if (s == kScreenLimits) return "Nolt — Лимиты";
  if (s == kScreenSettings) return "Nolt — Настройки";
  if (s == kScreenArchive) return "Nolt — Архив";
  if (s == kScreenExecutors) return "Nolt — Исполнители";
  if (s == kScreenReminders) return "Nolt — Напоминания";
  return "Nolt";
}

void RunInterface(core::Core& core, const Assets& assets, AppOptions options, const std::function<void(App&)>& wire) {
  auto app = App::New(core, assets, std::move(options));
  if (wire) wire(*app);
  app->Show();
  app->Run();
}

}  // namespace nolt::ui

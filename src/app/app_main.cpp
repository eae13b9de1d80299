// The nolt executable: parses the command line and runs the start-up steps.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_flags.h"
#include "app/app_periodic.h"
#include "app/app_start_error.h"
#include "app/app_update.h"
#include "app/app_wire.h"
#include "app_version.h"
#include "base/task.h"
#include "core/core.h"
#include "core/link/link_connection.h"
#include "core/core_files.h"
#include "core/core_log.h"
#include "core/core_state.h"
#include "core/live/live_threads.h"
#include "core/tray/tray_model.h"
#include "platform/autostart.h"
#include "platform/command_line.h"
#include "platform/notifications.h"
#include "platform/single_instance.h"
#include "platform/single_startup.h"
#include "platform/tray.h"
#include "preview/preview_engine.h"
#include "ui/content/content_document_panel.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

namespace nolt::app {
namespace {

// How long quitting waits for the notification-area loop to remove its icon.
constexpr auto kTrayExitWait = std::chrono::seconds(2);
// However long the shutdown would take (a frame laying out, a writer queued
// behind it on the core's lock, a draft exchange on a dead link), the
// process ends this long after the quit began.
constexpr auto kQuitDeadline = std::chrono::seconds(20);

// Ends the process now; the log and the standard streams are flushed first.
[[noreturn]] void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  core::CloseLogFile();
  std::_Exit(code);
}

// Reports a refused start (in a message box too when window is true) and
// ends with 1.
[[noreturn]] void fatal(const std::string& message, bool window = true) {
  platform::AttachParentConsole();
  ReportStartError(message, window);
  exitNow(1);
}

// What the pipe's handlers, the change callback and the quit function share
// with the start-up steps. Lives until the process ends.
struct Holders {
  single::StartupReplies replies;  // the start-up lock and the pipe's answers
  std::unique_ptr<single::Instance> instance;
  std::unique_ptr<core::Core> core;
  std::unique_ptr<ui::App> app;
  std::unique_ptr<tray::Tray> tray;
  // Read without a lock by the change callback.
  std::atomic<ui::App*> appReady{nullptr};
  std::atomic<tray::Tray*> trayReady{nullptr};

  std::atomic<bool> quitting{false};
  std::mutex trayMu;
  std::condition_variable trayDone;
  bool trayRunning = false;  // guarded by trayMu
};

// The change callback given to Open: redraw and refresh the tray menu.
void onChange(Holders& h) {
  if (ui::App* app = h.appReady.load()) app->Invalidate();
  if (tray::Tray* tray = h.trayReady.load()) tray->Update();
}

// The quit function: runs once, later calls return at once; ends the process.
void quit(Holders& h) {
  if (h.quitting.exchange(true)) return;
  core::LogLine("выход по команде пользователя");
  std::thread([] {
    SetThreadName("quit-deadline");
    std::this_thread::sleep_for(kQuitDeadline);
    core::LogLine("выход: завершение не уложилось в 20 с");
    exitNow(0);
  }).detach();
  preview::Shutdown();  // the preview browsers, waiting at most 2 s
  h.core->Shutdown();
  if (tray::Tray* tray = h.trayReady.load()) {
    tray->Quit();
    std::unique_lock lock(h.trayMu);
    h.trayDone.wait_for(lock, kTrayExitWait, [&] { return !h.trayRunning; });
  }
  if (h.instance) h.instance->Release();
  if (ui::App* app = h.appReady.load()) ui::withdrawQuestion(*app);
  exitNow(0);
}

// The start-at-login switch of the tray menu.
void setAutostart(core::Core& core, bool on) {
  if (auto st = autostart::Set(on); !st) core::LogLine("autostart: " + st.error().Message());
  core.UpdateSettings([on](core::Settings& s) { s.Autostart = on; });
}

// Writes the start-at-login entry when the setting is on and the entry is
// missing. Read without Mu: nothing else runs on the settings yet.
void repairAutostart(const core::Core& core) {
  if (!core.state.Settings.Autostart || autostart::Enabled()) return;
  if (auto st = autostart::Set(true); !st) core::LogLine("autostart: " + st.error().Message());
}

// The dialogue on screen starts its loads, in a core that has a live model.
template <class C>
void viewDialogue(C& core, const std::string& key) {
  if constexpr (requires { core.View(key); }) core.View(key);
}

ui::AppOptions interfaceOptions(core::Core& core) {
  ui::AppOptions options;
  options.link.SetWindowVisible = [&core](bool visible) { core.SetWindowVisible(visible); };
  options.link.WakeAll = [&core] { core.WakeAll(); };
  options.link.View = [&core](const std::string& key) { viewDialogue(core, key); };
  return options;
}

std::unique_ptr<tray::Tray> makeTray(Holders& h) {
  core::Core& core = *h.core;
  ui::App& app = *h.app;
  tray::Callbacks cb;
  cb.Open = [&app] { app.Show(); };
  cb.OpenRequests = [&app] { app.ShowRequests(); };
  cb.OpenThread = [&app](const std::string& key) { app.ShowThread(key); };
  cb.NewChat = [&app] { app.ShowNewChat(); };
  cb.Quit = [&h, &app] {
    if (!ui::askBeforeQuit(app, [&h] { quit(h); })) quit(h);
  };
  cb.SetAutostart = [&core](bool on) { setAutostart(core, on); };
  auto activity = std::make_shared<core::TrayActivityMap>();
  auto snapshot = [&core, activity] {
    std::shared_lock lock(core.Mu);
    return core::TraySnapshot(core::TrayModelLocked(core), *activity);
  };
  return std::make_unique<tray::Tray>(std::move(snapshot), std::move(cb), tray::IdleIcon(), tray::AlertIcon());
}

// The notification-area loop on its own task; quitting waits for it.
void runTray(Holders& h) {
  {
    std::lock_guard lock(h.trayMu);
    h.trayRunning = true;
  }
  std::thread([&h] {
    SetThreadName("tray");
    if (auto st = h.trayReady.load()->Run([] {}); !st) core::LogLine("tray: " + st.error().Message());
    std::lock_guard lock(h.trayMu);
    h.trayRunning = false;
    h.trayDone.notify_all();
  }).detach();
}

// The toolkit's main loop. It returns early only when no window system can
// be used; the process then lives on in the tray until the quit function.
[[noreturn]] void runMainLoop(ui::App& app) {
  app.Run();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace
}  // namespace nolt::app

int main(int argc, char** argv) {
  using namespace nolt;
  using namespace nolt::app;

  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  std::vector<const char*> arg_texts;
  for (const std::string& a : args) arg_texts.push_back(a.c_str());
  const Flags flags = ParseFlagsOrExit(static_cast<int>(arg_texts.size()), arg_texts.data());
  if (flags.version) {
    platform::AttachParentConsole();
    std::printf("%s\n", VersionLine(kAppVersion).c_str());
    return 0;
  }
  core::SetClientVersion(kAppVersion);

  // The update helper runs without a user at the screen: no message box.
  auto dir = core::DataDir();
  if (!dir) fatal("каталог данных: " + dir.error().Message(), !flags.prepareUpdate);
  if (flags.prepareUpdate) {
    auto out = PrepareUpdate(*dir);
    if (!out) fatal(out.error().Message(), false);
    platform::AttachParentConsole();
    std::printf("%s\n", out->c_str());
    return 0;
  }
  if (auto st = core::MakeFolders(*dir); !st) fatal("каталог данных: " + st.error().Message());
  core::setupLog(*dir, kAppVersion);

  auto& h = *new Holders;  // shared with tasks until the process ends
  auto instance = single::AcquireWithReply(*dir, h.replies.CommandFunction(), h.replies.ReplyFunction());
  if (!instance) fatal("единственный экземпляр: " + instance.error().Message());
  if (*instance == nullptr) exitNow(0);  // the running instance was told "show"
  h.instance = std::move(*instance);

  // The state is read and the interface made on a thread of their own while
  // this one, the UI thread, starts the window system and makes the window,
  // shown in the theme's background once the settings are read ahead; a
  // file unreadable up to them shows no window before its refusal. The core
  // starts, and with it the connections, as soon as it is open, before the
  // interface is made: the core owns the connections, its change callback
  // finds no interface until it is wired, and the first frame reads
  // whatever they merged by then.
  std::optional<Result<std::unique_ptr<core::Core>>> opened;
  std::thread reader([&h, &opened, &dir] {
    SetThreadName("state-open");
    opened.emplace(core::Core::Open([&h] { onChange(h); }, std::make_shared<notify::Notifier>("Nolt"),
                                    core::OpenOptions{.data_dir = *dir}));
    if (!*opened) return;
    core::Core& core = ***opened;
    repairAutostart(core);
    core.Start();
    h.app = ui::App::New(core, ui::EmbeddedAssets(), interfaceOptions(core));
  });
  std::unique_ptr<ui::FirstWindow> first_window;
  if (!flags.minimized) first_window = ui::FirstWindow::Open();
  reader.join();
  if (!*opened) {
    first_window.reset();
    fatal(opened->error().Message());
  }
  h.core = std::move(**opened);
  core::Core& core = *h.core;

  h.replies.BeginWiring();
  ui::App& app = *h.app;
  app.UseFirstWindow(std::move(first_window));
  WireInterface(app);
  h.appReady = &app;
  app.OnAutostart = [](bool on) { return autostart::Set(on); };
  // The user's quit asks first while a document has unsaved edits; the
  // updater's quit-for-update does not wait for an answer.
  app.OnQuit = [&h, &app] {
    if (!ui::askBeforeQuit(app, [&h] { quit(h); })) quit(h);
  };
  h.replies.SetInterface([&app] { app.Show(); }, [&app] { return app.HasWindow(); });
  h.replies.SetQuit([&h] { quit(h); });
  h.tray = makeTray(h);
  h.trayReady = h.tray.get();

  runTray(h);
  Go([&core, &app] { RunPeriodic(core, app); });
  if (flags.minimized) {
    core::LogLine("запуск в трее");
  } else {
    app.Show();
  }
  h.replies.EndWiring();
  runMainLoop(app);
}

// A preview of the limits or the settings screen over a fake model, for
// screenshots under Xvfb: two servers, one with a Codex account and two
// proxy accounts, the other refused by the proxy.
// Usage: ui_limits_preview [--screen limits|settings] [--theme dark|light]
// [--scroll PX] [--seconds N]
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;
using namespace std::chrono_literals;

namespace {

// Fills a detached core with limits for two servers and draws either the limits or the settings
// pane from it. Window turns a time left into a reset moment counted from now, so countdowns look
// the same whenever the preview runs. The records are tied together by ids: the limits are stored
// under the ids of the servers in the state, and the limit rule names an account and a group that
// are added later. Model data shared through the core is written under its lock, before the app is
// made.
core::QuotaWindow Window(std::string id, double used, int64_t seconds, Duration reset) {
  return core::QuotaWindow{std::move(id), used, seconds, std::chrono::system_clock::now() + reset};
}

}  // namespace

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: ui_limits_preview [--screen limits|settings] [--theme dark|light] [--scroll PX] [--seconds N]\n")) return 0;
  std::string screen = "limits", theme = "dark";
  int seconds = 0;
  float scroll = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--screen")) screen = argv[i + 1];
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--scroll")) scroll = float(std::atof(argv[i + 1]));
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  core::SetClientVersion("0.9.4");
  core::State state;
  state.Settings.Theme = theme;
  core::Server home, work;
  home.ID = "srv-home";
  home.Name = "Домашний сервер";
  work.ID = "srv-work";
  work.Name = "Рабочий";
  state.Servers = {home, work};
  // The key has to match what is built below: a "proxy" account "acc-2" with a group "codex". A
  // change to one of these ids leaves the rule without its account.
  state.Settings.LimitRules[core::limitRuleKey("srv-home", "proxy:acc-2:codex")] = 20;
  auto core = core::Core::NewDetached(std::move(state));
  {
    std::unique_lock lock(core->Mu);
    core::Limits rec;
    rec.SourceName = "CLIProxyAPI";
    // The age and the stale mark are set separately; neither follows from the other here.
    rec.UpdatedAt = std::chrono::system_clock::now() - 3min;
    rec.Stale = true;
    rec.ProxyConfigured = true;
    core::QuotaAccount codex{"codex", "Аккаунт Codex", "", "available", "codex", false, {}};
    // Window lengths are in seconds: 18000 is 5 hours and 604800 is 7 days. The first is 38% used
    // and resets in 2 h 14 min, the second 81% used with 77 hours left.
    codex.Groups.push_back(core::QuotaGroup{"codex", "", "gpt-5.1-codex", "pro",
                                            {Window("primary", 38, 18000, 2h + 14min),
                                             Window("secondary", 81, 604800, 3 * 24h + 5h)}});
    core::QuotaAccount a1{"acc-1", "Команда", "Team", "ok", "proxy", true, {}};
    // Nearly used up, at 94%, to show the state just before the limit.
    a1.Groups.push_back(core::QuotaGroup{"codex", "Codex", "", "team", {Window("primary", 94, 18000, 40min)}});
    core::QuotaAccount a2{"acc-2", "Личный", "Plus", "expired", "proxy", false, {}};
    // The case with the least data: fully used, with a window length of 0 and empty group names.
    a2.Groups.push_back(core::QuotaGroup{"codex", "", "", "", {Window("primary", 100, 0, 20h)}});
    rec.Accounts = {codex, a1, a2};
    core->Limits["srv-home"] = rec;
    core::Limits denied;
    denied.ProxyConfigured = true;
    denied.UpdatedAt = std::chrono::system_clock::now();
    denied.Error = std::string(core::kLimitsProxyDenied);
    // Two lines joined by a newline: the hint, then the device prefix with its id.
    denied.Hint = std::string(core::kLimitsProxyDeniedHint) + "\n" + std::string(core::kLimitsDevicePrefix) +
                  "3f9a0c7d52e14b6f8a1c9e0d7b5a4c3e2f1d0a9b8c7e6f5a4b3c2d1e0f9a8b7c";
    core->Limits["srv-work"] = denied;
    // Oldest first, as the lines are appended to the end of the log.
    for (const char* line : {"10:41:02 Домашний сервер: подключено", "10:41:03 Домашний сервер: обновлено 14 чатов",
                             "10:44:20 Рабочий: переподключение через 4 с", "10:44:25 Рабочий: подключено",
                             "10:47:03 Домашний сервер: уведомлений о лимитах: 2"}) {
      core->Log.push_back(line);
    }
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireLimits(*app);
  app->screen = screen;
  // Set before the first frame, so the page opens already scrolled.
  app->mainList.scroll = scroll;
  // The screen is looked up on each call, so a switch inside the app changes the pane. A --screen
  // value other than the settings one gives limits.
  app->hooks.mainWithDocument = [&](Ctx& c) {
    return app->screen == kScreenSettings ? settingsPane(*app, c) : limitsPane(*app, c);
  };
  preview::RunWindow(*app, seconds);
  return 0;
}

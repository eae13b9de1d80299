// A preview of the dialogue tools panel over a fake model, for screenshots
// under Xvfb: the git section of a dialogue with a staged and an unstaged
// file, laid out exactly --width dp wide, optionally with the commit
// confirmation open, or the worktrees, queue or context section (at a
// window fill of --fill, 0 to 1), the integrations section on --tab with
// the plugin logos read from memory (--confirm install opens the install
// confirmation of the expanded card), or the agents section.
// Usage: workspace_preview [--width DP] [--kind git|worktrees|queue|context|integrations|agents]
// [--tab mcp|apps|plugins] [--confirm commit|push|compact|install] [--fill F] [--theme dark|light] [--seconds N]
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "preview_run.h"
#include "core/core.h"
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_plugin_logo.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

using namespace nolt;
using namespace nolt::ui;

// Draws the tools panel of one dialogue at a chosen width, with made-up data for the section named
// by --kind. main seeds a core with one online server and one thread, then fills a WorkspaceForm.
// Some sections read JSON placed in the form, others read the core's Workspace entry for the
// thread, and that entry is written under the core's lock. The thread's key ties these stores
// together. The form is attached to the app once it is full, and a hook lays the panel out before
// RunWindow takes over.
int main(int argc, char** argv) {
  if (preview::HelpAsked(argc, argv,
                         "Usage: workspace_preview [--width DP] [--kind git|worktrees|queue|context|integrations|agents] "
                         "[--tab mcp|apps|plugins] [--confirm commit|push|compact|install] [--fill F] "
                         "[--theme dark|light] [--seconds N]\n")) {
    return 0;
  }
  // An empty confirm means no confirmation is open; the branches below rely on that.
  std::string theme = "dark", kind = "git", confirm, tab = "plugins";
  int seconds = 0, width = 720;
  double fill = 0.7;
  // Reads name and value pairs, two arguments at a time. Numbers go through atoi and atof, which
  // give 0 for text that is not a number, and fill is not clamped to its documented range.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--kind")) kind = argv[i + 1];
    if (!std::strcmp(argv[i], "--confirm")) confirm = argv[i + 1];
    if (!std::strcmp(argv[i], "--tab")) tab = argv[i + 1];
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--fill")) fill = std::atof(argv[i + 1]);
  }
  core::State state;
  state.Settings.Theme = theme;
  core::Server srv;
  // This ID is repeated in the thread's ServerID and in the hosts map; the three must stay equal
  // for the thread to belong to an online server.
  srv.ID = "srv-home";
  srv.Name = "Домашний сервер";
  state.Servers = {srv};
  auto core = core::Core::NewDetached(std::move(state));
  core::Thread t;
  t.ServerID = "srv-home";
  t.Data = Json{{"id", "t1"}, {"name", "Корзина: скидки"}, {"cwd", "/srv/shop"}};
  // Computed once, before the thread is stored, and reused for the thread map, the app's
  // selection, the form, the workspace state and the approvals. A different key in one of them
  // would point that part at another dialogue.
  const std::string key = t.Key();
  {
    std::unique_lock lock(core->Mu);
    core->Threads[key] = t;
    core->hosts["srv-home"] = std::make_shared<core::Host>();
    core->hosts["srv-home"]->Status = core::HostOnline;
  }
  auto app = App::New(*core, EmbeddedAssets());
  app->selected = key;
  // Replaces the online check with one that answers yes for whatever key it is given.
  app->workspace.online = [](const std::string&) { return true; };
  auto f = std::make_shared<WorkspaceForm>();
  f->key = key;
  f->kind = kind;
  // The same model name appears as TierModel and in the models lists below; change them together.
  f->model = "gpt-5.1-codex";
  // The text editor is left out of this list because it holds the commit message, which may run
  // over several lines.
  for (Editor* e : {&f->branch, &f->remote, &f->base, &f->date, &f->clock}) e->SingleLine = true;
  f->remote.SetText("origin");
  f->date.SetText("05.03.2027");
  f->clock.SetText("09:30");
  // Each entry carries git's two status letters, index first and then worktree. "M" and a space is
  // a staged change, a space and "M" an unstaged one, and "?" twice an untracked file, so the
  // three rows cover the three cases.
  const Json status{{"root", "/srv/shop"},
                    {"snapshotId", "snap-1"},
                    {"branch", "main"},
                    {"head", "4f2a9c1d0b8e7f6a5c4d3b2a1908f7e6d5c4b3a2"},
                    {"upstream", "origin/main"},
                    {"ahead", 2},
                    {"behind", 0},
                    {"entries", Json::array({Json{{"path", "src/cart.cpp"}, {"index", "M"}, {"worktree", " "}},
                                             Json{{"path", "README.md"}, {"index", " "}, {"worktree", "M"}},
                                             Json{{"path", "docs/notes.txt"}, {"index", "?"}, {"worktree", "?"}}})}};
  if (kind == "git") {
    f->data = status;
    // Only the commit confirmation needs a selection and a message. The selected path must be one
    // of the entries above that is staged, which is why src/cart.cpp is used and not README.md.
    if (confirm == "commit") {
      f->mode = "staged";
      f->selectedFiles["src/cart.cpp"] = true;
      f->text.SetText("Корзина: скидка считается от суммы без доставки");
    }
    f->confirm = confirm;
  } else if (kind == "worktrees") {
    // Reuses the git status as the repository. The first worktree is ready and has a head and a
    // thread; the second is still being created and has neither, which shows the row with those
    // fields absent.
    f->data = Json{{"repository", status},
                   {"worktrees", Json::array({Json{{"id", "w1"}, {"status", "ready"}, {"threadId", "t2"},
                                                   {"path", "/srv/shop/.worktrees/fix-login"},
                                                   {"head", "9e8d7c6b5a4f"}, {"branch", "fix/login"}},
                                              Json{{"id", "w2"}, {"status", "creating"},
                                                   {"path", "/srv/shop/.worktrees/cart"}, {"branch", "cart-discount"}}})}};
    // The base is the same commit as the head in the status above.
    f->base.SetText("4f2a9c1d0b8e7f6a5c4d3b2a1908f7e6d5c4b3a2");
    f->branch.SetText("feature/coupons");
    f->confirm = confirm;
  } else if (kind == "context") {
    {
      // This lock ends with its block, before app->mu is taken further down, so the two are never
      // held together here.
      std::unique_lock lock(core->Mu);
      // operator[] creates the entry if it is absent. The reference points into the shared map and
      // is to be used only under the lock.
      core::CodexWorkspaceState& w = core->Workspace[key];
      core::WorkspaceUsage u;
      u.Window = 272000;
      // Both input counts scale with the fill, so the cached part keeps its share of the whole. A
      // fill of 0.5 gives 136000 input tokens, half of the window of 272000, with 90000 of them
      // cached; the cast drops any fraction.
      u.Last = {{"inputTokens", int64_t(fill * 272000)}, {"cachedInputTokens", int64_t(fill * 180000)},
                {"outputTokens", 3120}};
      u.Total = {{"totalTokens", 4861000}};
      u.ObservedAt = app->clock().Now();
      w.Usage = u;
      // Must match the id of one of the serviceTiers given to the form below, here the first.
      w.SelectedTier = "priority";
      w.TierModel = "gpt-5.1-codex";
    }
    f->effort = "high";
    f->models = {Json{{"model", "gpt-5.1-codex"},
                      {"displayName", "GPT-5.1 Codex"},
                      {"serviceTiers", Json::array({Json{{"id", "priority"},
                                                         {"name", "Приоритетный"},
                                                         {"description", "Быстрее ответ, выше расход лимита"}},
                                                    Json{{"id", "flex"},
                                                         {"name", "Гибкий"},
                                                         {"description", "Дешевле, ответ может задержаться"}}})}}};
    {
      std::lock_guard lock(app->mu);
      // The mode is written in two places, the approvals map and the access snapshot, and both say
      // "ask" so that they do not contradict each other.
      app->approvals[key] = kApprovalsAsk;
      core::DialogueAccessSnapshot snap;
      snap.Mode = "ask";
      snap.FullAccessSupported = true;
      chatState(*app).approvalsModes.snapshots[key] = snap;
    }
    f->confirm = confirm;
  } else if (kind == "integrations") {
    f->tab = tab;
    {
      std::unique_lock lock(core->Mu);
      core::CodexWorkspaceState& w = core->Workspace[key];
      w.Generation = 0;
      // The three servers differ in both authorisation and connection state: one connected with
      // tools, one waiting for a login, one still starting.
      core::WorkspaceMcp github{"github", "oAuth", "connected"};
      github.Origin = "https://api.github.example";
      github.Tools = {"create_issue", "list_pulls", "search_code"};
      core::WorkspaceMcp tracker{"tracker", "notLoggedIn", "authenticationRequired"};
      core::WorkspaceMcp files{"files", "unsupported", "starting"};
      w.Mcp.Items = {github, tracker, files};
      core::WorkspaceApp cal{"calendar", "Календарь", "Встречи и напоминания команды",
                             "https://apps.example/connect/calendar", true};
      cal.Callable = true;
      core::WorkspaceApp mail{"mail", "Почта"};
      // The second app is the opposite of the first: neither enabled nor callable.
      mail.Enabled = false, mail.Callable = false;
      w.Apps.Items = {cal, mail};
      core::WorkspacePlugin acme;
      acme.ID = "acme@nolt-demo", acme.Name = "acme", acme.Title = "Acme Releases", acme.Marketplace = "nolt-demo";
      acme.Description = "Задачи и релизы Acme: заметки к выпуску и проверки перед публикацией";
      acme.Availability = "AVAILABLE", acme.InstallPolicy = "AVAILABLE";
      acme.WebsiteURL = "https://acme.example/docs/";
      acme.LogoURL = "https://acme.example/logo.svg";
      acme.NeedsInterstitial = true;
      // Copying acme carries over its marketplace, availability and policy, so only the
      // differences are set here. Fields added to acme above this line reach the other two plugins
      // as well.
      core::WorkspacePlugin lint = acme;
      lint.ID = "lint@nolt-demo", lint.Name = "lint", lint.Title = "Lint Guard";
      lint.Description = "Проверяет стиль перед каждым коммитом";
      lint.WebsiteURL.clear();
      lint.LogoURL = "https://lint.example/logo.svg";
      lint.Installed = true, lint.Enabled = true;
      // Taken after lint is marked installed and has lost its website, so this one inherits both;
      // clearing the logo and Enabled then makes it the installed but disabled plugin without a
      // picture.
      core::WorkspacePlugin old = lint;
      old.ID = "legacy@nolt-demo", old.Title = "Legacy Deploy", old.Description = "Выкладка на старые стенды";
      old.LogoURL.clear();
      old.Enabled = false;
      w.Plugins.Items = {acme, lint, old};
      // Kept equal to pluginRevision in the form below, as the generation of 0 is to
      // pluginGeneration.
      w.Mcp.Revision = w.Apps.Revision = w.Plugins.Revision = 1;
    }
    // The logos come from memory: two coloured marks.
    f->pluginLogos = std::make_shared<PluginLogoCache>(PluginLogoCache::Hooks{
        [](const Context&, const std::string&, const std::string& source,
           const std::vector<std::string>&) -> Result<std::string> {
          // The colour depends on the source alone: an address containing "acme" gives the blue
          // mark, any other the green one. This name hides the outer fill, which the lambda does
          // not capture.
          const char* fill = source.find("acme") != std::string::npos ? "#3b6fd8" : "#2f9e6b";
          // The first part ends inside an open fill attribute and the last begins with its closing
          // quote, so the colour lands between the quotes.
          return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" )"
                             R"(height="24" rx="5" fill=")") +
                 fill + R"("/><path d="M7 17 12 6l5 11h-3l-2-5-2 5z" fill="#fff"/></svg>)";
        },
        [&app](std::function<void()> fn) { app->Go(std::move(fn)); }, [&app] { app->Invalidate(); }});
    // Selects the plugin that is not installed, the one an install confirmation makes sense for.
    // The same ID stands in the details below and in the confirm string.
    f->selected = "acme@nolt-demo";
    f->pluginGeneration = 0;
    f->pluginRevision = 1;
    f->details = Json{{"pluginDetail",
                       {{"plugin",
                         {{"summary", {{"id", "acme@nolt-demo"}, {"interface", {{"developerName", "Acme Labs"}}}}},
                          {"skills", Json::array({Json{{"name", "release-notes"}}})},
                          {"apps", Json::array()},
                          {"mcpServers", Json::array({"acme-tracker"})},
                          {"hooks", Json::array({Json{{"eventName", "PostToolUse"}, {"key", "acme-lint"}}})}}}}}};
    // The confirmation names its plugin after the colon. Other --confirm values are dropped in
    // this section and leave the form without one.
    if (confirm == "install") f->confirm = "install:acme@nolt-demo";
  } else if (kind == "agents") {
    // Held to the end of this branch, since the reference taken next points into the shared
    // workspace map.
    std::unique_lock lock(core->Mu);
    core::CodexWorkspaceState& w = core->Workspace[key];
    core::WorkspaceAgent a;
    // One agent is running with a nickname, model and prompt; the other has finished and has a
    // path and a message but no nickname, so both ways of naming a row appear.
    a.ID = "sub-1", a.Nickname = "Ревьюер", a.Status = "running", a.Model = "gpt-5.1-codex", a.Effort = "high";
    a.Prompt = "Проверь изменения в корзине и найди регрессии в расчёте скидок";
    core::WorkspaceAgent b;
    b.ID = "sub-2", b.Path = "/tests", b.Status = "completed", b.Message = "Все 214 тестов проходят";
    w.Agents = {{a.ID, a}, {b.ID, b}};
    f->models = {Json{{"model", "gpt-5.1-codex"}, {"displayName", "GPT-5.1 Codex"}}};
  } else {
    // Reached for "queue" and also for any --kind not matched above, though f->kind keeps the word
    // as typed. The tasks cover waiting, scheduled and stopped for confirmation.
    f->data = Json{{"revision", 4},
                   {"tasks", Json::array({Json{{"id", "a"}, {"revision", 1}, {"status", "queued"},
                                               {"text", "Проверить тесты корзины"}, {"sourceThreadId", "t1"},
                                               {"model", "gpt-5.1-codex"}, {"effort", "high"}},
                                          Json{{"id", "b"}, {"revision", 2}, {"status", "scheduled"},
                                               {"text", "Собрать отчёт о покрытии"}, {"sourceThreadId", "t1"},
                                               {"dueAt", 1804235400}},
                                          Json{{"id", "c"}, {"revision", 3}, {"status", "needs_confirmation"},
                                               {"text", "Обновить зависимости"}, {"errorCode", "missed_schedule"}}})}};
    f->confirm = confirm;
    // Any confirmation is tied to task "c", the one whose status asks for it.
    f->selected = confirm.empty() ? "" : "c";
  }
  app->workspace.form = f;
  // The width is captured by value and the app by reference; both are good for as long as
  // RunWindow runs inside main.
  app->hooks.mainWithDocument = [&app, width](Ctx& c) {
    Ctx x = c;
    // Exact fixes the width and the full height. If the width converts to 720 pixels but the
    // window is 600 wide, the panel gets 600 instead of running off the edge.
    x.cs = Constraints::Exact(Size{std::min(c.cs.max.w, c.Dp(float(width))), c.cs.max.h});
    workspacePane(*app, x);  // the frame holds the core's read lock
    // Reports the whole area as used, not the panel's own size, so the space beside a narrow panel
    // still belongs to this hook.
    return Dims{c.cs.max};
  };
  preview::RunWindow(*app, seconds);
  return 0;
}

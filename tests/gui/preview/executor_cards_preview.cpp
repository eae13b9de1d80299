// A preview of executor approval cards over a fake model, for screenshots
// under Xvfb: in a dialogue, a command waiting for a decision with the scope
// box (amber countdown), a file write whose path hides a right-to-left
// override (red countdown and the warning), an expired command, a command
// allowed once, a command run by a permanent rule (the auto-run card), and a
// SYSTEM PowerShell script run by its rule; or the queue of requests. With
// --open yes the outcome cards of the command allowed once and of the script
// are open, the script's output as if loaded; with --hint yes one more
// command waits that differs from a permanent rule in one argument.
// Usage: executor_cards_preview [--screen dialogue|respond] [--theme dark|light] [--top yes] [--open yes]
//        [--hint yes] [--seconds N]
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "preview_run.h"
#include "core/core.h"
#include "remote/executor/executor_checks.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

// Whole seconds since the epoch, with the fraction dropped, the unit in which main states its
// creation and expiry offsets.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds a job and its approval as a matching pair. The two states are passed separately because
// they differ: a waiting request is "pending" as an approval and "awaiting_approval" as a job.
// Rule ids, results and hints are left for the caller to add.
core::ExecutorApproval approval(const std::string& id, executor::Operation op, const std::string& state,
                                const std::string& job_state, int64_t created, int64_t expires) {
  core::ExecutorApproval a;
  a.ServerID = "srv-home";
  // The same generation as the fake host gets in main.
  a.Generation = 1;
  a.Job.ID = "job-" + id;
  a.Job.ExecutorID = "pc-1";
  // The id of the one thread in main; change both together.
  a.Job.ThreadID = "t1";
  a.Job.Operation = std::move(op);
  // Hashed from the job's own copy, since op has been moved from by now. The approval below takes
  // the same value, so the two agree on the action.
  a.Job.RequestHash = executor::ActionHash(a.Job.Operation);
  a.Job.State = job_state;
  a.Job.CreatedAt = created;
  a.Approval.ID = id;
  a.Approval.JobID = a.Job.ID;
  a.Approval.ExecutorID = "pc-1";
  a.Approval.RequestHash = a.Job.RequestHash;
  a.Approval.State = state;
  a.Approval.ExpiresAt = expires;
  a.Executor = core::ExecutorTarget{"pc-1", "Рабочий ПК", "windows", "online", true};
  a.ExecRulesVersion = 1;
  a.SystemPowerShellVersion = 1;
  return a;
}

// One finished exchange. The message ids derive from the turn id, u-turn-1 and a-turn-1 for
// turn-1, so they stay distinct as long as the turn ids do.
Json userTurn(const std::string& id, int64_t at, const std::string& text) {
  Json t = {{"id", id}, {"status", "completed"}, {"startedAt", at}};
  t["items"] = Json::array({{{"type", "userMessage"},
                             {"id", "u-" + id},
                             {"content", Json::array({{{"type", "text"}, {"text", text}}})}},
                            {{"type", "agentMessage"}, {"id", "a-" + id}, {"text", "Запросил выполнение на вашем ПК."}}});
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (preview::HelpAsked(argc, argv,
                         "Usage: executor_cards_preview [--screen dialogue|respond] [--theme dark|light] "
                         "[--top yes] [--open yes] [--hint yes] [--seconds N]\n")) {
    return 0;
  }
  std::string theme = "dark", screen = "dialogue";
  int seconds = 0;
  // These switch on only for the exact word yes; "--top 1" leaves top false.
  bool top = false, open = false, hint = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--screen")) screen = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--top")) top = !std::strcmp(argv[i + 1], "yes");
    if (!std::strcmp(argv[i], "--open")) open = !std::strcmp(argv[i + 1], "yes");
    if (!std::strcmp(argv[i], "--hint")) hint = !std::strcmp(argv[i + 1], "yes");
  }
  core::State state;
  state.Settings.Theme = theme;
  state.Settings.WindowWidth = 1500;
  state.Settings.WindowHeight = 980;
  core::Server server;
  server.ID = "srv-home";
  server.Name = "Домашний сервер";
  state.Servers = {server};
  auto core = core::Core::NewDetached(std::move(state));
  core::Thread thread;
  thread.ServerID = "srv-home";
  thread.Data = Json{{"id", "t1"}, {"name", "Сборка на рабочем ПК"}, {"cwd", "/srv/app"}};
  const std::string key = thread.Key();
  // Read once, so that the turns and the requests share one time base.
  const int64_t now = unixNow();
  {
    // Covers the host, thread, history and approvals, and is released at the end of the block,
    // before the app is built.
    std::unique_lock lock(core->Mu);
    auto host = std::make_shared<core::Host>();
    host->Status = core::HostOnline;
    host->Generation = 1;
    core->hosts["srv-home"] = host;
    core->Threads[key] = thread;
    core::History h;
    h.Loaded = true;
    // The turns start 3600 s and 600 s ago. The four settled requests below were created 3500 to
    // 2000 s ago, between the two turns, and the waiting ones 500 s ago or less, after the second.
    h.Turns.push_back(userTurn("turn-1", now - 3600, "Собери проект на рабочем ПК и прогони тесты"));
    h.Turns.push_back(userTurn("turn-2", now - 600, "Посмотри статус репозитория и сохрани отчёт"));
    core->Histories[key] = std::move(h);

    std::vector<core::ExecutorApproval> list;
    list.push_back(approval("ok",
                            {.Kind = "exec",
                             .Argv = {"C:\\Program Files\\Git\\cmd\\git.exe", "pull", "--rebase", "origin",
                                      "release notes"}},
                            "approved", "succeeded", now - 3500, now - 3400));
    // Kept in a variable because a request run by a rule needs its rule id and result as well.
    // push_back copies it, so those fields must be set before it joins the list.
    auto rule = approval("rule", {.Kind = "exec", .Argv = {"npm", "test"}, .Cwd = "C:\\src\\shop"}, "auto_approved",
                         "succeeded", now - 3300, now - 3200);
    rule.Approval.ExecRuleID = "rule-1";
    rule.Job.Result = RawJson::FromValid(R"({"exitCode":0})");
    list.push_back(rule);
    auto sps = approval("sps",
                        {.Kind = "system-powershell", .TimeoutSeconds = 60,
                         .Text = "Get-Service | Where-Object Status -eq 'Stopped'"},
                        "auto_approved", "succeeded", now - 3100, now - 3000);
    // The script names its rule in a field of its own; ExecRuleID stays unset.
    sps.Approval.SystemPowerShellRuleID = "sps-1";
    list.push_back(sps);
    list.push_back(approval("old", {.Kind = "exec", .Argv = {"shutdown", "/r", "/t", "0"}}, "expired", "expired",
                            now - 2000, now - 1900));
    // 250 s are left at start, against 42 s for the next request, which gives the two countdown
    // colours. The clock runs on while the window is open, so a long run changes what is shown.
    list.push_back(approval("wait",
                            {.Kind = "exec", .Argv = {"git", "status", "--short"}, .Cwd = "C:\\src\\shop"},
                            "pending", "awaiting_approval", now - 500, now + 250));
    list.push_back(approval("hidden",
                            {.Kind = "write", .Path = "C:\\Users\\dev\\report\u202Etxt.exe",
                             .Data = "ZWNobyDQs9C+0YLQvtCy0L4NCg=="},
                            "pending", "awaiting_approval", now - 400, now + 42));
    if (hint) {
      auto differs = approval("hint",
                              {.Kind = "exec",
                               .Argv = {"npm", "run", "deploy", "--", "--target=production", "--verbose"},
                               .Cwd = "C:\\src\\shop"},
                              "pending", "awaiting_approval", now - 300, now + 500);
      // Index counts from zero over Argv: npm 0, run 1, deploy 2, -- 3, --target=production 4.
      // Actual repeats that argument, so a change to the command must be made here too.
      differs.RuleHint = executor::ExecRuleDifference{
          .State = "active", .Field = "argument", .Index = 4, .Expected = "--target=staging",
          .Actual = "--target=production"};
      list.push_back(differs);
    }
    for (core::ExecutorApproval& a : list) {
      a.ReceivedAt = std::chrono::system_clock::now();
      // The key is taken before the move, because the request it is computed from is emptied by
      // the next line.
      const std::string k = a.Key();
      core->ExecutorApprovals[k] = std::move(a);
    }
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireMarkdown(*app);
  WireChatList(*app);
  WireExecutorCards(*app);
  app->selected = key;
  if (open) {
    for (const char* id : {"ok", "sps"}) {
      // The button state is put in place before the first frame, under the server and approval
      // ids, so the cards are already open when first drawn.
      auto b = std::make_shared<execApprovalButtons>();
      b->outcomeOpen = true;
      app->execApprovalBtns[core::ExecutorApprovalKey("srv-home", id)] = b;
    }
    // The script's output as a load for this job revision would leave it.
    execApprovalButtons& sps = *app->execApprovalBtns.at(core::ExecutorApprovalKey("srv-home", "sps"));
    // The parts are joined by real NUL bytes. They are added as characters, since a "\0" literal
    // would append nothing. The leading std::string makes the first plus a concatenation, and
    // job-sps must match the id that approval() builds.
    sps.systemResultKey = std::string("srv-home") + '\0' + "1" + '\0' + "job-sps" + '\0' + "0";
    // The text goes through the interface's own formatter rather than being written out here.
    sps.systemResultText = systemPowerShellResultText(core::SystemPowerShellResult{
        .ExitCode = 0, .Stdout = "Status   Name\r\n------   ----\r\nStopped  Spooler\r\nStopped  WSearch\r\n"});
  }
  // Both follow flags are cleared, the one in the chat view and the one in the app, so that
  // neither list is told to keep to its end.
  if (top) {
    chatView(*app).list.followEnd = false;
    app->chatList.followEnd = false;
  }
  // A value other than respond keeps the app's default screen, and the hook below then draws the
  // dialogue.
  app->screen = screen == "respond" ? std::string(kScreenRespond) : app->screen;
  // Runs during drawing and picks the pane by the flag. Only the dialogue looks up the thread, and
  // at() would throw if it had not been stored.
  app->hooks.mainWithDocument = [&](Ctx& c) {
    if (screen == "respond") return respondPane(*app, c);
    const core::Thread& t = core->Threads.at(key);
    return messages(*app, c, t, &core->Histories.at(key));
  };
  preview::RunWindow(*app, seconds);
  return 0;
}

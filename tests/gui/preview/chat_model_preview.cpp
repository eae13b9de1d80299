// A preview of a Codex dialogue's composer over a fake model: the model menu
// open (catalog models, efforts with their note, the running-answer notice),
// the chip with a choice that applies from the next answer, and the
// approvals indicator, for screenshots under Xvfb.
// With --actions yes the dialogue actions menu is open instead.
// Usage: chat_model_preview [--theme dark|light] [--mode full|auto|unknown] [--actions yes] [--seconds N]
#include <cstdlib>
#include <cstring>
#include <string>

#include "preview_run.h"
#include "core/core.h"
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_router.h"
#include "ui/content/content_markdown.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

// Builds the value used for supportedReasoningEfforts in the catalog entries: efforts({"low",
// "medium"}) gives [{"reasoningEffort": "low"}, {"reasoningEffort": "medium"}], in the order of
// the arguments.
Json efforts(std::initializer_list<const char*> ids) {
  Json out = Json::array();
  for (const char* id : ids) out.push_back(Json{{"reasoningEffort", id}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "Usage: chat_model_preview [--theme dark|light] [--mode full|auto|unknown] [--actions yes] [--seconds N]\n";
  if (preview::HelpAsked(argc, argv, usage)) return 0;
  std::string theme = "dark", mode = "full";
  int seconds = 0;
  bool actions = false;
  // Flags are read in pairs, so a last flag without a value is ignored, as is a pair with an
  // unknown name. A stray single word shifts the pairing, and the flags after it are then taken
  // for values.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--mode")) mode = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--actions")) actions = !std::strcmp(argv[i + 1], "yes");
  }
  core::State state;
  state.Settings.Theme = theme;
  state.Settings.WindowWidth = 1200;
  state.Settings.WindowHeight = 860;
  core::Server server;
  server.ID = "srv-home";
  server.Name = "Домашний сервер";
  state.Servers.push_back(server);
  auto core = core::Core::NewDetached(std::move(state));
  core::Thread thread;
  thread.ServerID = server.ID;
  // The active status goes with the inProgress turn below; together they make the running answer.
  // The cwd is repeated in the model preview further down, so change both together.
  thread.Data = Json{{"id", "t1"}, {"name", "Перевод оплаты на новый API"}, {"cwd", "/srv/shop-backend"},
                     {"status", {{"type", "active"}}}};
  const std::string key = thread.Key();
  {
    std::unique_lock lock(core->Mu);
    auto host = std::make_shared<core::Host>();
    host->Status = core::HostOnline;
    host->Generation = 1;
    core->hosts[server.ID] = host;
    core->Threads[key] = thread;
    // Three catalog cases: the default model, one with an empty displayName, and one whose ID
    // holds a slash. The second must keep xhigh among its efforts, because the choice made below
    // picks it.
    core->Models[server.ID] = {
        Json{{"model", "gpt-5-codex"}, {"displayName", "GPT-5 Codex"}, {"isDefault", true},
             {"defaultReasoningEffort", "medium"}, {"supportedReasoningEfforts", efforts({"low", "medium", "high"})}},
        Json{{"model", "gpt-5.1-codex-max"}, {"displayName", ""}, {"defaultReasoningEffort", "high"},
             {"supportedReasoningEfforts", efforts({"medium", "high", "xhigh"})}},
        Json{{"model", "oauth/gpt-5"}, {"displayName", "GPT-5 · OAuth"}, {"defaultReasoningEffort", "medium"},
             {"supportedReasoningEfforts", efforts({"minimal", "low", "medium", "high"})}},
    };
    core::History h;
    h.Loaded = true;
    h.Model = "gpt-5-codex";
    h.Effort = "medium";
    h.Turns.push_back(Json{{"id", "turn-1"},
                           {"status", "inProgress"},
                           {"items", Json::array({Json{{"id", "u1"},
                                                       {"type", "userMessage"},
                                                       {"content", Json::array({Json{{"type", "text"},
                                                                                     {"text", "Сделай клиент нового API"}}})}}})}});
    core->Histories[key] = std::move(h);
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireMarkdown(*app);
  WireChatList(*app);
  WireConversation(*app);
  app->selected = key;
  // Exactly one of the two menus starts open: --actions yes closes the model menu and opens the
  // actions menu for the same dialogue.
  app->modelOpen = !actions;
  app->ownMessage.thread = key;
  app->ownMessage.open = actions;
  ModelMenuState& m = modelMenuState(*app);
  // Differs on purpose from the history's gpt-5-codex with medium: the running answer keeps its
  // model while the choice waits for the next one.
  m.choices[key] = ModelChoice{"gpt-5.1-codex-max", "xhigh", nullptr};
  // The 1 and HostOnline are the values given to the host's Generation and Status above; keep them
  // equal when changing either place.
  m.preview = ServerModelPreview{server.ID, "/srv/shop-backend", "gpt-5-codex", 1, int(core::HostOnline), std::nullopt,
                                 nullptr};
  {
    // Held across both the snapshot and the override, so no other holder of the mutex sees the
    // state between them.
    std::lock_guard lock(app->mu);
    core::DialogueAccessSnapshot snap;
    snap.Mode = mode == "unknown" ? "ask" : mode;
    snap.FullAccessSupported = true;
    snap.Generation = 1;
    applyApprovalsLocked(*app, key, snap);
    // Must follow applyApprovalsLocked: the entry then ends as uncertain whatever the "ask"
    // snapshot stored for this key.
    if (mode == "unknown") app->approvals[key] = kApprovalsUncertain;
  }
  preview::RunWindow(*app, seconds);
  return 0;
}

// Starting a new task: the checks and the copy of the pane's input on the
// frame task, then the background start that creates the dialogue, chooses
// its skills, hands the input over to it, opens it and sends the first
// message; and the default-model catalog load the start may wait for.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/drafts/drafts_upload.h"
#include "core/send/send_model_choice.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/claude/claude_chat.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

// Turns the input of the new-task pane into a dialogue with its first message. startNewTask sorts
// out slash commands, startNewTaskWithChoice checks and copies the input under app.mu, and
// runNewTaskStart works from that copy in the background. On this path nt.busy spans the time from
// the accepted copy to the hand-over and keeps a second start out. A failure before the hand-over
// leaves the input in the pane; a failed send after it puts the input into the dialogue's draft.
// loadNewTaskDefaultCatalog supplies the channel a start may wait on.
const std::string kNewKey(core::kNewTaskKey);

// The dialogue's scope key for skills: server, NUL, its folder ("/" without one).
std::optional<std::string> dialogueScope(core::Core& c, const std::string& key) {
  std::shared_lock lock(c.Mu);
  auto it = c.Threads.find(key);
  if (it == c.Threads.end()) return std::nullopt;
  std::string cwd = std::string(it->second.Data.Text("cwd"));
  if (cwd.empty()) cwd = "/";
  // '\0' is added as a char; the literal "\0" would add nothing. Server "s1" with an empty cwd
  // gives "s1", NUL, "/".
  return std::string(it->second.ServerID.view()) + '\0' + cwd;
}

bool dialogueKnown(core::Core& c, const std::string& key) {
  std::shared_lock lock(c.Mu);
  return c.Threads.contains(key);
}

}  // namespace

void startNewTask(App& app, const std::string& recording) {
  std::string text;
  {
    std::lock_guard lock(app.mu);
    text = chatState(app).composerKey == kNewKey ? app.composer.Text() : std::string();
  }
  // 1.
  if (!core::SlashInput(text).is_command) {
    startNewTaskWithChoice(app, recording, false);
    return;
  }
  // 2.
  if (!recording.empty()) {
    setSendErr(app, std::string(kNewTaskCommandKept) + recording);
    return;
  }
  // 3.
  ChatState& st = chatState(app);
  if (st.hooks.interceptSlash) st.hooks.interceptSlash(kNewKey);
}

void startNewTaskWithChoice(App& app, const std::string& recording, bool as_text) {
  NewTaskState& nt = newTaskState(app);
  ChatState& st = chatState(app);
  // 1.
  if (nt.runtime == kClaudeRuntimeName) {
    startClaudeTask(app, recording, as_text);
    return;
  }
  NewTaskStart s;
  {
    // 2.
    std::lock_guard lock(app.mu);
    // busy is tested here and set after the last check under the same hold of app.mu, so two quick
    // starts cannot both pass, and a refused start leaves the pane free.
    if (nt.busy) return;
    // The previous hand-over left its images in st.pasted and set this flag. They must go before
    // the images are copied below, or this task would send them again.
    if (std::exchange(nt.dropPasted, false)) st.pasted.erase(kNewKey);
    // 3.
    s.folder = std::string(TrimSpace(nt.path.Text()));
    s.server = app.newTaskSrv;
    // While another dialogue is shown, app.composer holds that dialogue's text, so the pane's text
    // counts as empty.
    s.text = std::string(TrimSpace(st.composerKey == kNewKey ? app.composer.Text() : std::string()));
    if (auto it = st.attach.files.find(kNewKey); it != st.attach.files.end()) s.files = it->second;
    if (auto it = st.pasted.find(kNewKey); it != st.pasted.end()) s.images = it->second;
    s.recording = recording;
    s.asText = as_text;
    // 4.
    if (!s.folder.empty() && !s.folder.starts_with('/')) {
      app.newTaskErr = std::string(kNewTaskPathNotAbsolute);
      return;
    }
    // 5.
    if (s.text.empty() && s.recording.empty() && s.files.empty() && s.images.empty()) {
      app.newTaskErr = std::string(kNewTaskNothing);
      return;
    }
    // 6.
    if (Status checked = core::CheckAttachments(s.files); !checked) {
      app.newTaskErr = checked.error().Message();
      return;
    }
    // 7.
    nt.busy = true;
    app.newTaskErr.clear();
    // 8.
    s.model = nt.model;
    s.effort = nt.effort;
    // An effort chosen without a model already counts as a choice and turns the default off.
    s.useDefault = !nt.modelOverridden && nt.model.empty() && nt.effort.empty();
    if (nt.defaultLoadServer == s.server) s.catalogWait = nt.defaultLoad;
    // 9.
    s.scope = app.tasks.newScope;
    s.skills = app.tasks.newSkills;
    // 10, 11.
    const auto [scope_server, scope_folder] = core::SplitKey(s.scope);
    // Skills hold for one server and folder. With scope "s1", NUL, "/srv/a" and folder "/srv/b"
    // they are dropped. An empty folder cannot be compared yet, so they stay until runNewTaskStart
    // knows the dialogue's real folder.
    if (scope_server != s.server) {
      s.skills.clear();
    } else if (!s.folder.empty() && s.scope != s.server + '\0' + s.folder) {
      s.skills.clear();
    }
  }
  // 12.
  App* a = &app;
  app.Go([a, s = std::move(s)]() mutable { runNewTaskStart(*a, std::move(s)); });
  app.Invalidate();
}

// Passes the text and folder on untrimmed and leaves the input in the pane until req.opened runs,
// so an error loses nothing.
void startClaudeTask(App& app, const std::string& recording, bool literal) {
  NewTaskState& nt = newTaskState(app);
  ChatState& st = chatState(app);
  ClaudeCreateRequest req;
  {
    std::lock_guard lock(app.mu);
    if (nt.busy) return;
    req.server = app.newTaskSrv;
    req.model = nt.model;
    req.cwd = nt.path.Text();
    req.text = st.composerKey == kNewKey ? app.composer.Text() : std::string();
    const auto files = st.attach.files.find(kNewKey);
    const auto images = st.pasted.find(kNewKey);
    req.attachments = !recording.empty() || (files != st.attach.files.end() && !files->second.empty()) ||
                      (images != st.pasted.end() && !images->second.empty());
  }
  req.literal = literal;
  // The opened dialogue takes the text: the pane is emptied and its model
  // choice forgotten. The editor's pending events go too: an Enter pressed
  // while the create ran would start a task when the pane is opened again.
  App* a = &app;
  req.opened = [a](const std::string&) {
    std::lock_guard lock(a->mu);
    ChatState& cs = chatState(*a);
    EditorModel* ed = nullptr;
    // The pane's editor is app.composer while the pane is shown and an entry in cs.composers once
    // another dialogue has taken its place, so both are tried.
    if (cs.composerKey == kNewKey) {
      ed = &a->composer;
    } else if (auto it = cs.composers.find(kNewKey); it != cs.composers.end()) {
      ed = &it->second;
    }
    if (ed != nullptr) {
      ed->SetText("");
      (void)ed->TakeEvents();
    }
    NewTaskState& n = newTaskState(*a);
    n.model.clear();
    n.effort.clear();
    n.runtime = std::string(kCodexRuntime);
    n.modelOverridden = false;
  };
  const std::string err = startClaudeCreate(app, req);
  if (!err.empty()) {
    std::lock_guard lock(app.mu);
    app.newTaskErr = err;
  }
  app.Invalidate();
}

// Needs nt.busy already set by the caller. It waits on a channel and on the sends, so it must not
// run on the frame task, and it holds neither app.mu nor c.Mu while it waits.
void runNewTaskStart(App& app, NewTaskStart s) {
  NewTaskState& nt = newTaskState(app);
  ChatState& st = chatState(app);
  core::Core& c = app.core;
  // 1. Released on every way out until the input is handed over.
  struct Release {
    App& app;
    NewTaskState& nt;
    bool handed = false;
    // Takes app.mu, so no return may happen inside a block that holds it. After the hand-over it
    // must do nothing, since busy may by then belong to the next start.
    ~Release() {
      if (handed) return;
      {
        std::lock_guard lock(app.mu);
        nt.busy = false;
      }
      app.Invalidate();
    }
  } release{app, nt};
  auto fail = [&](const std::string& text) {
    {
      std::lock_guard lock(app.mu);
      app.newTaskErr = text;
    }
    app.Invalidate();
  };
  // 2.
  int64_t generation = 0;
  if (s.useDefault) {
    if (s.catalogWait) (void)s.catalogWait->Recv(Context::Background());  // ends when the load closes it
    core::Settings settings;
    {
      std::shared_lock lock(c.Mu);
      settings = c.state.Settings;
      if (!settings.DefaultTaskModel.empty()) {
        auto it = c.hosts.find(s.server);
        generation = it != c.hosts.end() && it->second ? it->second->Generation : 0;
      }
    }
    if (!settings.DefaultTaskModel.empty()) {
      auto rows = c.LoadModels(s.server);
      // A failed catalog load does not end the start: TaskModelChoice then gets an empty list.
      std::tie(s.model, s.effort) = core::TaskModelChoice(rows ? *rows : std::vector<Json>{}, settings);
    }
  }
  // 3. A dialogue created by an earlier start whose skills failed is used again.
  std::string key;
  {
    std::lock_guard lock(app.mu);
    const NewTaskState::Created& made = nt.created;
    // Server, folder and model must all match; a change to one of them leads to a new dialogue.
    // The effort is not compared because it goes along with the message.
    if (!made.key.empty() && made.server == s.server && made.folder == s.folder && made.model == s.model) {
      key = made.key;
    }
    // Cleared even without a match, and written again if the skills fail once more.
    nt.created = {};
  }
  if (!key.empty() && !dialogueKnown(c, key)) key.clear();
  if (key.empty()) {
    auto made = c.NewTaskThread(s.server, s.folder, s.model, generation);
    if (!made) {
      fail(made.error().Message());
      return;
    }
    key = *made;
  }
  // 4.
  const auto scope = dialogueScope(c, key);
  // The real folder is known now. If the folder field was empty, scope "s1", NUL, "/" matches a
  // dialogue without a cwd and the skills stay.
  if (!scope || *scope != s.scope) s.skills.clear();
  // 5.
  if (Status chosen = c.SelectSkills(key, s.skills, {}); !chosen) {
    {
      std::lock_guard lock(app.mu);
      // The dialogue exists already, so it is remembered: the next try with the same choices takes
      // it up instead of creating a second one.
      nt.created = {key, s.server, s.folder, s.model};
    }
    setSendErr(app, chosen.error().Message());
    return;
  }
  // 6.
  if (!s.text.empty()) c.SetInitialThreadPreview(key, s.text);
  // 7. The frame reads the forms, the selection and the editors between its lock points.
  app.EditAsFrame([&] {
    if (app.workspace.form) {
      app.workspace.form->cancelPluginAssets();
      app.workspace.form.reset();
    }
    app.tasks.form.reset();
    app.tasks.newSkills.clear();
    auto& files = st.attach.files[kNewKey];
    // Drops just the files that were copied: with [a, b] copied and [a, b, c] in the pane now, c
    // stays there.
    std::erase_if(files, [&](const std::string& f) { return std::find(s.files.begin(), s.files.end(), f) != s.files.end(); });
    nt.dropPasted = true;
    st.sending[key] = true;
    if (!s.files.empty()) st.attach.uploads[key] = s.files;
    nt.modelReset = true;
    app.openThreadLocked(key);
    // The pane's text went to the waiting editors with the switch.
    if (st.composerKey == kNewKey) {
      app.composer.SetText("");
    } else if (auto it = st.composers.find(kNewKey); it != st.composers.end()) {
      it->second.SetText("");
    }
    nt.busy = false;
    release.handed = true;
  });
  app.Invalidate();
  // 8.
  Status sent = Ok();
  // A recording takes the files and images along, so it is tested first. asText matters for the
  // other two ways only.
  if (!s.recording.empty()) {
    sent = c.sendVoiceFiles(key, s.recording, s.text, s.model, s.files, s.images, s.effort, voiceProgress(app, key),
                            std::nullopt);
    setVoiceStatus(app, key, "");
    if (!sent) sent = Fail(Error::Instead(sent.error().Message() + ". Запись сохранена: " + s.recording, sent.error()));
  } else if (!s.files.empty() || !s.images.empty()) {
    App* a = &app;
    const core::StatusFn progress = [a, key](const std::string& text) {
      {
        std::lock_guard lock(a->mu);
        chatState(*a).attach.progress[key] = text;
      }
      a->Invalidate();
    };
    sent = s.asText ? c.SendFilesAsText(key, s.text, s.files, s.model, s.images, s.effort, progress)
                    : c.SendFiles(key, s.text, s.files, s.model, s.images, s.effort, progress);
  } else if (!s.text.empty()) {
    sent = s.asText ? c.SendAsText(key, s.text, s.model, s.effort) : c.Send(key, s.text, s.model, s.effort);
  }
  // 9. The model and effort used stay the dialogue's choice unless one was made meanwhile.
  if (!sent && (!s.model.empty() || !s.effort.empty())) {
    std::unique_lock lock(c.Mu);  // the frame reads the choices under the read lock
    ModelChoice& choice = modelMenuState(app).choices[key];
    // A model picked in the opened dialogue during the send, or one still pending, wins over the
    // start's.
    if (choice.model.empty() && choice.effort.empty() && !choice.pending) {
      choice.model = s.model;
      choice.effort = s.effort;
    }
  }
  // 10.
  {
    std::lock_guard lock(app.mu);
    st.sending.erase(key);
    st.attach.uploads.erase(key);
    st.attach.progress.erase(key);
  }
  // 11.
  if (!sent) {
    // The pane was emptied at the hand-over, so the draft is where the input can be tried again.
    restoreDraft(app, key, s.text, sent.error());
    // The files and images of the first message wait in the dialogue's draft.
    if (!s.files.empty()) (void)c.AttachDraftFiles(key, s.files);
    for (const std::string& png : s.images) (void)c.AttachDraftPNG(key, png);
    app.Invalidate();
    return;
  }
  if (!s.text.empty()) {
    app.Go([&c, key, text = s.text] { (void)c.EnsureInitialThreadTitle(key, text); });
  }
}

void loadNewTaskDefaultCatalog(App& app) {
  NewTaskState& nt = newTaskState(app);
  const std::string& server = app.newTaskSrv;
  // 1.
  if (nt.modelOverridden || !nt.model.empty() || !nt.effort.empty() || nt.runtime == kClaudeRuntimeName) return;
  if (app.core.state.Settings.DefaultTaskModel.empty() || app.core.Models.contains(server)) return;
  // 2.
  auto it = app.core.hosts.find(server);
  if (it == app.core.hosts.end() || !it->second || it->second->Status != core::HostOnline) return;
  // 3.
  const int64_t gen = it->second->Generation;
  // One load per server and generation: once generation 3 was asked for, a call with 3 returns and
  // one with 4 loads again. A failed load is not repeated within its generation.
  if (nt.defaultLoadServer == server && nt.defaultLoadGeneration == gen) return;
  // 4.
  auto done = std::make_shared<Chan<int>>(1);
  nt.defaultLoadServer = server;
  nt.defaultLoadGeneration = gen;
  // Stored before the task begins, so that a start can find it. The task holds its own reference,
  // which keeps the channel alive if a later load replaces this one.
  nt.defaultLoad = done;
  App* a = &app;
  app.Go([a, done, server] {
    (void)a->core.LoadModels(server);
    // Closed whatever LoadModels returned, or a waiting start would hang with busy set.
    done->Close();
    a->Invalidate();
  });
}

}  // namespace nolt::ui

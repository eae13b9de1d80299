/*
 * Keeps an editor model for each dialogue and carries its text to and from the core's drafts. The
 * model on show lives in App::composer under composerKey, the others wait in ChatState::composers,
 * and switching moves them between the two. A stored Applied value tells whether the core has
 * replaced a draft since the editor loaded it. Writes to the core go through a queue, because a
 * frame holds Core::Mu for reading and callers may hold App::mu, which comes after it in the lock
 * order.
 */
#include "ui/chat/chat_draft_editors.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/core_keys.h"
#include "ui/chat/chat_state.h"
#include "ui/ui_app.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {

namespace {

// The new task's editor switches like the others, but is neither loaded from a core draft nor
// saved to one here.
bool isNewTaskKey(const std::string& key) { return key == core::kNewTaskKey; }

// The editor's text becomes the draft's, the caret after the last character.
void loadFromDraft(ChatState& st, EditorModel& ed, const std::string& key, const core::Draft& d) {
  ed.SetText(d.Text);
  ed.SetCaret(ed.Len(), ed.Len());
  st.draftApplied[key] = d.Applied;
  st.draftLoaded[key] = true;
}

EditorModel freshEditor() {
  EditorModel ed;
  ed.Submit = true;
  return ed;
}

// Shows the model of key in App::composer; the one it showed waits in composers.
void showInComposerLocked(App& app, ChatState& st, const std::string& key) {
  if (st.composerKey == key) return;
  EditorModel& live = app.composer;
  // Stashed before live is overwritten. With an empty composerKey the live model belongs to no
  // dialogue and is simply replaced.
  if (!st.composerKey.empty()) st.composers[st.composerKey] = std::move(live);
  if (auto it = st.composers.find(key); it != st.composers.end()) {
    live = std::move(it->second);
    // A model is either live or waiting, never both; a moved-from entry left here would later pass
    // for the dialogue's real editor.
    st.composers.erase(it);
  } else {
    live = freshEditor();
  }
  app.composer.ResetView();
  st.composerKey = key;
}

}  // namespace

// [SECTION] Snapshots

core::Draft draftSnapshotLocked(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  core::Draft d;
  if (app.draftFrame) {
    d = app.core.DraftLocked(key);  // the frame holds Core::Mu for reading
  } else {
    // Never wait here: the caller holds App::mu, which comes after Core::Mu.
    if (!app.core.Mu.try_lock_shared()) {
      // When the lock is taken, the answer is the last copy seen, or an empty draft if there was
      // none, so it can be older than the core's.
      auto it = st.draftViews.find(key);
      return it != st.draftViews.end() ? it->second : core::Draft{};
    }
    d = app.core.DraftLocked(key);
    app.core.Mu.unlock_shared();
  }
  st.draftViews[key] = d;
  return d;
}

core::Draft draftSnapshot(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  return draftSnapshotLocked(app, key);
}

// [SECTION] Editors

EditorModel& draftEditorLocked(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  if (key == st.composerKey) return app.composer;
  if (auto it = st.composers.find(key); it != st.composers.end()) return it->second;
  EditorModel* ed;
  if (key == app.selected && st.composerKey.empty()) {
    // The composer shows no dialogue's editor yet: it becomes this one's.
    st.composerKey = key;
    ed = &app.composer;
    ed->Submit = true;
  } else {
    ed = &(st.composers[key] = freshEditor());
  }
  if (isNewTaskKey(key)) return *ed;
  loadFromDraft(st, *ed, key, draftSnapshotLocked(app, key));
  return *ed;
}

void selectComposerLocked(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  // 1. The outgoing dialogue's text, unless the core replaced its draft since.
  if (!app.selected.empty() && !isNewTaskKey(app.selected) && st.composerKey == app.selected) {
    const std::string out = app.selected;
    const std::string text = app.composer.Text();
    const core::Draft d = draftSnapshotLocked(app, out);
    auto applied = st.draftApplied.find(out);
    // Queued only if the core's draft is still the one this editor loaded and the text differs;
    // otherwise old text would overwrite a replacement.
    if (applied != st.draftApplied.end() && applied->second == d.Applied && text != d.Text) {
      core::Core* c = &app.core;
      queueDraftMutationLocked(app, [c, out, text] { c->SetDraftText(out, text); });
    }
  }
  // 2.
  if (key != app.selected) {
    dropVoiceLocked(app);
    app.editorMenu = nullptr;
  }
  // 3.
  if (st.composerKey != key) {
    // Must be read before showInComposerLocked, which erases the entry. A known model keeps its
    // own text; only a fresh one is filled from the draft.
    const bool known = st.composers.contains(key);
    showInComposerLocked(app, st, key);
    if (!known && !isNewTaskKey(key)) loadFromDraft(st, app.composer, key, draftSnapshotLocked(app, key));
  }
}

void syncDraftEditor(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  ChatState& st = chatState(app);
  EditorModel& ed = draftEditorLocked(app, key);
  if (isNewTaskKey(key)) return;
  const core::Draft d = draftSnapshotLocked(app, key);
  auto loaded = st.draftLoaded.find(key);
  auto applied = st.draftApplied.find(key);
  if (loaded != st.draftLoaded.end() && loaded->second && applied != st.draftApplied.end() &&
      applied->second == d.Applied) {
    return;  // the editor holds the user's newer text
  }
  loadFromDraft(st, ed, key, d);
}

void saveEditorDraft(App& app, const std::string& key, const EditorModel& editor) {
  if (isNewTaskKey(key)) return;
  const std::string text = editor.Text();
  if (text == draftSnapshot(app, key).Text) return;
  core::Core* c = &app.core;
  // Captures copies and the core's pointer, since the operation may run after this call and its
  // arguments are gone.
  queueDraftMutation(app, [c, key, text] { c->SetDraftText(key, text); });
}

// [SECTION] The queue

void queueDraftMutation(App& app, std::function<void()> op) {
  ChatState& st = chatState(app);
  bool frame;
  {
    std::lock_guard lock(app.mu);
    st.draftMutations.push_back(std::move(op));
    frame = app.draftFrame;
  }
  // The lock is released first, because the drain takes App::mu itself.
  if (!frame) drainDraftMutations(app);
}

void queueDraftMutationLocked(App& app, std::function<void()> op) {
  ChatState& st = chatState(app);
  st.draftMutations.push_back(std::move(op));
  if (app.draftFrame) return;
  // The caller holds App::mu, so the queue cannot be run here and goes to a task. During a frame
  // the operation just stays queued.
  st.tasks.Go(drainHook(app));
}

void queueDraftIO(App& app, std::function<void()> op) {
  ChatState& st = chatState(app);
  bool frame;
  {
    std::lock_guard lock(app.mu);
    st.draftMutations.push_back(std::move(op));
    frame = app.draftFrame;
  }
  // Unlike queueDraftMutation, never runs the operation on the calling thread, so the caller does
  // not wait for it.
  if (!frame) st.tasks.Go(drainHook(app));
}

namespace {

// The queue's run; the caller holds draftMutationMu.
void drainHeld(App& app, ChatState& st) {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(app.mu);
      // Checked before every batch, so a frame that has begun stops the run and leaves the rest
      // queued.
      if (app.draftFrame || st.draftMutations.empty()) return;
      // Swapped out so that the operations run without App::mu. Those queued meanwhile wait for
      // the next round, and draftMutationMu, held throughout, keeps the batches in order.
      batch.swap(st.draftMutations);
    }
    for (auto& op : batch) op();
  }
}

}  // namespace

void drainDraftMutations(App& app) {
  ChatState& st = chatState(app);
  std::lock_guard drain(st.drain->draftMutationMu);
  drainHeld(app, st);
}

std::function<void()> drainHook(App& app) {
  // Holds the drain handle instead of a reference to App, and looks at app only under
  // draftMutationMu; once app is null, a late task does nothing.
  return [gate = chatState(app).drain] {
    std::lock_guard drain(gate->draftMutationMu);
    if (gate->app != nullptr) drainHeld(*gate->app, *gate->state);
  };
}

}  // namespace nolt::ui

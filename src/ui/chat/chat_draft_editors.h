// One editor per dialogue, bound to the dialogue's draft in the core both
// ways, and the draft mutation queue: draft writes asked for while a frame
// holds Core::Mu for reading run after that frame.
//
// Locks: Core::Mu before App::mu; ChatState::draftMutationMu before App::mu.
// No queued operation runs under App::mu or while a frame holds Core::Mu.
#pragma once

#include <functional>
#include <string>

#include "core/drafts/drafts.h"
#include "ui/kit/kit_editor_model.h"

namespace nolt::ui {

class App;

// [SECTION] Caller holds App::mu

// The key's editor, made in submit mode and loaded from the draft on first
// use (the new-task key: never loaded). The selected dialogue's editor is
// App::composer.
EditorModel& draftEditorLocked(App& app, const std::string& key);
// Makes the key's editor the composer: the outgoing dialogue's text is queued
// for its draft unless the core replaced that draft since the editor loaded.
void selectComposerLocked(App& app, const std::string& key);
// The key's draft: read from the core during a frame; outside one the core's
// lock is only tried, and a pending writer gives the cached copy.
core::Draft draftSnapshotLocked(App& app, const std::string& key);
// Queues a draft write; outside a frame a new task runs the queue.
void queueDraftMutationLocked(App& app, std::function<void()> op);

// [SECTION] Caller holds neither App::mu nor (outside a frame) Core::Mu

// draftSnapshotLocked under App::mu.
core::Draft draftSnapshot(App& app, const std::string& key);
// Reloads the key's editor when the core replaced its draft.
void syncDraftEditor(App& app, const std::string& key);
// Queues writing the editor's text into the draft when the two differ.
void saveEditorDraft(App& app, const std::string& key, const EditorModel& editor);
// Queues a draft write; outside a frame the queue runs on this task before
// the call returns.
void queueDraftMutation(App& app, std::function<void()> op);
// Queues a draft write from a background task; outside a frame a new task
// runs the queue.
void queueDraftIO(App& app, std::function<void()> op);
// Runs the queue in batches until it is empty or a frame begins.
void drainDraftMutations(App& app);
// drainDraftMutations for the frame's end: safe to run after the interface
// is gone (it then does nothing).
std::function<void()> drainHook(App& app);

}  // namespace nolt::ui

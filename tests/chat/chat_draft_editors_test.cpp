// The per-dialogue editors bound to the core's drafts and the draft
// mutation queue that runs writes between frames.
#include <mutex>
#include <shared_mutex>
#include <string>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "core/core_keys.h"
#include "ui/chat/chat_draft_editors.h"

namespace nolt::ui {
namespace {

class ChatDrafts : public testing::ChatFixture {
 protected:
  std::string DraftText(const std::string& key) { return core_->Draft(key).Text; }
  // The text of the key's draft once the queue has run (a drain already
  // running finishes first).
  std::string DrainedText(const std::string& key) {
    drainDraftMutations(*app_);
    return DraftText(key);
  }
  // The core replaces a draft from outside the editor (another device).
  void ReplaceDraft(const std::string& key, const std::string& text) {
    std::unique_lock lock(core_->Mu);
    core::Draft& d = core_->draftLocked(key);
    d.Text = text;
    d.Applied += 1;
  }
  // Runs fn as frame code does: Core::Mu held for reading, draftFrame set.
  template <class F>
  void InFrame(F fn) {
    std::shared_lock core_lock(core_->Mu);
    {
      std::lock_guard lock(app_->mu);
      app_->draftFrame = true;
    }
    fn();
    std::lock_guard lock(app_->mu);
    app_->draftFrame = false;
  }
  size_t Queued() {
    std::lock_guard lock(app_->mu);
    return St().draftMutations.size();
  }

  const std::string a = core::ThreadKey("s1", "a");
  const std::string b = core::ThreadKey("s1", "b");
};

TEST_F(ChatDrafts, TextTypedInAFrameReachesTheDraftAfterItInOrder) {
  core_->SetDraftText(a, "");
  InFrame([&] {
    std::lock_guard lock(app_->mu);
    selectComposerLocked(*app_, a);
  });
  InFrame([&] {
    app_->composer.SetText("пер");
    saveEditorDraft(*app_, a, app_->composer);
    app_->composer.SetText("первое слово");
    saveEditorDraft(*app_, a, app_->composer);
  });
  EXPECT_EQ(Queued(), 2u);
  EXPECT_EQ(DraftText(a), "");  // nothing was written during the frame
  drainDraftMutations(*app_);
  EXPECT_EQ(DraftText(a), "первое слово");
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(ChatDrafts, SwitchingKeepsEachEditorAndSavesOnlyAnUnreplacedDraft) {
  core_->SetDraftText(a, "черновик А");
  {
    std::lock_guard lock(app_->mu);
    selectComposerLocked(*app_, a);
    app_->selected = a;
  }
  EXPECT_EQ(app_->composer.Text(), "черновик А");
  EXPECT_EQ(app_->composer.Caret(), std::u32string(U"черновик А").size());  // characters, not bytes
  app_->composer.SetText("черновик А, дописанный");
  {
    std::lock_guard lock(app_->mu);
    selectComposerLocked(*app_, b);
    app_->selected = b;
  }
  EXPECT_EQ(app_->composer.Text(), "");
  EXPECT_EQ(DrainedText(a), "черновик А, дописанный");  // saved on the way out

  // While b is shown, another device replaces a's draft; leaving b and
  // coming back to a shows the newer draft.
  app_->composer.SetText("б");
  ReplaceDraft(a, "с другого устройства");
  {
    std::lock_guard lock(app_->mu);
    selectComposerLocked(*app_, a);
    app_->selected = a;
  }
  // As the chat pane does, inside the frame: outside it the read of the core
  // may fall back to the last view while a draft task waits to write.
  InFrame([&] { syncDraftEditor(*app_, a); });
  EXPECT_EQ(app_->composer.Text(), "с другого устройства");
  EXPECT_EQ(DrainedText(b), "б");

  // Switching away now, with a's draft replaced again but not yet loaded,
  // keeps the newer draft.
  app_->composer.SetText("старый текст редактора");
  ReplaceDraft(a, "ещё новее");
  {
    std::lock_guard lock(app_->mu);
    selectComposerLocked(*app_, b);
    app_->selected = b;
  }
  EXPECT_EQ(app_->composer.Text(), "б");
  EXPECT_EQ(DrainedText(a), "ещё новее");
}

TEST_F(ChatDrafts, ReplacedDraftReloadsTheEditorWithTheCaretAtTheEnd) {
  {
    std::lock_guard lock(app_->mu);
    selectComposerLocked(*app_, a);
  }
  app_->composer.SetText("несохранённый");
  InFrame([&] { syncDraftEditor(*app_, a); });
  EXPECT_EQ(app_->composer.Text(), "несохранённый");  // Applied unchanged: the user's text stays
  ReplaceDraft(a, "ёж 🦔");
  InFrame([&] { syncDraftEditor(*app_, a); });
  EXPECT_EQ(app_->composer.Text(), "ёж 🦔");
  EXPECT_EQ(app_->composer.Caret(), 4u);
  EXPECT_EQ(app_->composer.SelectionEnd(), 4u);
}

TEST_F(ChatDrafts, NewTaskEditorNeverTouchesADraft) {
  const std::string key(core::kNewTaskKey);
  core_->SetDraftText(key, "не для редактора");
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(draftEditorLocked(*app_, key).Text(), "");
  }
  EditorModel ed;
  ed.SetText("задача");
  saveEditorDraft(*app_, key, ed);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(DraftText(key), "не для редактора");
}

TEST_F(ChatDrafts, PendingWriterGivesTheCachedCopyAtOnce) {
  core_->SetDraftText(a, "прочитано");
  EXPECT_EQ(draftSnapshot(*app_, a).Text, "прочитано");
  std::unique_lock writer(core_->Mu);
  core_->draftLocked(a).Text = "меняется";
  EXPECT_EQ(draftSnapshot(*app_, a).Text, "прочитано");
  EXPECT_EQ(draftSnapshot(*app_, b).Text, "");  // never read: empty
}

TEST_F(ChatDrafts, AFrameStartingDuringADrainStopsItAfterTheTakenBatch) {
  std::vector<int> ran;
  {
    std::lock_guard lock(app_->mu);
    app_->draftFrame = true;  // queue as a frame would
  }
  queueDraftMutation(*app_, [&] {
    ran.push_back(1);
    std::lock_guard lock(app_->mu);
    app_->draftFrame = true;  // a frame begins
    St().draftMutations.push_back([&] { ran.push_back(3); });
  });
  queueDraftMutation(*app_, [&] { ran.push_back(2); });
  {
    std::lock_guard lock(app_->mu);
    app_->draftFrame = false;
  }
  drainDraftMutations(*app_);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(Queued(), 1u);
  {
    std::lock_guard lock(app_->mu);
    app_->draftFrame = false;  // the frame ends
  }
  drainDraftMutations(*app_);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace nolt::ui

// The macro editor's questions and save, and the popover's insertion that
// is refused once the draft changed.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/macros/macros_ui.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// Tests here share one open thread on server "s1" and look at app_->macros directly: pop is the
// popover, form the editor, which is null while no editor is open.
class MacroFormTest : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    WireMacros(*app_);
    AddServer("s1", true);
    key_ = AddThread("s1", "a", "Первый");
    app_->openThread(key_);
    Frame();
    // The lock covers only the lookup and the copy. thread_ is a value, so the tests use it later
    // without holding Mu.
    std::shared_lock lock(core_->Mu);
    thread_ = core_->Threads.at(key_);
  }
  void OpenPopover() {
    openTextMacros(*app_, thread_);
    Frame();
  }
  // Valid only while the form exists. Tests check app_->macros.form first wherever a close or a
  // save may have removed it.
  TextMacroForm& Form() { return *app_->macros.form; }
  // True means only that the save has finished, not that it succeeded: the loop ends when the form
  // is gone or no longer busy. The form is tested again on every turn because a frame may remove
  // it. False means 20 seconds went by.
  bool WaitSaved() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (app_->macros.form && app_->macros.form->busy) {
      if (std::chrono::steady_clock::now() > end) return false;
      Frame();
    }
    return true;
  }

  std::string key_;
  core::Thread thread_;
  Ctx ctx_;  // for the calls that take a context outside a frame
};

TEST_F(MacroFormTest, QuestionsAndSave) {
  OpenPopover();
  ASSERT_TRUE(app_->macros.pop.open);
  EXPECT_EQ(app_->macros.path, "/srv/app");
  editTextMacro(*app_, core::TextMacro{});
  ASSERT_TRUE(app_->macros.form);
  EXPECT_FALSE(app_->macros.pop.open);
  EXPECT_TRUE(Form().project);
  Frame();
  EXPECT_TRUE(Shows("✓ Проект: app"));
  // Nothing changed: closes without a question.
  closeTextMacroForm(*app_, ctx_);
  EXPECT_FALSE(app_->macros.form);

  editTextMacro(*app_, core::TextMacro{});
  // One edited field is enough for the next close to ask instead of closing.
  Form().title.SetText("Ревью");
  closeTextMacroForm(*app_, ctx_);
  EXPECT_TRUE(Form().unsaved);
  Frame();
  EXPECT_TRUE(Shows("Сохранить изменения?"));
  // Closing again while the question shows takes back the question only; the form and the title
  // typed into it stay.
  closeTextMacroForm(*app_, ctx_);
  EXPECT_FALSE(Form().unsaved);
  // "Сохранить" in the question with no text: the question closes, the error shows.
  Form().unsaved = true;
  saveTextMacroForm(*app_, Form(), false, true);
  EXPECT_FALSE(Form().unsaved);
  EXPECT_EQ(Form().textErr, "Введите текст макроса");
  EXPECT_EQ(app_->th.focusNext, &Form().text);

  // The title typed earlier is still in the form, so this fills in the one thing the save lacked.
  Form().text.SetText("Проверь изменения");
  saveTextMacroForm(*app_, Form(), false, false);
  ASSERT_TRUE(WaitSaved());
  // WaitSaved also returns true for a refused save, so the missing form is what proves success.
  EXPECT_FALSE(app_->macros.form);
  EXPECT_TRUE(app_->macros.pop.open);  // reopened for the same dialogue
  const auto macros = core_->TextMacros("s1", "/srv/app");
  ASSERT_EQ(macros.size(), 1u);
  EXPECT_EQ(macros[0].Title, "Ревью");
  EXPECT_EQ(macros[0].ProjectPath, "/srv/app");

  // A macro deleted meanwhile: the core's refusal shows in the form.
  editTextMacro(*app_, macros[0]);
  // Deleted through the core, behind the form's back: the form still holds the macro it was opened
  // with, and only the save finds out.
  ASSERT_TRUE(core_->DeleteTextMacro(macros[0].ID));
  Form().text.SetText("другой");
  saveTextMacroForm(*app_, Form(), false, false);
  ASSERT_TRUE(WaitSaved());
  ASSERT_TRUE(app_->macros.form);
  EXPECT_EQ(Form().err, "Макрос уже удалён. Создайте новый макрос");
}

// The form's own controls take the pointer; only what lies beneath the form
// is blocked.
TEST_F(MacroFormTest, ControlsOfTheFormTakeClicks) {
  // A control is named by the address of its form member, so the tag has to be that very member
  // and not a copy.
  auto click = [&](const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  };
  OpenPopover();
  editTextMacro(*app_, core::TextMacro{});
  Frame();
  ASSERT_TRUE(Form().project);
  // Switching the scope away from the project is the only edit here, and it alone must count as a
  // change when cancel is clicked.
  ASSERT_TRUE(click(&Form().globalBtn));
  EXPECT_FALSE(Form().project);
  ASSERT_TRUE(click(&Form().cancel));
  Frame();
  EXPECT_TRUE(Form().unsaved);  // the scope changed: the question
  ASSERT_TRUE(click(&Form().discard));
  Frame();
  EXPECT_FALSE(app_->macros.form);
}

TEST_F(MacroFormTest, InsertionIsRefusedOnceTheComposerChanged) {
  OpenPopover();
  // The text goes in as a frame's input while the popover is open, so the draft no longer matches
  // the one the popover was opened on.
  app_->RunFrame(Size{1120, 740}, 1, {}, {}, {TextEvent{"набрано"}});
  Frame();
  EXPECT_FALSE(insertTextMacro(*app_, "текст макроса", ctx_));
  EXPECT_FALSE(app_->macros.pop.open);
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->sendErr, "Черновик изменился. Выберите место вставки и откройте макросы снова");
  EXPECT_EQ(app_->composer.Text(), "набрано");
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

TEST_F(MacroFormTest, InsertionReplacesTheSelectionAndSends) {
  {
    std::lock_guard lock(app_->mu);
    app_->composer.SetText("Сделай тест");
    // Positions count characters, not UTF-8 bytes: "Сделай " takes 0 to 6, so 7 to 11 spans the
    // four letters of "тест".
    app_->composer.SetCaret(7, 11);  // "тест" selected
  }
  Frame();
  std::vector<core::Draft> sent;
  // The hook stands in for the real send and writes to the local vector by reference, so the test
  // must not return while a send is still running.
  St().hooks.sendDraft = [&](const std::string&, const std::string&, const std::string&, const core::StatusFn&,
                             core::Draft d, bool) -> Status {
    sent.push_back(d);
    return Ok();
  };
  OpenPopover();
  ASSERT_TRUE(insertTextMacro(*app_, "ревью", ctx_));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->composer.Text(), "Сделай ревью");
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  // Running() is tested first, so sent is read only when no task is running. The queue is drained
  // on this thread at each turn, and the loop ends once the tasks are done and a draft has
  // arrived.
  while (St().tasks.Running() > 0 || sent.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    drainDraftMutations(*app_);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Text, "Сделай ревью");
}

}  // namespace
}  // namespace nolt::ui

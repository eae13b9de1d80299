// The review, fork and skills forms in headless frames over a detached core:
// the fork summary, the skill search, a catalog that drops gone or switched
// off choices, rows that lock after a reconnect, the answer pill only under a
// finished turn's answer, and the new-task composer's skills tied to its project.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "tasks/tasks_fixture.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

core::CodexSkill Skill(std::string name, std::string title, std::string about, bool enabled = true) {
  return core::CodexSkill{name, "/srv/app/.codex/skills/" + name + "/SKILL.md", std::move(title), std::move(about),
                          enabled};
}

TEST(TaskFormTexts, SkillSearchIgnoresCaseInTitleNameAndDescription) {
  const core::CodexSkill s = Skill("release-notes", "Заметки к выпуску", "Собирает изменения из Git");
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},        {"ЗАМЕТКИ", true}, {"Release-Notes", true}, {"git", true},
      {"выпуску release", true},  // the joined text, one space between the parts
      {"деплой", false},
  };
  for (const auto& [search, want] : cases) EXPECT_EQ(skillMatches(s, search), want) << search;
}

class TaskForms : public testing::TaskDialogueFixture {
 protected:
  void SetUp() override { OpenDialogue("/srv/app", "/home/dev"); }
  void Online(int64_t generation) {
    std::unique_lock lock(core_->Mu);
    auto h = std::make_shared<core::Host>();
    h->Status = core::HostOnline;
    h->Generation = generation;
    core_->hosts["srv"] = h;
  }
  void SetTurns(Json turns) {
    std::unique_lock lock(core_->Mu);
    core::History& h = core_->Histories[key_];
    h.Turns.clear();
    for (Json& t : turns) h.Turns.push_back(std::move(t));
    h.Loaded = true;
  }
  TaskForm& Open(const std::string& kind, const std::string& turn = {}) {
    std::shared_lock lock(core_->Mu);
    openTaskForm(*app_, kind, core_->Threads.at(key_), turn);
    return *app_->tasks.form;
  }
};

Json Answer(std::string text) { return Json{{"type", "agentMessage"}, {"id", "a"}, {"text", std::move(text)}}; }

TEST_F(TaskForms, ForkSummaryNamesTheStepAndItsLastAnswer) {
  const std::string long_answer(200, 'x');
  SetTurns(Json::array({
      Json{{"id", "t-1"}, {"status", "completed"}, {"items", Json::array({Answer("первый"), Answer(long_answer)})}},
      Json{{"id", "t-2"}, {"status", "completed"}, {"items", Json::array({Answer("  два\n\n слова\t ")})}},
      Json{{"id", "t-3"}, {"status", "completed"}, {"items", Json::array({Answer("ответ"), Json{{"type", "agentMessage"}}})}},
      Json{{"id", "t-4"}, {"status", "completed"}, {"items", Json::array({Answer(std::string(141, 'y') + "ё")})}},
  }));
  const std::pair<std::string, std::string> cases[] = {
      {"t-1", "Шаг 1 · " + std::string(140, 'x') + "…"},
      {"t-2", "Шаг 2 · два слова"},
      {"t-3", "Шаг 3"},  // the last answer has no text
      {"t-4", "Шаг 4 · " + std::string(140, 'y') + "…"},
      {"gone", "Выбранный завершённый шаг"},
      {"", "Выбранный завершённый шаг"},
  };
  for (const auto& [turn, want] : cases) {
    TaskForm& f = Open("fork", turn);
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(taskForkSummary(*app_, f), want) << turn;
  }
}

TEST_F(TaskForms, AnswerPillOnlyUnderAFinishedTurnsAnswer) {
  Online(1);
  SetTurns(Json::array({
      Json{{"id", "t-1"}, {"status", "completed"}, {"items", Json::array({Answer("Готово, сборка зелёная.")})}},
      Json{{"id", "t-2"}, {"status", "inProgress"}, {"items", Json::array({Answer("Пока смотрю логи")})}},
  }));
  Frame();
  Frame();
  ASSERT_TRUE(Shows("Пока смотрю логи"));
  EXPECT_TRUE(app_->tasks.forks.contains(key_ + "|t-1"));
  EXPECT_FALSE(app_->tasks.forks.contains(key_ + "|t-2"));
  ASSERT_TRUE(Click(&app_->tasks.forks[key_ + "|t-1"]));
  ASSERT_TRUE(app_->tasks.form);
  EXPECT_EQ(app_->tasks.form->kind, "fork");
  EXPECT_EQ(app_->tasks.form->turn, "t-1");
  Frame();
  EXPECT_TRUE(Shows("Продолжить отсюда"));
  EXPECT_TRUE(Shows("Шаг 1 · Готово, сборка зелёная."));
}

TEST_F(TaskForms, CatalogDropsGoneAndSwitchedOffChoicesAndLocksAfterAReconnect) {
  Online(1);
  TaskForm& f = Open("skills");
  const core::CodexSkill tests = Skill("tests", "Тесты", "Запускает тесты"),
                         deploy = Skill("deploy", "Выкладка", "На стенд", false),
                         gone = Skill("gone", "Старый", "");
  f.selected = {tests.Key(), deploy.Key(), gone.Key()};
  f.busy = true;
  applySkillCatalog(f, core::SkillCatalog{{tests, deploy}, {"/srv/app/.codex/skills/bad: плохой файл"}}, 1);
  f.busy = false;
  EXPECT_EQ(f.selected, (std::set<std::string>{tests.Key()}));
  Frame();
  for (const char* text : {"Навыки", "Выбрать · 1", "/srv/app", "Тесты", "Выкладка · отключён", "Запускает тесты",
                           "/srv/app/.codex/skills/bad: плохой файл"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  EXPECT_FALSE(Shows("Подключение изменилось · обновите каталог"));
  // The switched-off skill does not tick; the enabled one unticks.
  Click(&f.choices.at(deploy.Key()).click);
  EXPECT_FALSE(f.selected.contains(deploy.Key()));
  ASSERT_TRUE(Click(&f.choices.at(tests.Key()).click));
  EXPECT_TRUE(f.selected.empty());
  Frame();
  EXPECT_TRUE(Shows("Выбрать · 0"));
  // A search that finds nothing.
  f.search.SetText("ДЕПЛОЙ");
  Frame();
  EXPECT_TRUE(Shows("Навыки не найдены"));
  f.search.SetText("");
  // After a reconnect nothing changes and saving waits for a reload.
  Online(2);
  Frame();
  EXPECT_TRUE(Shows("Подключение изменилось · обновите каталог"));
  EXPECT_FALSE(Click(&f.choices.at(tests.Key()).click));
  EXPECT_FALSE(Click(&f.save));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(taskSkillsValid(*app_, f));
  }
}

TEST_F(TaskForms, NewTaskSkillsBelongToTheirProject) {
  Online(1);
  app_->newTaskSrv = "srv";
  app_->newTaskOpen = true;
  Frame();
  ASSERT_TRUE(Shows("Навыки"));
  // Without a path the server's general folder is the project.
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(taskNewCwd(*app_), "/home/dev");
  }
  newTaskState(*app_).path.SetText("  /srv/app ");
  Frame();
  ASSERT_TRUE(Click(&app_->tasks.skills));
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  EXPECT_TRUE(f->source.empty());
  EXPECT_EQ(f->cwd, "/srv/app");
  // The detached core has no link: the load fails with its reason in red.
  ASSERT_TRUE(testing::FramesUntil([&] { return !f->busy; }, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
  EXPECT_FALSE(f->error.empty());
  EXPECT_TRUE(Shows(f->error));
  // A catalog arrives; choosing keeps the choice in the pane, nothing is sent.
  applySkillCatalog(*f, core::SkillCatalog{{Skill("tests", "Тесты", "")}, {}}, 1);
  f->selected.insert(Skill("tests", "Тесты", "").Key());
  Frame();
  ASSERT_TRUE(Click(&f->save));
  EXPECT_FALSE(app_->tasks.form);
  {
    std::lock_guard lock(app_->mu);
    ASSERT_EQ(app_->tasks.newSkills.size(), 1u);
    EXPECT_EQ(app_->tasks.newScope, std::string("srv") + '\0' + "/srv/app");
  }
  Frame();
  EXPECT_TRUE(Shows("Навыки · 1"));
  // Another project drops the choice.
  newTaskState(*app_).path.SetText("/srv/other");
  Frame();
  EXPECT_TRUE(Shows("Навыки"));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_TRUE(app_->tasks.newSkills.empty());
  }
  // A project changed while the form was open keeps the form with the reason.
  {
    std::shared_lock lock(core_->Mu);
    openSkills(*app_, nullptr);
  }
  f = app_->tasks.form;
  ASSERT_TRUE(testing::FramesUntil([&] { return !f->busy; }, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
  applySkillCatalog(*f, core::SkillCatalog{{Skill("tests", "Тесты", "")}, {}}, 1);
  newTaskState(*app_).path.SetText("/srv/third");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  EXPECT_TRUE(app_->tasks.form);
  EXPECT_TRUE(Shows("Проект изменился; откройте каталог заново"));
  // No project at all: nothing loads.
  closeTaskForm(*app_);
  newTaskState(*app_).path.SetText("");
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[0].GeneralPath.clear();
  }
  {
    std::shared_lock lock(core_->Mu);
    openSkills(*app_, nullptr);
  }
  EXPECT_FALSE(app_->tasks.form->busy);
  EXPECT_EQ(app_->tasks.form->error, kSkillsNoProject);
}

TEST_F(TaskForms, ReviewWithAnEmptyCommitStaysOpenWithTheReason) {
  Online(1);
  TaskForm& f = Open("review");
  Frame();
  EXPECT_TRUE(Shows("Ревью · Диалог"));
  ASSERT_TRUE(Click(&f.options[2]));
  EXPECT_EQ(f.target, "commit");
  EXPECT_TRUE(Shows("Хеш коммита"));
  ASSERT_TRUE(Click(&f.save));
  EXPECT_TRUE(app_->tasks.form);
  EXPECT_FALSE(f.busy);
  EXPECT_TRUE(Shows("введите хеш коммита (7–64 символа)"));
  // While busy the targets take no input.
  f.busy = true;
  Frame();
  EXPECT_TRUE(Shows("Ждём ответа сервера…"));
  EXPECT_FALSE(Click(&f.options[0]));
  EXPECT_EQ(f.target, "commit");
  f.busy = false;
  // A review of a dialogue the core does not know is titled alone.
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads.erase(key_);
  }
  Frame();
  EXPECT_FALSE(Shows("Ревью · Диалог"));
}

}  // namespace
}  // namespace nolt::ui

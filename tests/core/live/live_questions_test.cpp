// Pending agent questions: reading a dialogue's list into question requests,
// one read at a time, the checks that drop a stale result, announcing, the
// reads events ask for, and freeing an answer whose outcome was unknown.
#include <atomic>
#include <condition_variable>

#include "core/core_live_fixture.h"
#include "core/live/live_questions.h"

namespace nolt::core {

class QuestionsTestPeer {
 public:
  static Status Load(Core& c, const std::string& key) { return c.LoadQuestions(key); }
  static void OnEvent(Core& c, const std::string& key, std::string_view method, const Json& params) {
    std::unique_lock lock(c.Mu);
    c.loadQuestionsOnEvent(key, method, params);
  }
};

namespace {

using testing::AgentAnswer;
using testing::kServer;
using testing::Eventually;

Json Set(const std::string& call, const std::string& text) {
  return Json{{"callId", call}, {"questions", Json::array({Json{{"id", "q"}, {"question", text}}})}};
}

class Questions : public testing::LiveTest {
 protected:
  Status Load(const std::string& thread = "t") { return QuestionsTestPeer::Load(*core_, Key(thread)); }
  void List(Json data) { agent_.Result("nolt/questions/list", Json{{"data", std::move(data)}}); }
  std::vector<Request> Stored() {
    std::shared_lock lock(core_->Mu);
    std::vector<Request> out;
    for (const auto& [k, r] : core_->Requests) out.push_back(r);
    return out;
  }
  static std::string ReqKey(const std::string& thread, const std::string& call) {
    return std::string(kServer) + '\0' + "\"async:" + thread + ":" + call + "\"";
  }
};

TEST_F(Questions, TwoSetsBecomeTwoRequestsAnnouncedOnce) {
  List(Json::array({Set("c1", "  "), Set("c2", "Какая база?")}));
  ASSERT_TRUE(Load());
  std::vector<Request> got = Stored();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Key(), ReqKey("t", "c1"));
  EXPECT_EQ(got[0].Method, kMethodQuestionsAnswer);
  EXPECT_EQ(got[0].Generation, 1);
  EXPECT_EQ(got[0].Params, (Json{{"threadId", "t"}, {"callId", "c1"}, {"questions", Set("c1", "  ")["questions"]}}));
  EXPECT_EQ(agent_.Calls("nolt/questions/list")[0], (Json{{"threadId", "t"}}));
  ASSERT_TRUE(Eventually([&] { return notifier_->Toasts().size() == 1; }));
  EXPECT_EQ(notifier_->Chimes(), std::vector<std::string>{"request"});
  // One toast for the read; its body is the first kept request's headline.
  EXPECT_EQ(notifier_->Toasts()[0].first, "Нужен ответ · Сервер");
  EXPECT_EQ(notifier_->Toasts()[0].second, "Codex ждёт ответа");

  // The same list again: nothing announced, arrival times kept; a set whose
  // questions changed keeps its request with the new questions.
  const TimePoint first_at = got[1].At;
  clock_.Advance(std::chrono::seconds(5));
  List(Json::array({Set("c1", "  "), Set("c2", "Какая база данных?")}));
  ASSERT_TRUE(Load());
  got = Stored();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].At, first_at);
  EXPECT_EQ(got[1].Headline(), "Какая база данных?");
  Settle();
  EXPECT_EQ(notifier_->Toasts().size(), 1u);
  EXPECT_EQ(notifier_->Chimes().size(), 1u);

  // A set the agent no longer lists goes; entries without a callId or
  // without question objects are ignored.
  List(Json::array({Set("c2", "x"), Json{{"callId", ""}, {"questions", Json::array({Json::object()})}},
                    Json{{"callId", "c3"}, {"questions", Json::array({1, "a"})}}}));
  ASSERT_TRUE(Load());
  got = Stored();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Key(), ReqKey("t", "c2"));
}

TEST_F(Questions, BadListsChangeNothing) {
  List(Json::array({Set("c1", "a")}));
  ASSERT_TRUE(Load());
  for (const Json& result : {Json::object(), Json{{"data", nullptr}}, Json{{"data", Json::array({1})}},
                             Json{{"data", Json::array({Json{{"callId", 5}}})}}, Json{{"data", "x"}}}) {
    agent_.Result("nolt/questions/list", result);
    auto st = Load();
    ASSERT_FALSE(st) << result;
    EXPECT_EQ(st.error().Message(), "Агент вернул некорректный список вопросов");
    EXPECT_EQ(Stored().size(), 1u);
  }
}

TEST_F(Questions, KeysWithoutAThreadReadNothing) {
  EXPECT_TRUE(QuestionsTestPeer::Load(*core_, "claude-sdk-v1:srv:abc"));
  EXPECT_TRUE(QuestionsTestPeer::Load(*core_, std::string(kServer) + '\0'));
  EXPECT_TRUE(agent_.Calls("nolt/questions/list").empty());
}

TEST_F(Questions, AnAgentWithoutTheMethodIsNotAskedAgainOnThatConnection) {
  auto st = Load();
  ASSERT_FALSE(st);  // the scripted agent answers -32601
  st = Load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Агент не поддерживает чтение отложенных вопросов");
  EXPECT_EQ(agent_.Calls("nolt/questions/list").size(), 1u);
  // A new connection generation asks again.
  {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Generation = 2;
  }
  List(Json::array());
  EXPECT_TRUE(Load());
  EXPECT_EQ(agent_.Calls("nolt/questions/list").size(), 2u);
}

TEST_F(Questions, OneReadAtATimeAndAnotherFollows) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  agent_.Handle("nolt/questions/list", [&](const Json&) {
    if (calls++ == 0) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    }
    return AgentAnswer::Ok(Json{{"data", Json::array({Set("c1", "a")})}});
  });
  std::thread first([&] { EXPECT_TRUE(Load()); });
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  auto second = Load();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "Вопросы ещё загружаются");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  ASSERT_TRUE(Eventually([&] { return calls.load() == 2; }));  // the third read
  Settle();
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(Questions, AnAnswerDuringTheReadDropsItsResult) {
  std::atomic<int> n{0};
  agent_.Handle("nolt/questions/list", [&](const Json&) {
    if (n++ == 0) {
      std::unique_lock lock(core_->Mu);
      core_->questionRevision += 1;  // an answer was taken meanwhile
    }
    return AgentAnswer::Ok(Json{{"data", Json::array({Set("c1", "a")})}});
  });
  auto st = Load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Список вопросов изменился во время обновления");
  // The follow-up read applies the list.
  ASSERT_TRUE(Eventually([&] { return Stored().size() == 1; }));
}

TEST_F(Questions, ArchivedDialogueAndChangedConnection) {
  List(Json::array({Set("c1", "a")}));
  {
    std::unique_lock lock(core_->Mu);
    Thread t;
    t.ServerID = kServer;
    t.Data = Json{{"id", "t"}};
    core_->Archived[Key("t")] = t;
  }
  EXPECT_TRUE(Load());
  EXPECT_TRUE(agent_.Calls("nolt/questions/list").empty());
  // The connection changes while the list is read.
  agent_.Handle("nolt/questions/list", [&](const Json&) {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Generation = 5;
    return AgentAnswer::Ok(Json{{"data", Json::array({Set("c1", "a")})}});
  });
  auto st = Load("u");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Состояние вопросов изменилось. Обновите панель");
  EXPECT_TRUE(Stored().empty());
}

TEST_F(Questions, EventsAskForReadsWhenQuestionsMayHaveChanged) {
  List(Json::array({Set("c1", "a")}));
  const Json async_item{{"type", "agentMessage"}, {"delivery", "async"}, {"questions", Json::array({Json::object()})}};
  EXPECT_TRUE(asyncQuestionItem(async_item));
  EXPECT_FALSE(asyncQuestionItem(Json{{"type", "agentMessage"}, {"delivery", "async"}}));
  QuestionsTestPeer::OnEvent(*core_, Key("t"), "turn/completed", Json{{"turn", {{"items", Json::array()}}}});
  QuestionsTestPeer::OnEvent(*core_, Key("t"), "item/started", Json{{"item", {{"type", "userMessage"}}}});
  QuestionsTestPeer::OnEvent(*core_, Key("t"), "thread/started", Json{{"item", async_item}});
  Settle();
  EXPECT_TRUE(agent_.Calls("nolt/questions/list").empty());  // no form open, no question item
  QuestionsTestPeer::OnEvent(*core_, Key("t"), "item/completed", Json{{"item", async_item}});
  ASSERT_TRUE(Eventually([&] { return Stored().size() == 1; }));
  // With a form open, a user message or a turn event reads again.
  QuestionsTestPeer::OnEvent(*core_, Key("t"), "turn/started", Json{{"turn", Json::object()}});
  ASSERT_TRUE(Eventually([&] { return agent_.Calls("nolt/questions/list").size() == 2; }));
}

// An answer whose send ended without a known outcome stays blocked until a
// read, begun after that, finds the agent still holding the same set: then
// the answer never reached it and may go again.
TEST_F(Questions, AnUnknownOutcomeIsFreedWhenTheAgentStillHoldsTheSet) {
  List(Json::array({Set("c1", "a"), Set("c2", "b")}));
  ASSERT_TRUE(Load());
  std::vector<Request> got = Stored();
  ASSERT_EQ(got.size(), 2u);
  {
    std::unique_lock lock(core_->Mu);
    core_->panelUncertain.insert(panelAnswerIdentity(got[0]));
    core_->panelUncertain.insert(panelAnswerIdentity(got[1]));
  }
  agent_.Handle("nolt/questions/answer", [](const Json&) { return AgentAnswer::Ok(Json::object()); });
  // c2 now differs on the agent.
  List(Json::array({Set("c1", "a"), Set("c2", "другой")}));
  auto blocked = core_->AnswerQuestion(got[0], {{"q", "x"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(), "Исход предыдущей отправки неизвестен; повтор заблокирован");
  EXPECT_TRUE(agent_.Calls("nolt/questions/answer").empty());
  Settle();  // the read that the refusal started
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->panelUncertain.contains(panelAnswerIdentity(got[0])));
    EXPECT_TRUE(core_->panelUncertain.contains(panelAnswerIdentity(got[1])));
  }
  got = Stored();
  EXPECT_TRUE(core_->AnswerQuestion(got[0], {{"q", "x"}}));
  EXPECT_EQ(agent_.Calls("nolt/questions/answer").size(), 1u);
}

}  // namespace
}  // namespace nolt::core

// Answers to server requests against a scripted agent: the reply frame of an
// approval, a failed reply that keeps the request, the guards of question
// answers, and allowing a whole dialogue.
#include <atomic>
#include <shared_mutex>

#include "core/core_live_fixture.h"

namespace nolt::core::testing {
namespace {

// Tests let the scripted agent send a server request, take the copy Core stored, and answer
// through Core with that copy. What went out is then read from the agent's frames, and what is
// still open from Pending. Core, agent and host come from LiveTest.
class LiveAnswers : public LiveTest {
 protected:
  // The id is the JSON text of the request id, as it is compared with ID.str(): a string id needs
  // its quotes, "\"req-1\"", a number is plain "2". The copy returned carries what Core added on
  // storing. If nothing matches, the test is marked failed but goes on with an empty Request.
  Request Stored(const std::string& id, std::string_view method, Json params) {
    EXPECT_TRUE(AgentRequest(id, std::string(method), params));
    std::shared_lock lock(core_->Mu);
    for (const auto& [k, r] : core_->Requests) {
      if (r.ID.str() == id) return r;
    }
    ADD_FAILURE() << "request " << id << " not stored";
    return {};
  }
  // Counts the open requests of all dialogues and kinds, not just the approvals.
  size_t Pending() {
    std::shared_lock lock(core_->Mu);
    return core_->Requests.size();
  }
};

// One answer serves each stored approval with the same content. Requests "req-1" and 2 share their
// params and both get a reply, while 3 is of another kind and stays open.
TEST_F(LiveAnswers, ApprovalReplyReachesTheAgentForItAndItsRepeat) {
  const Json params = {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i"}, {"command", "ls"}};
  const Request first = Stored("\"req-1\"", kMethodCommandApproval, params);
  Stored("2", kMethodCommandApproval, params);
  const Request other = Stored("3", kMethodFileChangeApproval, {{"threadId", "t"}, {"itemId", "j"}});
  ASSERT_TRUE(core_->Answer(first, {{"decision", "accept"}}));
  ASSERT_TRUE(agent_.WaitFrames(2));
  const auto answers = agent_.Answers();
  ASSERT_EQ(answers.size(), 2u);
  // The id goes back in the type it came in: the string keeps its quotes and the number below has
  // none. An agent matching replies by id depends on this.
  EXPECT_EQ(WriteJson(answers[0]), R"({"id":"req-1","result":{"decision":"accept"}})");
  EXPECT_EQ(WriteJson(answers[1]), R"({"id":2,"result":{"decision":"accept"}})");
  EXPECT_EQ(Pending(), 1u);
  // Answered already: refused.
  auto again = core_->Answer(first, {{"decision", "accept"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "запрос устарел. Обновите подключение");
  (void)other;
}

// Params that differ only deep inside keep two approvals apart: answering
// one leaves the other. Each stored key is the one its fields make.
TEST_F(LiveAnswers, ApprovalsDifferingDeepInTheirParamsAreAnsweredApart) {
  // The two variants are alike but for the string at meta.a[0].b.c, four levels down, so a key
  // made from the outer fields alone would take them for repeats.
  const auto deep = [](const std::string& leaf) {
    return Json::parse(R"({"threadId":"t","itemId":"i","command":"ls","meta":{"a":[{"b":{"c":")" + leaf + R"("}}]}})");
  };
  const Request x = Stored("1", kMethodCommandApproval, deep("x"));
  const Request y = Stored("2", kMethodCommandApproval, deep("y"));
  const Request x_again = Stored("3", kMethodCommandApproval, deep("x"));
  const Request input = Stored("4", kMethodToolUserInput, {{"threadId", "t"}, {"itemId", "q"}});
  for (const Request& r : {x, y, x_again, input}) {
    Request made = r;
    // Rebuilds the key on a copy and compares it with the stored one, which fails if the key was
    // made before the fields had their final values.
    made.MakeCallbackKey();
    EXPECT_FALSE(r.CallbackKey().empty()) << r.ID.str();
    EXPECT_EQ(r.CallbackKey(), made.CallbackKey()) << r.ID.str();
  }
  EXPECT_NE(x.CallbackKey(), y.CallbackKey());
  // Requests 1 and 3 have different ids but equal content and share a key, so the id is no part of
  // it. That is how an answer finds its repeats.
  EXPECT_EQ(x.CallbackKey(), x_again.CallbackKey());
  ASSERT_TRUE(core_->Answer(x, {{"decision", "accept"}}));
  ASSERT_TRUE(agent_.WaitFrames(2));
  const auto answers = agent_.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(WriteJson(answers[0]), R"({"id":1,"result":{"decision":"accept"}})");
  EXPECT_EQ(WriteJson(answers[1]), R"({"id":3,"result":{"decision":"accept"}})");
  EXPECT_EQ(Pending(), 2u);  // y and the input wait
}

// A request may be dropped only after its reply is written. If it went first, a failed write would
// leave the agent waiting and the user with nothing to answer.
TEST_F(LiveAnswers, FailedReplyKeepsTheRequestToAnswerAgain) {
  const Request r = Stored("9", kMethodCommandApproval, {{"threadId", "t"}, {"itemId", "i"}});
  // Writes are counted from 1, so the frames so far plus one is the next write, the reply below.
  // Only that one fails, and the second Answer gets through.
  agent_.transport()->FailWriteAt(static_cast<int>(agent_.FrameCount()) + 1);
  ASSERT_FALSE(core_->Answer(r, {{"decision", "decline"}}));
  EXPECT_EQ(Pending(), 1u);
  ASSERT_TRUE(core_->Answer(r, {{"decision", "decline"}}));
  ASSERT_TRUE(agent_.WaitFrames(1));
  EXPECT_EQ(WriteJson(agent_.Answers().at(0)), R"({"id":9,"result":{"decision":"decline"}})");
  EXPECT_EQ(Pending(), 0u);
}

// An answer belongs to the connection its request came over. After a reconnect the agent may use
// the same id for something else, so a stale answer must not be written.
TEST_F(LiveAnswers, AnswerOfAnOlderGenerationSendsNothing) {
  Request r = Stored("4", kMethodCommandApproval, {{"threadId", "t"}});
  {
    std::unique_lock lock(core_->Mu);
    // Moves the host on as a reconnect would, while r stays the copy taken before.
    core_->hosts.at(kServer)->Generation = 2;
  }
  auto st = core_->Answer(r, {{"decision", "accept"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "запрос устарел. Обновите подключение");
  EXPECT_TRUE(agent_.Answers().empty());
}

TEST_F(LiveAnswers, QuestionIsAnsweredOnceAndItsRepeatRefused) {
  // Atomic because the agent runs its handlers on threads of their own while the test reads the
  // count.
  std::atomic<int> calls{0};
  agent_.Handle("nolt/questions/answer", [&](const Json&) {
    calls++;
    return AgentAnswer::Ok(Json::object());
  });
  const Json questions = Json::array({{{"id", "q1"}, {"question", "Какой порт?"}}});
  const Request q = Stored("11", kMethodQuestionsAnswer, {{"threadId", "t"}, {"callId", 42}, {"questions", questions}});
  // Question answers are keyed by question id. They go out as a call of their own, not as a reply
  // frame to the request, so the test looks at Calls and not at Answers.
  ASSERT_TRUE(core_->AnswerQuestion(q, {{"q1", "8080"}}));
  const auto sent = agent_.Calls("nolt/questions/answer");
  ASSERT_EQ(sent.size(), 1u);
  // The callId keeps its number type, and the questions themselves are not sent back.
  EXPECT_EQ(sent[0], (Json{{"threadId", "t"}, {"callId", 42}, {"answers", {{"q1", "8080"}}}}));
  EXPECT_EQ(Pending(), 0u);
  auto again = core_->AnswerQuestion(q, {{"q1", "8080"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "запрос устарел. Обновите диалог");
  // Still 1: the repeat was refused inside Core without reaching the agent.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(LiveAnswers, QuestionWithAnOpenOutcomeIsBlockedForBothAnswerForms) {
  const Request q = Stored("12", kMethodQuestionsAnswer, {{"threadId", "t"}, {"callId", "c"}});
  // An error like this does not tell whether the answer was delivered. Sending it again could
  // answer twice, so Core blocks the request from then on.
  agent_.Handle("nolt/questions/answer", [](const Json&) { return AgentAnswer::Err(-32000, "таймаут доставки"); });
  ASSERT_FALSE(core_->AnswerQuestion(q, {{"q", "a"}}));
  auto blocked = core_->AnswerQuestion(q, {{"q", "a"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(), "Исход предыдущей отправки неизвестен; повтор заблокирован");
  // The plain reply is blocked too: the mark belongs to the request, not to the way of answering
  // it.
  auto reply = core_->Answer(q, Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Message(), "Исход предыдущей отправки неизвестен; повтор заблокирован");

  const Request r = Stored("13", kMethodQuestionsAnswer, {{"threadId", "t"}, {"callId", "d"}});
  std::atomic<int> calls{0};
  agent_.Handle("nolt/questions/answer", [&](const Json&) {
    // The first call gets the rejection code without data, later ones would succeed. The count
    // staying at 1 shows that the code alone does not count as proof of non-delivery.
    if (calls++ == 0) return AgentAnswer{Json(), -32046, "rejected"};
    return AgentAnswer::Ok(Json::object());
  });
  ASSERT_FALSE(core_->AnswerQuestion(r, {{"q", "a"}}));  // no data: the outcome stays open
  EXPECT_FALSE(core_->AnswerQuestion(r, {{"q", "a"}}));
  EXPECT_EQ(calls.load(), 1);
}

// The counterpart of the case above: with delivery "rejected" in the error's data the agent has
// said that nothing was delivered, so the same answer may go out again.
TEST_F(LiveAnswers, QuestionRejectedOutrightMayBeSentAgain) {
  const Request r = Stored("14", kMethodQuestionsAnswer, {{"threadId", "t"}, {"callId", "e"}});
  std::atomic<int> calls{0};
  // The scripted agent writes no "data"; send the rejection by hand.
  agent_.Handle("nolt/questions/answer", [&](const Json&) {
    calls++;
    return AgentAnswer::NoReply();
  });
  // AnswerQuestion blocks until the agent replies, and the reply is sent by this test, so the call
  // needs a thread of its own.
  std::thread answer([&] { EXPECT_FALSE(core_->AnswerQuestion(r, {{"q", "a"}})); });
  // The agent keeps a call's frame before its handler runs on a thread of its
  // own: wait for the handler, or its count may land after the second call.
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  // Looks up the frame of the call for its id, which the hand-written error must repeat to be
  // matched with it.
  Json call;
  for (const Json& f : agent_.Frames()) {
    if (StrAt(f, "method") == "nolt/questions/answer") call = f;
  }
  agent_.transport()->Send(R"({"id":)" + WriteJson(call["id"]) +
                           R"(,"error":{"code":-32046,"message":"rejected","data":{"delivery":"rejected"}}})");
  // The first call must be over, with its outcome recorded, before the handler changes and the
  // second begins; otherwise the second could meet a request still being sent.
  answer.join();
  agent_.Handle("nolt/questions/answer", [&](const Json&) {
    calls++;
    return AgentAnswer::Ok(Json::object());
  });
  EXPECT_TRUE(core_->AnswerQuestion(r, {{"q", "a"}}));
  EXPECT_EQ(calls.load(), 2);
}

// Allowing a dialogue asks for its current mode, sets "auto" if needed and then accepts the
// approvals already waiting in it. Requests 21 and 22 qualify; 23 belongs to another dialogue and
// 24 is a question for the user, not an approval.
TEST_F(LiveAnswers, AllowDialogueSetsAutoAndAcceptsEveryApprovalOfIt) {
  agent_.Result("nolt/approvals/get", {{"mode", "ask"}, {"enabled", false}, {"fullAccessSupported", true}});
  agent_.Result("nolt/approvals/set", {{"mode", "auto"}, {"enabled", true}, {"fullAccessSupported", true}});
  const Request a = Stored("21", kMethodCommandApproval, {{"threadId", "t"}, {"itemId", "a"}});
  Stored("22", kMethodFileChangeApproval, {{"threadId", "t"}, {"itemId", "b"}});
  Stored("23", kMethodCommandApproval, {{"threadId", "other"}, {"itemId", "c"}});
  Stored("24", kMethodToolUserInput, {{"threadId", "t"}});
  ASSERT_TRUE(core_->AllowDialogue(a));
  EXPECT_EQ(agent_.Calls("nolt/approvals/set").at(0), (Json{{"threadId", "t"}, {"mode", "auto"}}));
  // The replies are written behind the call's return: wait until both arrived.
  ASSERT_TRUE(Eventually([&] { return agent_.Answers().size() >= 2; }));
  // A set, as the order of the two replies is not part of the rule.
  std::set<std::string> ids;
  for (const Json& f : agent_.Answers()) ids.insert(WriteJson(f["id"]));
  EXPECT_EQ(ids, (std::set<std::string>{"21", "22"}));
  // Of four requests two were accepted; 23 and 24 remain.
  EXPECT_EQ(Pending(), 2u);
  // Already "auto": no mode change, the approvals are still accepted.
  agent_.Result("nolt/approvals/get", {{"mode", "auto"}, {"enabled", true}, {"fullAccessSupported", false}});
  const Request b = Stored("25", kMethodCommandApproval, {{"threadId", "t"}, {"itemId", "d"}});
  ASSERT_TRUE(core_->AllowDialogue(b));
  // The one call is the earlier one, since the mode was found to be "auto" already. Request 25 is
  // accepted all the same, which brings the count below back to 2.
  EXPECT_EQ(agent_.Calls("nolt/approvals/set").size(), 1u);
  EXPECT_EQ(Pending(), 2u);
  // A request that is no approval cannot open the mode, even in a dialogue that is already on
  // "auto".
  auto wrong = core_->AllowDialogue(Stored("26", kMethodToolUserInput, {{"threadId", "t"}}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "для этого запроса режим недоступен");
}

TEST(DialogueAccessReply, ParsedMemberByMember) {
  // A reply with neither mode nor fullAccessSupported is the legacy form: enabled true reads as
  // "auto", false as "ask". Otherwise mode and fullAccessSupported must both be there and agree:
  // enabled goes with any mode but "ask", and "full" needs fullAccessSupported true. Null counts
  // as missing, and unknown members such as "extra" are ignored.
  const struct {
    const char* reply;
    const char* mode;  // empty: refused with err
    bool legacy;
    bool full;
    const char* err;
  } cases[] = {
      {R"({"enabled":false})", "ask", true, false, ""},
      {R"({"enabled":true})", "auto", true, false, ""},
      {R"({"enabled":true,"mode":"auto","fullAccessSupported":false,"expiresAt":90,"ttlSeconds":60})", "auto", false,
       false, ""},
      {R"({"enabled":true,"mode":"full","fullAccessSupported":true})", "full", false, true, ""},
      {R"({"enabled":false,"mode":"ask","fullAccessSupported":true,"extra":1})", "ask", false, true, ""},
      {R"({"enabled":true,"mode":"ask","fullAccessSupported":true})", "", false, false,
       "противоречивый режим подтверждений"},
      {R"({"enabled":true,"mode":"full","fullAccessSupported":false})", "", false, false,
       "противоречивый режим подтверждений"},
      {R"({"enabled":true,"fullAccessSupported":true})", "", false, false, "агент не вернул режим подтверждений"},
      {R"({"mode":"auto","enabled":true})", "", false, false, "агент вернул неполный режим подтверждений"},
      {R"({"mode":"auto","enabled":true,"fullAccessSupported":null})", "", false, false,
       "агент вернул неполный режим подтверждений"},
      {R"({"mode":"auto"})", "", false, false, "агент вернул некорректный режим подтверждений"},
      {R"({"enabled":null})", "", false, false, "агент вернул некорректный режим подтверждений"},
      {R"({"enabled":true,"mode":"sometimes","fullAccessSupported":true})", "", false, false,
       "неизвестный режим подтверждений"},
      {R"([1,2])", "", false, false, "агент вернул некорректный режим подтверждений"},
  };
  for (const auto& c : cases) {
    auto snap = parseDialogueAccess(RawJson::FromValid(c.reply));
    // An empty mode marks a row that must be refused. The loop goes on from here because a failed
    // result has no value to look at.
    if (std::string_view(c.mode).empty()) {
      ASSERT_FALSE(snap) << c.reply;
      EXPECT_EQ(snap.error().Message(), c.err) << c.reply;
      continue;
    }
    ASSERT_TRUE(snap) << c.reply << ": " << snap.error().Message();
    EXPECT_EQ(snap->Mode, c.mode) << c.reply;
    EXPECT_EQ(snap->Legacy, c.legacy) << c.reply;
    EXPECT_EQ(snap->FullAccessSupported, c.full) << c.reply;
    // The reply carries no generation, so the parser leaves it at 0.
    EXPECT_EQ(snap->Generation, 0) << c.reply;
  }
  // The table does not compare the times, so they are checked here, on a legacy reply: they are
  // read without a mode as well.
  auto timed = parseDialogueAccess(RawJson::FromValid(R"({"enabled":true,"expiresAt":90,"ttlSeconds":60})"));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->ExpiresAt, 90);
  EXPECT_EQ(timed->TTLSeconds, 60);
}

}  // namespace
}  // namespace nolt::core::testing

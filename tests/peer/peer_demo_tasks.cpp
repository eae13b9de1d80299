/*
 * Answers the task methods of a test agent from an in-memory store that its handlers share through
 * one TasksDemo. Goals are read, merged and cleared there, and a change is announced to the
 * connected sessions before the reply goes out. Forks are full copies of a thread, cut after a
 * chosen turn. Review turns are kept beside their thread and joined to its turns when
 * "thread/read" is answered. Threads not held here come from the "thread/read" handler that was
 * installed earlier, so that one must be in place before InstallTasksDemo runs.
 */
#include "peer/peer_demo_tasks.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "peer/peer_demo.h"

namespace nolt::testpeer {

namespace {

// Shared by the handlers through a shared_ptr, so it lives as long as one of them does. Once the
// handlers are installed, mu guards the maps and the counter.
struct TasksDemo {
  std::mutex mu;
  std::map<std::string, Json> goals;        // thread id -> goal object
  std::map<std::string, Json> forks;        // fork id -> thread object with its turns
  std::map<std::string, Json> reviewTurns;  // thread id -> review turns
  // One counter numbers forks and review turns alike: a fork followed by a review gives
  // "demo-fork-1" and "review-turn-2".
  int next = 1;
};

// The thread object an earlier handler reads, with its turns; null when unknown.
Json readThrough(const MethodHandler& read, const std::string& id) {
  // An agent without an earlier handler counts as knowing no thread, so callers need just the null
  // check.
  if (!read) return Json();
  rpc::Message m;
  m.Method = "thread/read";
  // The turns are asked for explicitly because the callers cut or page them.
  m.Params = RawJson::Of(Json{{"threadId", id}, {"includeTurns", true}});
  AgentReply r = read(m);
  if (r.kind != AgentReply::Kind::kResult) return Json();
  auto body = r.result.Parse();
  // A result that is not an object, or has no thread object, ends up as null like an error reply
  // does.
  const Json* thread = body && body->is_object() ? ObjAt(*body, "thread") : nullptr;
  return thread != nullptr ? *thread : Json();
}

}  // namespace

Json DemoSkillsOf(const std::string& cwd) {
  auto skill = [&](const char* name, const char* title, const char* about, bool enabled) {
    return Json{{"name", name},
                {"path", cwd + "/.codex/skills/" + name + "/SKILL.md"},
                {"enabled", enabled},
                {"interface", {{"displayName", title}, {"shortDescription", about}}}};
  };
  return Json{{"cwd", cwd},
              {"skills", Json::array({skill("tests", "Тесты", "Запускает тесты проекта и разбирает падения", true),
                                      skill("release", "Выпуск", "Готовит заметки к выпуску", true),
                                      skill("deploy", "Выкладка", "Выкладывает на стенд", false)})},
              {"errors", Json::array()}};
}

void InstallTasksDemo(TestAgent& agent) {
  auto demo = std::make_shared<TasksDemo>();
  // Taken before "thread/read" is replaced below; looked up later it would be the new handler,
  // which would then call itself.
  const MethodHandler earlier_read = agent.Handler("thread/read");
  TestAgent* a = &agent;

  // The long dialogue works towards a goal with a plan of its first turn.
  demo->goals[DemoAgent::kLongDialogue] = Json{{"objective", "Перевести оплату на новый API банка без простоя"},
                                               {"status", "active"},
                                               {"tokenBudget", 200000},
                                               {"tokensUsed", 48500},
                                               {"timeUsedSeconds", 3900}};
  agent.Handle("thread/goal/get", [demo, a](const rpc::Message& m) {
    const std::string id = StrAt(ParamsOf(m), "threadId");
    if (id == DemoAgent::kLongDialogue) {
      auto step = [](const char* text, const char* status) { return Json{{"step", text}, {"status", status}}; };
      // The plan goes out before the goal is returned and before mu is taken, so no notification
      // is sent under the lock. It is repeated on each read of this dialogue's goal.
      a->NotifyAll("turn/plan/updated",
                   Json{{"threadId", id},
                        {"turnId", "turn-0"},
                        {"explanation", "Сначала подпись и повторы, затем выкат по процентам."},
                        {"plan", Json::array({step("Подписать запросы HMAC-SHA256", "completed"),
                                              step("Повтор при 5xx с паузой", "completed"),
                                              step("Вебхуки и статусы платежей", "inProgress"),
                                              step("Возвраты", "pending"), step("Выкат по процентам", "pending")})}});
    }
    std::lock_guard lock(demo->mu);
    auto it = demo->goals.find(id);
    // A dialogue without a goal gets a result whose goal is null, not an error.
    return AgentReply::Result(Json{{"goal", it == demo->goals.end() ? Json() : it->second}});
  });
  agent.Handle("thread/goal/set", [demo, a](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    const std::string id = StrAt(p, "threadId");
    Json goal;
    {
      std::lock_guard lock(demo->mu);
      // Makes a null entry for an unknown thread, which the next line turns into a goal with its
      // defaults. From then on, new and existing goals take the same path.
      Json& g = demo->goals[id];
      if (g.is_null()) g = Json{{"objective", ""}, {"status", "active"}, {"tokensUsed", 0}, {"timeUsedSeconds", 0}};
      // Members that are absent from the request keep their value, so a request with a status
      // alone pauses or resumes a goal without touching its objective or budget.
      if (const Json* o = Member(p, "objective")) g["objective"] = *o;
      if (const Json* b = Member(p, "tokenBudget")) g["tokenBudget"] = *b;
      if (const Json* st = Member(p, "status")) g["status"] = *st;
      if (StrAt(g, "objective").empty()) {
        // A goal needs an objective. The entry is removed so that the one just made for an unknown
        // thread does not stay behind half filled.
        demo->goals.erase(id);
        return AgentReply::Error(-32602, "goal objective is required");
      }
      // Copied under the lock, because the notification and the reply are built after it is
      // released, when another request may already be changing the stored goal.
      goal = g;
    }
    a->NotifyAll("thread/goal/updated", Json{{"threadId", id}, {"goal", goal}});
    return AgentReply::Result(Json{{"goal", goal}});
  });
  agent.Handle("thread/goal/clear", [demo, a](const rpc::Message& m) {
    const std::string id = StrAt(ParamsOf(m), "threadId");
    {
      std::lock_guard lock(demo->mu);
      demo->goals.erase(id);
    }
    // Sent even when there was no goal to erase; clearing twice gives the same answer twice.
    a->NotifyAll("thread/goal/cleared", Json{{"threadId", id}});
    return AgentReply::Result(Json::object());
  });
  agent.Handle("skills/list", [](const rpc::Message& m) {
    Json data = Json::array();
    const Json p = ParamsOf(m);
    if (const Json* cwds = ArrAt(p, "cwds")) {
      for (const Json& cwd : *cwds) {
        // Entries that are not strings are passed over, so data can be shorter than cwds.
        if (cwd.is_string()) data.push_back(DemoSkillsOf(cwd.get<std::string>()));
      }
    }
    return AgentReply::Result(Json{{"data", data}});
  });
  agent.Handle("thread/fork", [demo, earlier_read](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    const std::string source = StrAt(p, "threadId");
    const std::string last = StrAt(p, "lastTurnId");
    Json thread;
    {
      std::lock_guard lock(demo->mu);
      // A fork can be forked again: its copy here is looked up first, since the earlier handler
      // does not get to see it.
      if (auto it = demo->forks.find(source); it != demo->forks.end()) thread = it->second;
    }
    // Called without mu held, so the earlier handler's work does not block the other methods.
    if (thread.is_null()) thread = readThrough(earlier_read, source);
    if (thread.is_null()) return AgentReply::Error(-32600, "thread not found: " + source);
    Json turns = Json::array();
    bool found = false;
    if (const Json* held = ArrAt(thread, "turns")) {
      // Copies turns up to and including the one named by lastTurnId. With turns t1, t2, t3 and
      // "t2", the fork holds t1 and t2; the loop stops when it meets t3.
      for (const Json& t : *held) {
        if (found) break;
        turns.push_back(t);
        found = StrAt(t, "id") == last;
      }
    }
    if (!found) return AgentReply::Error(-32600, "turn not found: " + last);
    std::lock_guard lock(demo->mu);
    // The copied thread keeps its other members; only the id, the turns and the name differ from
    // the source.
    thread["id"] = "demo-fork-" + std::to_string(demo->next++);
    thread["turns"] = turns;
    thread["name"] = "";
    demo->forks[StrAt(thread, "id")] = thread;
    return AgentReply::Result(Json{{"thread", thread}});
  });
  // Reads of forks are answered here; other dialogues gain their review turns.
  agent.Handle("thread/read", [demo, earlier_read](const rpc::Message& m) {
    const std::string id = StrAt(ParamsOf(m), "threadId");
    // A unique_lock, so that it can be released before the earlier handler runs.
    std::unique_lock lock(demo->mu);
    if (auto it = demo->forks.find(id); it != demo->forks.end()) return AgentReply::Result(Json{{"thread", it->second}});
    // The contains check keeps operator[] from adding an empty entry for each thread that is read.
    Json extra = demo->reviewTurns.contains(id) ? demo->reviewTurns[id] : Json();
    lock.unlock();
    if (!earlier_read) return AgentReply::NotFound();
    AgentReply r = earlier_read(m);
    // Without review turns the earlier reply is passed on untouched, and so are errors.
    if (extra.is_null() || r.kind != AgentReply::Kind::kResult) return r;
    auto body = r.result.Parse();
    if (!body || !body->is_object() || !ObjAt(*body, "thread")) return r;
    Json& thread = (*body)["thread"];
    // A thread read without its turns still needs an array to append to.
    if (!thread.contains("turns") || !thread["turns"].is_array()) thread["turns"] = Json::array();
    for (const Json& t : extra) thread["turns"].push_back(t);
    return AgentReply::Result(*body);
  });
  agent.Handle("thread/turns/list", [demo, earlier_read](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    const std::string id = StrAt(p, "threadId");
    Json thread;
    {
      std::lock_guard lock(demo->mu);
      if (auto it = demo->forks.find(id); it != demo->forks.end()) thread = it->second;
    }
    if (thread.is_null()) thread = readThrough(earlier_read, id);
    if (thread.is_null()) return AgentReply::Error(-32600, "thread not found: " + id);
    Json turns = ArrAt(thread, "turns") != nullptr ? thread["turns"] : Json::array();
    Json data = Json::array();
    const bool desc = StrAt(p, "sortDirection") == "desc";
    // A limit that is zero, negative or absent means the whole list.
    const int64_t limit = NumAt(p, "limit") > 0 ? NumAt(p, "limit") : int64_t(turns.size());
    for (size_t i = 0; i < turns.size() && int64_t(data.size()) < limit; ++i) {
      // Newest first counts back from the end: with three turns and a limit of 2, indexes 2 and 1
      // are returned.
      data.push_back(turns[desc ? turns.size() - 1 - i : i]);
    }
    return AgentReply::Result(Json{{"data", data}});
  });
  agent.Handle("review/start", [demo](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    const std::string id = StrAt(p, "threadId");
    const Json* target = ObjAt(p, "target");
    if (target == nullptr) return AgentReply::Error(-32602, "target is required");
    std::lock_guard lock(demo->mu);
    const std::string turn_id = "review-turn-" + std::to_string(demo->next++);
    // The review is complete as soon as it is started, so the reply already carries its final
    // message and no notifications follow.
    Json turn = Json{{"id", turn_id},
                     {"status", "completed"},
                     {"items", Json::array({Json{{"type", "agentMessage"},
                                                 {"id", turn_id + "-a"},
                                                 {"text", "Ревью: замечаний нет. Изменения выглядят аккуратно."}}})}};
    // The turn is stored under the thread it belongs to, and a later "thread/read" of that id
    // appends it after the thread's own turns.
    Json& held = demo->reviewTurns[id];
    if (held.is_null()) held = Json::array();
    held.push_back(turn);
    return AgentReply::Result(Json{{"turn", turn}, {"reviewThreadId", id}});
  });
}

}  // namespace nolt::testpeer

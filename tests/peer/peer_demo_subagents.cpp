/*
 * Plays a finished parent dialogue with two subagent threads, one started by the other, whose work
 * completes after a set number of polls. The constructor builds the fixed records; Install then
 * wraps the agent's thread methods, so a request is answered here when it concerns these threads
 * and otherwise goes to the handler that was there before. Progress is not timed: listing a
 * subagent's turns raises its read counter, and status and items are derived from that counter on
 * each reply. One mutex guards the changing state.
 */
#include "peer/peer_demo_subagents.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace nolt::testpeer {

namespace {

// These ids serve twice: as item ids in the turns and, except for the wait call, as keys of
// tasks_. Both uses must match, or a task lookup by call id finds nothing.
constexpr const char* kSpawnReviewer = "demo-sub-call-reviewer";
constexpr const char* kStartReviewer = "demo-sub-start-reviewer";
constexpr const char* kStartTests = "demo-sub-start-tests";
constexpr const char* kSpawnTests = "demo-sub-call-tests";
constexpr const char* kWait = "demo-sub-wait";

// The earlier handler's answer when it is a result: an agent that serves the
// dialogue itself answers for it, with the turns sent since.
std::optional<AgentReply> served(const MethodHandler& before, const char* method, const Json& p) {
  // Returns nothing when there is no earlier handler or it answers with an error; the caller then
  // falls back to its canned turns.
  if (!before) return std::nullopt;
  rpc::Message m;
  m.Method = method;
  m.Params = RawJson::Of(p);
  AgentReply r = before(m);
  if (r.kind != AgentReply::Kind::kResult) return std::nullopt;
  return r;
}

Json text(std::string id, std::string type, std::string body) {
  // User messages carry their text in a content array, the other types in a flat text field.
  if (type == "userMessage") {
    return Json{{"id", id}, {"type", type}, {"content", Json::array({Json{{"type", "text"}, {"text", body}}})}};
  }
  return Json{{"id", id}, {"type", type}, {"text", body}};
}

Json command(std::string id, std::string cmd, std::string out) {
  return Json{{"id", id},       {"type", "commandExecution"}, {"command", cmd},    {"cwd", "/srv/shop-backend"},
              {"status", "completed"}, {"exitCode", 0},      {"aggregatedOutput", out}};
}

// Fixed script of one subagent plus its poll counter. Whether it has ended is not stored but
// worked out by doneLocked.
struct Sub {
  std::string id, parent, nickname, model, effort;
  Json running;   // items while it works
  Json finished;  // items appended when it ends
  // Raised by thread/turns/list and by no other method, so reading or resuming the thread does not
  // bring the end closer.
  int reads = 0;  // of its latest turn
};

class Demo : public SubagentsDemo {
 public:
  explicit Demo(TestAgent& agent) : start_ms_(msOf(agent.clock().Now())) {
    // The scripted work starts a minute before the demo does. The wait call ends at t + 36000, so
    // it is 24 seconds in the past at start. Item times are in milliseconds, while updatedAt and
    // createdAt are in seconds.
    const int64_t t = start_ms_ - 60000;
    parent_ = Json{{"id", kSubagentsDialogue},
                   {"name", "Аудит зависимостей перед релизом"},
                   {"cwd", "/srv/shop-backend"},
                   {"preview", "Проверь зависимости и тесты перед релизом"},
                   {"updatedAt", start_ms_ / 1000},
                   {"createdAt", start_ms_ / 1000 - 600},
                   {"status", {{"type", "idle"}}}};
    Json items = Json::array(
        {text("demo-sub-u1", "userMessage", "Проверь зависимости и тесты перед релизом, работу раздай подзадачам."),
         Json{{"id", kSpawnReviewer},
              {"type", "collabAgentToolCall"},
              {"tool", "spawnAgent"},
              {"status", "completed"},
              {"receiverThreadIds", Json::array({kSubagentReviewer})},
              {"model", "gpt-5-codex"},
              {"reasoningEffort", "high"},
              {"startedAtMs", t},
              {"completedAtMs", t + 800}},
         Json{{"id", kStartReviewer},
              {"type", "subAgentActivity"},
              {"kind", "started"},
              {"agentThreadId", kSubagentReviewer},
              {"agentPath", "/root/reviewer"},
              {"model", "gpt-5-codex"},
              {"reasoningEffort", "high"},
              {"startedAtMs", t + 1000}},
         Json{{"id", kStartTests},
              {"type", "subAgentActivity"},
              {"kind", "started"},
              {"agentThreadId", kSubagentTests},
              {"agentPath", "/root/reviewer/tests"},
              {"model", "gpt-5"},
              {"reasoningEffort", "medium"},
              {"startedAtMs", t + 5000}},
         Json{{"id", kWait},
              {"type", "collabAgentToolCall"},
              {"tool", "wait"},
              {"status", "completed"},
              {"receiverThreadIds", Json::array({kSubagentReviewer, kSubagentTests})},
              {"startedAtMs", t + 6000},
              {"completedAtMs", t + 36000}},
         text("demo-sub-a1", "agentMessage",
              "Раздал работу: ревьюер проверяет зависимости, а он сам запустил подзадачу для тестов.")});
    // The dialogue has a single turn, already completed, even while the subagents still report
    // themselves active.
    parentTurns_ = Json::array({Json{{"id", "demo-sub-turn"}, {"status", "completed"}, {"items", items}}});

    Sub reviewer{kSubagentReviewer, kSubagentsDialogue, "Ревьюер", "gpt-5-codex", "high"};
    reviewer.running = Json::array(
        {text("demo-rv-u", "userMessage", "Проверь зависимости сервиса: устаревшие и уязвимые пакеты."),
         Json{{"id", "demo-rv-r"}, {"type", "reasoning"}, {"summary", Json::array({"**Смотрю lock-файл**"})}},
         command("demo-rv-c1", "pip list --outdated", "requests 2.28.0 2.32.3\nurllib3 1.26.5 2.2.2\n"),
         Json{{"id", kSpawnTests},
              {"type", "collabAgentToolCall"},
              {"tool", "spawnAgent"},
              {"status", "completed"},
              {"receiverThreadIds", Json::array({kSubagentTests})},
              {"model", "gpt-5"},
              {"reasoningEffort", "medium"},
              {"startedAtMs", t + 4000}}});
    reviewer.finished = Json::array({text("demo-rv-a", "agentMessage",
                                          "Устарели requests и urllib3; уязвимостей с высоким уровнем нет. "
                                          "Тесты прошли, обновление безопасно.")});
    Sub tests{kSubagentTests, kSubagentReviewer, "Тестировщик", "gpt-5", "medium"};
    tests.running = Json::array({text("demo-ts-u", "userMessage", "Прогони тесты после обновления requests."),
                                 command("demo-ts-c1", "pytest -q", "212 passed in 41.3s\n")});
    tests.finished = Json::array({text("demo-ts-a", "agentMessage", "212 тестов прошли, падений нет.")});
    // The id is read as the key before the assignment moves the record out, so the key is intact.
    subs_[reviewer.id] = std::move(reviewer);
    subs_[tests.id] = std::move(tests);
    // Spawn and start items of one subagent map to the same task, so a lookup by either id gives
    // the same text, model and effort.
    tasks_ = {
        {kSpawnReviewer, Json{{"tool", "spawnAgent"}, {"message", "Проверь зависимости сервиса: устаревшие и уязвимые пакеты."},
                              {"taskName", "reviewer"}, {"target", "/root/reviewer"}, {"model", "gpt-5-codex"},
                              {"reasoningEffort", "high"}}},
        {kStartReviewer, Json{{"tool", "spawnAgent"}, {"message", "Проверь зависимости сервиса: устаревшие и уязвимые пакеты."},
                              {"taskName", "reviewer"}, {"target", "/root/reviewer"}, {"model", "gpt-5-codex"},
                              {"reasoningEffort", "high"}}},
        {kStartTests, Json{{"tool", "spawnAgent"}, {"message", "Прогони тесты после обновления requests."},
                           {"taskName", "tests"}, {"target", "/root/reviewer/tests"}, {"model", "gpt-5"},
                           {"reasoningEffort", "medium"}}},
        {kSpawnTests, Json{{"tool", "spawnAgent"}, {"message", "Прогони тесты после обновления requests."},
                           {"taskName", "tests"}, {"target", "/root/reviewer/tests"}, {"model", "gpt-5"},
                           {"reasoningEffort", "medium"}}},
    };
  }

  Json Dialogue() override {
    std::lock_guard lock(mu_);
    Json t = parent_;
    t["turns"] = parentTurns_;
    return t;
  }

  // The next n task lookups fail and then lookups work again: with 2, the third call succeeds.
  // Zero turns failing off.
  void FailCollabTasks(int n) override {
    std::lock_guard lock(mu_);
    fail_ = n;
  }
  // Sets the threshold for both subagents and leaves their counters alone, so it takes effect at
  // once: 0 makes both finished, and a higher value can make a finished one active again.
  void FinishAfterReads(int n) override {
    std::lock_guard lock(mu_);
    finish_after_ = n;
  }

  // self must be the shared_ptr that owns this object; the handlers copy it. Handlers to fall back
  // on have to be on the agent before this runs, because they are captured here.
  void Install(TestAgent& agent, const std::shared_ptr<Demo>& self) {
    TestAgent* a = &agent;
    // fn returns a reply to answer the request, or nullopt to pass the original message on. It
    // runs without the lock and takes mu_ itself where it needs it.
    auto wrap = [&](const char* method, std::function<std::optional<AgentReply>(Demo&, const Json&)> fn) {
      MethodHandler before = agent.Handler(method);
      // The handlers keep the demo: nothing else holds it in the demo program.
      agent.Handle(method, [self, fn, before](const rpc::Message& m) {
        if (auto r = fn(*self, ParamsOf(m))) return *r;
        return before ? before(m) : AgentReply::NotFound();
      });
    };
    // The capture is evaluated before wrap installs the new handler, so before is the earlier one
    // and not this lambda.
    wrap("thread/list", [before = agent.Handler("thread/list")](Demo& d, const Json& p) -> std::optional<AgentReply> {
      // The parent dialogue heads the first page.
      if (BoolAt(p, "archived") || !StrAt(p, "cursor").empty() || !before) return std::nullopt;
      rpc::Message m;
      m.Method = "thread/list";
      m.Params = RawJson::Of(p);
      AgentReply r = before(m);
      auto reply = r.result.Parse();
      // An error or a reply without a data array goes back untouched, as there is no list to add
      // to.
      if (r.kind != AgentReply::Kind::kResult || !reply || !ArrAt(*reply, "data")) return r;
      // An agent that already lists the dialogue keeps its own entry; inserting another would show
      // it twice.
      for (const Json& t : (*reply)["data"]) {
        if (StrAt(t, "id") == kSubagentsDialogue) return r;
      }
      // Taken only after the earlier handler has run, so that handler is never called with mu_
      // held.
      std::lock_guard lock(d.mu_);
      (*reply)["data"].insert((*reply)["data"].begin(), d.parent_);
      return AgentReply::Result(*reply);
    });
    // Builds one handler body for both read and resume; method tells served which request to
    // replay to the earlier handler.
    const auto read = [a](const char* method, MethodHandler before) {
      return [a, method, before](Demo& d, const Json& p) -> std::optional<AgentReply> {
      const std::string id = StrAt(p, "threadId");
      // The inner block ends the lock before served is called. mu_ is not recursive, so it also
      // has to be free again for the lock_guard further down.
      if (id == kSubagentsDialogue) {
        {
          // Opening the dialogue announces its subagent threads.
          std::lock_guard lock(d.mu_);
          a->NotifyAll("thread/started", Json{{"thread", d.subRecordLocked(d.subs_.at(kSubagentReviewer))}});
          a->NotifyAll("thread/started", Json{{"thread", d.subRecordLocked(d.subs_.at(kSubagentTests))}});
        }
        // If the earlier handler knows the dialogue its answer wins, since it may hold newer turns
        // than the canned one.
        if (auto r = served(before, method, p)) return r;
      }
      std::lock_guard lock(d.mu_);
      if (id == kSubagentsDialogue) {
        Json t = d.parent_;
        // The dialogue's turns are included whatever the params say; a subagent's turns need
        // includeTurns.
        t["turns"] = d.parentTurns_;
        return AgentReply::Result(Json{{"thread", t}, {"model", "gpt-5-codex"}, {"reasoningEffort", "high"}});
      }
      auto s = d.subs_.find(id);
      // Not one of the demo's threads, so the request passes to the earlier handler.
      if (s == d.subs_.end()) return std::nullopt;
      Json t = d.subRecordLocked(s->second);
      if (BoolAt(p, "includeTurns")) t["turns"] = d.subTurnsLocked(s->second);
      return AgentReply::Result(Json{{"thread", t}});
      };
    };
    wrap("thread/read", read("thread/read", agent.Handler("thread/read")));
    wrap("thread/resume", read("thread/resume", agent.Handler("thread/resume")));
    wrap("thread/items/list", [before = agent.Handler("thread/items/list")](Demo& d, const Json& p) -> std::optional<AgentReply> {
      if (StrAt(p, "threadId") == kSubagentsDialogue) {
        if (auto r = served(before, "thread/items/list", p)) return r;
      }
      std::lock_guard lock(d.mu_);
      const Json* turns = nullptr;
      // Declared out here because turns may point at it; inside the branch it would be gone before
      // the loops below run.
      Json sub;
      if (StrAt(p, "threadId") == kSubagentsDialogue) {
        turns = &d.parentTurns_;
      } else if (auto s = d.subs_.find(StrAt(p, "threadId")); s != d.subs_.end()) {
        sub = d.subTurnsLocked(s->second);
        turns = &sub;
      } else {
        return std::nullopt;
      }
      Json data = Json::array();
      // Items go out newest first, across turns and within each turn. For a running reviewer that
      // means the spawn call, the command, the reasoning, then the user message. It is one page,
      // so the cursor is null.
      for (auto t = turns->rbegin(); t != turns->rend(); ++t) {
        const Json& turn = *t;
        // Lookup on a const object does not create a missing key, so a turn must have items; those
        // built in this class do.
        const Json& items = turn["items"];
        for (auto it = items.rbegin(); it != items.rend(); ++it) data.push_back(Json{{"turnId", turn["id"]}, {"item", *it}});
      }
      return AgentReply::Result(Json{{"data", data}, {"nextCursor", nullptr}});
    });
    wrap("thread/turns/list", [before = agent.Handler("thread/turns/list")](Demo& d, const Json& p) -> std::optional<AgentReply> {
      if (StrAt(p, "threadId") == kSubagentsDialogue) {
        if (auto r = served(before, "thread/turns/list", p)) return r;
      }
      std::lock_guard lock(d.mu_);
      if (StrAt(p, "threadId") == kSubagentsDialogue) {
        Json latest = d.parentTurns_.back();
        // The reply describes the turn's id and status; the items are left to the other methods.
        latest.erase("items");
        return AgentReply::Result(Json{{"data", Json::array({latest})}});
      }
      auto s = d.subs_.find(StrAt(p, "threadId"));
      if (s == d.subs_.end()) return std::nullopt;
      // Counted before the turn is built, so the reply already reflects this poll. With the
      // default of 5, polls 1 to 4 report inProgress and the fifth reports completed. Each
      // subagent has its own count.
      s->second.reads += 1;
      Json latest = d.subTurnsLocked(s->second).back();
      latest.erase("items");
      return AgentReply::Result(Json{{"data", Json::array({latest})}});
    });
    wrap("nolt/collab/tasks", [](Demo& d, const Json& p) -> std::optional<AgentReply> {
      std::lock_guard lock(d.mu_);
      // Checked before the params, so a failing call uses up one failure even if it asks for no
      // ids.
      if (d.fail_ > 0) {
        d.fail_ -= 1;
        return AgentReply::Error(-32000, "хранилище задач недоступно");
      }
      Json tasks = Json::object();
      if (const Json* ids = ArrAt(p, "callIds")) {
        for (const Json& id : *ids) {
          // Unknown ids are left out of the reply rather than reported as an error.
          if (auto t = d.tasks_.find(std::string(StrView(id))); t != d.tasks_.end()) tasks[t->first] = t->second;
        }
      }
      return AgentReply::Result(Json{{"tasks", tasks}});
    });
  }

 private:
  // Static, since the constructor calls it while the members are still being initialised.
  static int64_t msOf(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  }
  // The single test behind both status and items. Like the other Locked helpers it expects the
  // caller to hold mu_; locking again here would deadlock.
  bool doneLocked(const Sub& s) const { return s.reads >= finish_after_; }
  Json subRecordLocked(const Sub& s) const {
    return Json{{"id", s.id},
                {"parentThreadId", s.parent},
                {"agentNickname", s.nickname},
                {"model", s.model},
                {"reasoningEffort", s.effort},
                {"cwd", "/srv/shop-backend"},
                {"status", {{"type", doneLocked(s) ? "idle" : "active"}}}};
  }
  Json subTurnsLocked(const Sub& s) const {
    // Works on a copy, so the final message is appended to the reply and the script stays
    // unchanged between calls.
    Json items = s.running;
    if (doneLocked(s)) {
      for (const Json& i : s.finished) items.push_back(i);
    }
    // The turn id stays the same from poll to poll, so a client sees one turn go from inProgress
    // to completed.
    return Json::array({Json{{"id", s.id + "-turn"}, {"status", doneLocked(s) ? "completed" : "inProgress"}, {"items", items}}});
  }

  // Declared first because members initialise in declaration order and the constructor body
  // derives the other times from it.
  const int64_t start_ms_;
  std::mutex mu_;
  Json parent_, parentTurns_;
  std::map<std::string, Sub> subs_;
  std::map<std::string, Json> tasks_;
  int fail_ = 0;
  int finish_after_ = 5;
};

}  // namespace

std::shared_ptr<SubagentsDemo> InstallSubagentsDemo(TestAgent& agent) {
  // Creation and installation are two steps because the handlers need a shared_ptr to the finished
  // object. They keep it alive even if the caller drops the returned pointer.
  auto demo = std::make_shared<Demo>(agent);
  demo->Install(agent, demo);
  return demo;
}

}  // namespace nolt::testpeer

/*
 * Plays a scripted coding agent over a TestAgent, with dialogues kept in memory and answers
 * written in advance. Build fills in the sample dialogues, then Install registers the request
 * handlers, and those that touch the shared State's changing data do so under one mutex. Work that
 * takes time, such as streaming an answer in pieces or waiting for an approval, runs on worker
 * threads started through Spawn; they store their results under the same mutex and send
 * notifications with it released. Stop wakes the pauses, cancels the shared context and joins the
 * workers.
 */
#include "peer/peer_demo.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/json/json_writer.h"
#include "remote/cloud/cloud_encoding.h"
#include "peer/peer_demo_claude.h"
#include "peer/peer_demo_documents.h"
#include "peer/peer_demo_drafts.h"
#include "peer/peer_demo_executor.h"
#include "peer/peer_demo_executors.h"
#include "peer/peer_demo_library.h"
#include "peer/peer_demo_tasks.h"
#include "peer/peer_demo_integrations.h"
#include "peer/peer_demo_workspace.h"
#include "peer/peer_demo_subagents.h"
#include "peer/peer_demo_sidebar.h"
#include "peer/peer_demo_voice.h"
#include "peer/peer_demo_work.h"

namespace nolt::testpeer {

namespace {

// The order matters: index 0 is the folder of the long dialogue and of the command items, and
// index 2 is both the home of the nginx and QA dialogues and the project that ChangeElsewhere
// renames.
constexpr const char* kProjects[] = {"/srv/shop-backend", "/home/dev/mobile-app", "/srv/infra"};

// Titles of the ordinary dialogues, spread over the projects in turn.
constexpr const char* kTitles[] = {
    "Починить вход по ссылке",      "Обновить зависимости",        "Тесты для корзины",
    "Миграция на PostgreSQL 16",    "Разбор медленных запросов",   "Push-уведомления на Android",
    "Dark theme for settings",      "Ревью pull request #214",     "Ускорить CI",
    "Нарезка логов nginx",          "Кэш каталога в Redis",        "Flaky test in checkout",
    "Переезд на Kotlin 2.0",        "Бэкапы базы по расписанию",   "Rate limiting для API",
    "Экран профиля",                "Terraform: новый стенд",      "Поиск по товарам",
    "Исправить утечку памяти",      "Grafana: дашборд заказов",    "Локализация на казахский",
    "Refactor payment adapters",    "Обновить сертификаты",        "Deep links in the app",
    "Очередь писем через RabbitMQ", "Скидки по промокоду",         "Мониторинг диска",
    "Онбординг новых пользователей", "Split the monolith config",   "Ошибка 502 на проде",
};

// Build and shortTurns both pick from here by index modulo 6, so a dialogue's preview matches the
// start of its first message. A change in the number of entries must reach both places.
constexpr const char* kPreviews[] = {
    "Посмотри, почему падает тест", "Сделай по шагам и проверь сборку", "Нужен короткий план",
    "Can you check the logs?",      "Обнови README после изменений",    "Почему так медленно?",
};

// The long dialogue: what the user asked in each of its turns.
constexpr const char* kLongAsks[] = {
    "Нужно перевести оплату на новый API банка. С чего начнём?",
    "Покажи, где сейчас создаётся платёж",
    "Сделай интерфейс адаптера, чтобы старый и новый API жили рядом",
    "Добавь конфиг для выбора провайдера",
    "Напиши клиент нового API: создание платежа",
    "Как у них устроены подписи запросов?",
    "Реализуй подпись и тест на неё",
    "Запусти тесты",
    "Один тест упал, разберись",
    "Теперь вебхуки: статусы платежа",
    "Сделай таблицу соответствия статусов",
    "Проверь идемпотентность вебхуков",
    "Добавь повтор запросов при 5xx",
    "What about timeouts? Keep them short",
    "Сделай миграцию для новой колонки provider",
    "Прогони миграцию на копии базы",
    "Обнови документацию для поддержки",
    "Добавь метрики: время ответа и ошибки",
    "Покажи дашборд, какие панели нужны",
    "Сделай переключение по проценту пользователей",
    "Проверь нагрузку: 200 платежей в секунду",
    "Что с возвратами?",
    "Реализуй возвраты и тесты",
    "Составь план выката",
    "Подведи итог: что сделано и что осталось",
};

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json userItem(const std::string& id, const std::string& text) {
  return Json{{"id", id}, {"type", "userMessage"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

Json agentItem(const std::string& id, const std::string& text) {
  return Json{{"id", id}, {"type", "agentMessage"}, {"text", text}};
}

// The item is always shown as finished and as run in the first project, whichever dialogue it ends
// up in.
Json commandItem(const std::string& id, const std::string& command, const std::string& output, int exit_code) {
  return Json{{"id", id},         {"type", "commandExecution"}, {"command", command}, {"cwd", kProjects[0]},
              {"status", "completed"}, {"aggregatedOutput", output}, {"exitCode", exit_code}};
}

// The picture the long dialogue's answers show from the server: a BMP of a
// sky and a green hill, made here (24 bits, rows bottom up, 4-byte aligned).
std::string demoChart() {
  constexpr int w = 240, h = 120;
  // BMP rows are padded to a multiple of four bytes. For 240 pixels, (720 + 3) / 4 * 4 = 720, so
  // this width needs no padding, while 241 pixels would take 723 bytes padded to 724.
  constexpr int row = (w * 3 + 3) / 4 * 4;
  // The pixels start after a 14-byte file header and a 40-byte info header, 54 bytes in all, which
  // makes the file 54 + 720 * 120 = 86454 bytes. Zero-filling also sets the header fields not
  // written below, among them the compression field, where zero means plain pixels.
  std::string b(54 + size_t(row) * h, '\0');
  // Writes the low n bytes of v, least significant first, as BMP requires: put(18, 240, 4) stores
  // F0 00 00 00.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, uint32_t(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  // A positive height means the rows run from the bottom up, which is why y below counts from the
  // bottom edge.
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < h; ++y) {  // y from the bottom
    for (int x = 0; x < w; ++x) {
      // The hill's edge swings around row 40 by less than 18 rows. At x = 0 the sine is 0, so rows
      // 0 to 39 are ground and row 40 is already sky.
      const int top = 40 + int(18 * std::sin(double(x) / 28.0));
      const bool ground = y < top;
      const size_t at = 54 + size_t(y) * row + size_t(x) * 3;
      // Pixels are stored blue, green, red. The formulas stay within a byte for this height: the
      // sky's blue falls from 200 to no less than 200 - 119 / 2 = 141, and the ground's green
      // stays below 140 + 58.
      b[at] = char(ground ? 60 : 200 - y / 2);           // blue
      b[at + 1] = char(ground ? 140 + y : 120 + y / 3);  // green
      b[at + 2] = char(ground ? 50 : 70);                // red
    }
  }
  return b;
}

// The answer of the long dialogue's turn i: Markdown with lists, code and
// tables in turn, and the work done for it.
Json longTurn(int i) {
  const std::string n = std::to_string(i);
  // Item ids carry the turn number ("u7", "c7", "a7"), which keeps them unique across the
  // dialogue. i must be a valid index into kLongAsks; Build passes 0 to 24, one for each of its 25
  // entries.
  Json items = Json::array({userItem("u" + n, kLongAsks[i])});
  std::string text;
  // The remainder selects the kind of work and the answer: turn 7 gives 7 % 5 = 2, a file change
  // with the interface's code. The work items are appended here, between the user's message and
  // the agent's answer added after the switch.
  switch (i % 5) {
    case 0:
      text = "## План\n\n"
             "1. Выделить интерфейс `PaymentProvider`.\n"
             "2. Перенести старый клиент за этот интерфейс.\n"
             "3. Написать клиент нового API и включать его **по флагу**.\n\n"
             "> Старый API банк отключит через три месяца, так что выкатываем постепенно.\n";
      break;
    case 1:
      items.push_back(commandItem("c" + n, "/bin/sh -c 'rg -n \"createPayment\" src/'",
                                  "src/payments/service.py:42:    def createPayment(self, order):\n"
                                  "src/payments/legacy_client.py:17:def createPayment(order, amount):\n"
                                  "tests/test_payments.py:88:    svc.createPayment(order)\n",
                                  0));
      text = "Платёж создаётся в `src/payments/service.py`, метод `createPayment`:\n\n"
             "```python\ndef createPayment(self, order):\n"
             "    amount = order.total_with_discounts()\n"
             "    resp = legacy_client.createPayment(order, amount)\n"
             "    return Payment.from_legacy(resp)\n```\n\n"
             "Вызов старого клиента зашит прямо в сервис, его и вынесем.\n";
      break;
    case 2:
      items.push_back(Json{{"id", "f" + n},
                           {"type", "fileChange"},
                           {"status", "completed"},
                           {"changes", Json::array({Json{{"path", "src/payments/provider.py"}, {"kind", "add"}},
                                                    Json{{"path", "src/payments/service.py"}, {"kind", "update"}}})}});
      text = "Готово. Интерфейс:\n\n"
             "```python\nclass PaymentProvider(Protocol):\n"
             "    def create(self, order: Order, amount: Money) -> Payment: ...\n"
             "    def refund(self, payment: Payment, amount: Money) -> Refund: ...\n"
             "    def status(self, payment_id: str) -> PaymentStatus: ...\n```\n\n"
             "- `LegacyProvider` оборачивает старый клиент;\n"
             "- `service.py` получает провайдера через конструктор;\n"
             "- поведение не изменилось, старые тесты проходят.\n";
      break;
    case 3:
      items.push_back(commandItem("c" + n, "/bin/sh -c 'pytest -q tests/payments'",
                                  "........................................ [ 83%]\n"
                                  "........                                 [100%]\n"
                                  "48 passed in 3.41s\n",
                                  0));
      // The picture in this answer is named by a relative path. The "fs/readFile" handler
      // recognises the same path ending and serves demoChart for it, so the two must change
      // together.
      text = "Тесты проходят:\n\n"
             "| Набор | Тестов | Время |\n"
             "|-------|-------:|------:|\n"
             "| payments | 48 | 3,4 с |\n"
             "| webhooks | 17 | 1,1 с |\n"
             "| refunds  | 12 | 0,8 с |\n\n"
             "Время прогона по дням:\n\n"
             "![время прогона](docs/test-times.bmp)\n";
      break;
    default:
      // This branch serves turns 4, 9, 14, 19 and 24. With the test i > 20 the refunds entry is
      // pending until turn 24, which follows the turns that ask about refunds (21 and 22).
      items.push_back(Json{{"id", "p" + n},
                           {"type", "todoList"},
                           {"items", Json::array({Json{{"text", "Клиент нового API"}, {"status", "completed"}},
                                                  Json{{"text", "Вебхуки и статусы"}, {"status", "completed"}},
                                                  Json{{"text", "Возвраты"}, {"status", i > 20 ? "completed" : "pending"}},
                                                  Json{{"text", "Выкат по процентам"}, {"status", "pending"}}})}});
      text = "Сделал. Коротко:\n\n"
             "- [x] запросы подписываются HMAC-SHA256, ключ из `PAYMENTS_SECRET`;\n"
             "- [x] повтор при 5xx: до 3 раз, пауза 200 мс, 400 мс, 800 мс;\n"
             "- [ ] нагрузочный прогон на стенде.\n\n"
             "```bash\nexport PAYMENTS_PROVIDER=bank-v2\nmake test && make deploy-staging\n```\n";
      break;
  }
  items.push_back(agentItem("a" + n, text));
  return Json{{"id", "turn-" + n}, {"status", "completed"}, {"items", items}};
}

// Makes a dialogue of one finished turn. The seed picks the opening phrase and the config file's
// number: seed 9 gives kPreviews[3] and "config/1.yaml".
Json shortTurns(const std::string& title, int seed) {
  Json items = Json::array({userItem("u0", std::string(kPreviews[seed % 6]) + ": " + title),
                            agentItem("a0", "Посмотрел. Причина в конфигурации, поправил и проверил:\n\n"
                                            "- изменён `config/" + std::to_string(seed % 4) + ".yaml`;\n"
                                            "- тесты проходят.\n\n"
                                            "Как собрать и запустить сервис: " + std::string(kDemoGuideLink) +
                                            ", отчёт: [report.pdf](/srv/shop-backend/docs/report.pdf).\n\n" +
                                            DemoLayoutMarker())});
  return Json::array({Json{{"id", "turn-0"}, {"status", "completed"}, {"items", items}}});
}

}  // namespace

std::vector<std::string> DemoAgent::Projects() { return {std::begin(kProjects), std::end(kProjects)}; }

std::string DemoAgent::AnswerText(const std::string& asked) {
  // The quote is held to 120 bytes and its line breaks become spaces, because a Markdown "> "
  // marks a single line and the text after a break could start a block of its own.
  std::string quoted = asked.substr(0, 120);
  for (char& c : quoted) {
    if (c == '\n') c = ' ';
  }
  return "## Принято\n\n"
         "> " + quoted + "\n\n"
         "Сделаю так:\n\n"
         "1. Прочитаю код вокруг задачи и соберу контекст.\n"
         "2. Внесу правку и **прогоню тесты**.\n"
         "3. Коротко опишу, что изменилось.\n\n"
         "```bash\ngit switch -c demo/change\nmake test\n```\n\n"
         "| Шаг | Статус |\n"
         "|-----|--------|\n"
         "| Контекст | готово |\n"
         "| Правка | готово |\n"
         "| Тесты | 48 из 48 |\n\n"
         "Это демонстрационный агент `nolt-testpeer`: ответ написан заранее, код не менялся.\n";
}

// [SECTION] State

struct DemoAgent::State : std::enable_shared_from_this<DemoAgent::State> {
  // A dialogue. Its record changes through edit() alone, which lets go of
  // the record's written form: list pages write each record once a change.
  class Dialogue {
   public:
    explicit Dialogue(Json record) : record_(std::move(record)) {}
    const Json& record() const { return record_; }
    // Clears the written form before handing out the record, so the next list page writes it
    // afresh. Fetch the reference anew for each change and drop it before written() runs or mu is
    // released: a change through an old reference would leave the cached text stale.
    Json& edit() {
      written_.clear();
      return record_;
    }
    // The record as a list page carries it.
    const std::string& written() {
      if (written_.empty()) written_ = WriteJson(record_);
      return written_;
    }

    // turns and archived sit outside the record and do not appear in its written form, so changing
    // them needs no edit().
    Json turns = Json::array();
    bool archived = false;

   private:
    Json record_;          // id, name, cwd, preview, updatedAt, createdAt, status; no turns
    std::string written_;  // record_ written, or empty until a page lists it
  };

  State(TestAgent& agent, DemoOptions options) : agent(agent), options(options) {
    // Requests the workers send to the client are given this context. Stop cancels it before
    // joining them, so that a request still waiting for an answer need not hold up the join.
    const auto [c, cancel] = Context::WithCancel(Context::Background());
    ctx = c;
    stopCtx = cancel;
  }

  // Held by reference, so the TestAgent must outlive this State and its workers.
  TestAgent& agent;
  DemoOptions options;
  Context ctx;
  CancelFunc stopCtx;
  std::mutex mu;
  // Wakes the workers sleeping in Pause.
  std::condition_variable cv;
  bool stop = false;                     // guarded by mu
  std::vector<Dialogue> dialogues;       // guarded by mu
  // A dialogue's place in the list order, by index into dialogues.
  struct Listed {
    int64_t updated = 0;
    std::string id;
    size_t index = 0;
    // Newer updates sort first and equal times fall back to the id, which gives a strict order
    // over distinct ids. The cursor search in List depends on that: a tie without the id could
    // repeat or skip dialogues between pages.
    bool operator<(const Listed& o) const { return updated != o.updated ? updated > o.updated : id < o.id; }
  };
  // The indexes stay valid because dialogues is only ever appended to; archiving sets a flag and
  // leaves the element in place. Erasing or reordering dialogues would break the pages that follow
  // a first page.
  std::vector<Listed> listOrder[2];      // of the last first page, live and archived; guarded by mu
  // Interrupt adds ids here and Stream looks its own turn up between pieces. Ids are not taken out
  // again, which suits turn ids that are not reused.
  std::vector<std::string> interrupted;  // turn ids, guarded by mu
  Json reminders = Json::array();        // guarded by mu
  int64_t reminderRevision = 1;          // guarded by mu
  bool questionAnswered = false;         // guarded by mu
  bool approvalAnswered = false;         // guarded by mu
  bool approvalAsking = false;           // guarded by mu
  std::string accessMode = "ask";        // guarded by mu
  // Shared by new turns and new dialogues, so the numbers of either kind can have gaps.
  int64_t nextID = 1;                    // guarded by mu
  // Finished threads stay here as well, until Stop joins them.
  std::vector<std::thread> workers;      // guarded by mu

  void Build();
  void Install();
  // The caller holds mu and must drop the pointer before releasing it: appending a dialogue can
  // move the vector's elements. Returns null for an unknown id.
  Dialogue* findLocked(const std::string& id) {
    for (Dialogue& d : dialogues) {
      if (StrAt(d.record(), "id") == id) return &d;
    }
    return nullptr;
  }
  // One page of "thread/list": newest update first (ties by id), "limit"
  // dialogues (all without one) after the one the cursor names; the cursor
  // of the page's last dialogue follows when more remain. A first page sorts
  // the dialogues once; the pages after it walk that order.
  AgentReply List(const Json& p) {
    const bool archived = BoolAt(p, "archived");
    const Json* limit_at = Member(p, "limit");
    // A limit that is absent or not an integer becomes 0, which the page loop below reads as no
    // limit, like a negative one.
    const int64_t limit = limit_at != nullptr && limit_at->is_number_integer() ? limit_at->get<int64_t>() : 0;
    const std::string cursor = StrAt(p, "cursor");
    Listed after;
    // A cursor is "updated:id". "1700000000:demo-5" gives updated = 1700000000 and id = "demo-5";
    // "17x:demo-5" is refused because the number stops before the colon. The split is at the first
    // colon, so an id may hold further ones.
    if (!cursor.empty()) {
      const size_t colon = cursor.find(':');
      const char* end = cursor.data() + (colon == std::string::npos ? 0 : colon);
      if (colon == std::string::npos || std::from_chars(cursor.data(), end, after.updated).ptr != end) {
        return AgentReply::Error(-32602, "invalid cursor: " + cursor);
      }
      after.id = cursor.substr(colon + 1);
    }
    std::lock_guard lock(mu);
    std::vector<Listed>& order = listOrder[archived ? 1 : 0];
    // A later page also sorts when no order is kept yet, for example when a client comes with a
    // cursor before any first page was asked for. Otherwise the order stays as it was, so a
    // dialogue updated between two pages keeps its old place and is not listed twice.
    if (cursor.empty() || order.empty()) {
      order.clear();
      for (size_t i = 0; i < dialogues.size(); ++i) {
        if (dialogues[i].archived == archived) {
          order.push_back({NumAt(dialogues[i].record(), "updatedAt"), StrAt(dialogues[i].record(), "id"), i});
        }
      }
      std::sort(order.begin(), order.end());
    }
    // upper_bound finds the first entry strictly after the cursor, and the cursor's own dialogue
    // need not be in the order. With (900, a), (900, b), (700, c) and the cursor "900:a", the page
    // starts at b.
    auto at = cursor.empty() ? order.begin() : std::upper_bound(order.begin(), order.end(), after);
    // {"data":[records],"nextCursor":text or null}, from the records' written forms.
    std::string page = "{\"data\":[";
    int64_t listed = 0;
    for (; at != order.end() && (limit <= 0 || listed < limit); ++at) {
      // The order may be older than the archived flags, so each entry is checked again. Skipped
      // entries do not count towards the limit.
      if (at->index < dialogues.size() && dialogues[at->index].archived == archived) {
        if (listed++ > 0) page += ',';
        page += dialogues[at->index].written();
      }
    }
    page += "],\"nextCursor\":";
    // The cursor is the last entry walked. Testing against begin() keeps std::prev valid.
    if (at != order.end() && at != order.begin()) {
      AppendJsonString(page, std::to_string(std::prev(at)->updated) + ":" + std::prev(at)->id);
    } else {
      page += "null";
    }
    page += '}';
    // The page is already JSON text built from the cached records, so it goes out as written
    // instead of being parsed into a Json first.
    return AgentReply::Written(std::move(page));
  }
  // Joins a copy of the record with the turns, leaving the stored record without them so that list
  // pages stay small. The caller holds mu.
  Json threadOf(const Dialogue& d) const {
    Json t = d.record();
    t["turns"] = d.turns;
    return t;
  }
  // Takes mu itself, so a caller must not hold it: std::mutex is not recursive. Once stop is set
  // nothing more is started, which means Stop has every worker in hand when it swaps the list out.
  void Spawn(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (stop) return;
    workers.emplace_back(std::move(fn));
  }
  // Sleeps for d; false when stopped first.
  bool Pause(Duration d) {
    std::unique_lock lock(mu);
    // The predicate looks at stop alone, so the wake-up from Interrupt does not cut a pause short;
    // a turn notices its interruption at its next check between pieces.
    return !cv.wait_for(lock, d, [&] { return stop; });
  }
  AgentReply StartTurn(const Json& params);
  AgentReply Interrupt(const Json& params);
  void Stream(const std::string& thread_id, const std::string& turn_id, const std::string& answer);
  void AskApproval();
  void AskFollowUps();
  void ShowLocalPC();
  void ChangeElsewhere();
  std::shared_ptr<SidebarStore> sidebar;
  bool localShown = false;       // guarded by mu
  bool elsewhereStarted = false;  // guarded by mu
  int64_t limitsUsed = 34;        // guarded by mu
};

void DemoAgent::State::Build() {
  // One clock reading serves the whole set, so the ages below are exact relative to each other. No
  // lock is taken because the constructor runs Build before any handler is registered.
  const int64_t now = nowSeconds();
  auto add = [&](std::string id, std::string name, const char* cwd, std::string preview, int64_t ago, Json turns,
                 bool archived = false, std::string status = "idle") {
    Dialogue d(Json{{"id", std::move(id)}, {"name", std::move(name)}, {"cwd", cwd}, {"preview", std::move(preview)},
                    {"updatedAt", now - ago}, {"createdAt", now - ago - 3600}, {"status", {{"type", status}}}});
    // Each turn starts two minutes before the next, the last one ending at
    // the dialogue's update, as the server dates them.
    const int64_t n = turns.is_array() ? int64_t(turns.size()) : 0;
    for (int64_t k = 0; k < n; ++k) {
      Json& turn = turns[size_t(k)];
      // For the long dialogue, ago is 120 and n is 25: turn 0 starts at now - 120 - 25 * 120 = now
      // - 3120, and turn 24 at now - 240. The creation time, now - 3720, still lies before the
      // first turn; that holds for up to 30 turns.
      const int64_t started = now - ago - (n - k) * 120;
      if (!turn.contains("startedAt")) turn["startedAt"] = started;
      // A turn in progress gets no completion time, since Stream sets it when the turn ends.
      if (!turn.contains("completedAt") && StrAt(turn, "status") != "inProgress") turn["completedAt"] = started + 60;
    }
    d.turns = std::move(turns);
    d.archived = archived;
    dialogues.push_back(std::move(d));
  };
  Json long_turns = Json::array();
  for (int i = 0; i < 25; ++i) long_turns.push_back(longTurn(i));
  add(kLongDialogue, "Перенос оплаты на новый API банка", kProjects[0], kLongAsks[0], 120, std::move(long_turns));

  // This turn is left in progress without an answer. AskApproval later streams the answer into it
  // under the same id, "turn-0".
  Json waiting = Json::array({Json{{"id", "turn-0"},
                                   {"status", "inProgress"},
                                   {"items", Json::array({userItem("u0", "Перезапусти nginx на стенде и проверь 502")})}}});
  add(kApprovalDialogue, "Ошибка 502 на стенде", kProjects[2], "Перезапусти nginx", 300, std::move(waiting), false,
      "active");
  add(kQuestionDialogue, "Новый стенд для QA", kProjects[2], "Подними стенд для QA", 900, shortTurns("стенд", 1));

  // The three dialogues above count towards the requested number and are made even when fewer are
  // asked for: 20 gives 17 ordinary ones, and 2 gives none.
  const int ordinary = std::max(0, options.dialogues - 3);
  for (int i = 0; i < ordinary; ++i) {
    // After the 30 titles are used up they repeat with a number: i = 34 takes kTitles[4] and adds
    // " (2)", as 34 / 30 + 1 = 2.
    const std::string title = std::string(kTitles[i % 30]) + (i >= 30 ? " (" + std::to_string(i / 30 + 1) + ")" : "");
    // Ages grow by 4000 seconds, so the list order follows i. Every twelfth dialogue is archived,
    // starting with demo-11, which is updated 1800 + 11 * 4000 = 45800 seconds ago.
    add("demo-" + std::to_string(i), title, kProjects[i % 3], kPreviews[i % 6], 1800 + int64_t(i) * 4000,
        shortTurns(title, i), /*archived=*/i % 12 == 11);
  }
  // The next UTC midnight plus six hours. With now = 100000 that is (1 + 1) * 86400 + 21600 =
  // 194400, so the reminder is due between 6 and 30 hours ahead.
  const int64_t tomorrow = (now / 86400 + 1) * 86400 + 6 * 3600;
  reminders.push_back(Json{{"id", "demo-reminder-1"},
                           {"text", "Проверить выкат оплаты на 10 % пользователей"},
                           {"threadId", kLongDialogue},
                           {"dueAt", tomorrow},
                           {"offsetMinutes", 180},
                           {"status", "pending"},
                           {"revision", 1},
                           {"operationId", "demo-op-1"}});
}

AgentReply DemoAgent::State::StartTurn(const Json& params) {
  const std::string thread_id = StrAt(params, "threadId");
  // Each text part stays an element of its own, as the server keeps them: an
  // attachment line joined to the text before it is no longer one.
  std::string asked;
  Json content = Json::array();
  if (const Json* input = ArrAt(params, "input")) {
    for (const Json& part : *input) {
      if (StrAt(part, "type") != "text") continue;
      // asked joins the text parts for the preview and the quoted answer, while content keeps them
      // apart for the stored message. Parts "a" and "b" give "a\nb" in one and two elements in the
      // other.
      if (!asked.empty()) asked += '\n';
      asked += StrAt(part, "text");
      content.push_back(Json{{"type", "text"}, {"text", StrAt(part, "text")}});
    }
  }
  std::string turn_id;
  Json turn;
  {
    std::lock_guard lock(mu);
    Dialogue* d = findLocked(thread_id);
    if (d == nullptr || d->archived) return AgentReply::Error(-32600, "thread not found: " + thread_id);
    turn_id = "turn-live-" + std::to_string(nextID++);
    turn = Json{{"id", turn_id},
                {"status", "inProgress"},
                {"startedAt", nowSeconds()},
                {"items", Json::array({userItem(turn_id + "-u", asked)})}};
    // With no text part the item made by userItem stays, holding one empty text.
    if (!content.empty()) turn["items"][0]["content"] = content;
    // The client's own message id is returned on the item, which lets it match the stored message
    // with the one it sent.
    if (const std::string client = StrAt(params, "clientUserMessageId"); !client.empty()) turn["items"][0]["clientId"] = client;
    // The turn is stored before the worker starts, because Stream finds it by id to read its start
    // time and to add the results.
    d->turns.push_back(turn);
    Json& record = d->edit();
    record["status"] = Json{{"type", "active"}};
    record["updatedAt"] = nowSeconds();
    if (!asked.empty()) record["preview"] = asked.substr(0, 80);
  }
  auto self = shared_from_this();
  // The lock was released with the block above, as Spawn takes it again. The worker holds a shared
  // pointer, so the State stays alive until the stream ends.
  Spawn([self, thread_id, turn_id, asked] { self->Stream(thread_id, turn_id, AnswerText(asked)); });
  return AgentReply::Result(Json{{"turn", turn}});
}

AgentReply DemoAgent::State::Interrupt(const Json& params) {
  // Just records the id. The worker streaming the turn sees it at its next check, stores the part
  // sent so far and reports the turn as interrupted.
  std::lock_guard lock(mu);
  interrupted.push_back(StrAt(params, "turnId"));
  cv.notify_all();
  return AgentReply::Result(Json::object());
}

// Sends one turn as a live agent would: status active, turn started, the work items, the answer in
// pieces, then the completed item and turn and status idle. The turn must already be stored in the
// dialogue. mu is taken for short looks at the State and is not held while notifying or pausing,
// so other requests are served meanwhile.
void DemoAgent::State::Stream(const std::string& thread_id, const std::string& turn_id, const std::string& answer) {
  if (!Pause(std::chrono::milliseconds(300))) return;  // the reply to the start goes first
  auto session = agent.CodexSession();
  if (!session) return;
  const std::string item_id = turn_id + "-a";
  auto cut = [&] {
    std::lock_guard lock(mu);
    return std::find(interrupted.begin(), interrupted.end(), turn_id) != interrupted.end();
  };
  (void)session->Notify("thread/status/changed", {{"threadId", thread_id}, {"status", {{"type", "active"}}}});
  int64_t started_at = 0;
  {
    std::lock_guard lock(mu);
    if (Dialogue* d = findLocked(thread_id)) {
      for (const Json& t : d->turns) {
        if (StrAt(t, "id") == turn_id) started_at = NumAt(t, "startedAt");
      }
    }
  }
  (void)session->Notify("turn/started", {{"threadId", thread_id},
                                         {"turn", {{"id", turn_id}, {"status", "inProgress"}, {"startedAt", started_at}}}});
  Json work = Json::array();
  // work collects the items shown before the answer, which are stored with the turn once the
  // answer ends.
  if (!StreamDemoWork(*session, thread_id, turn_id, [&] { return Pause(options.piece_delay); }, cut, work)) return;
  (void)session->Notify("item/started", {{"threadId", thread_id}, {"turnId", turn_id},
                                         {"item", agentItem(item_id, "")}});
  std::string sent;
  bool stopped = false;
  for (size_t at = 0; at < answer.size();) {
    if (cut()) {
      stopped = true;
      break;
    }
    // Pieces are 12 bytes, extended so that no UTF-8 character is split; continuation bytes have
    // the top bits 10. In "## Принято" byte 12 is the second byte of "я", so the first piece grows
    // to 13 bytes, "## Приня".
    size_t end = std::min(answer.size(), at + 12);
    while (end < answer.size() && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) ++end;  // whole characters
    const std::string piece = answer.substr(at, end - at);
    if (!session->Notify("item/agentMessage/delta",
                         {{"threadId", thread_id}, {"turnId", turn_id}, {"itemId", item_id}, {"delta", piece}})) {
      return;
    }
    // sent holds what has gone out, so an interrupted turn is stored with exactly the text the
    // client received.
    sent += piece;
    at = end;
    if (!Pause(options.piece_delay)) return;
  }
  const std::string status = stopped ? "interrupted" : "completed";
  const int64_t completed = nowSeconds();
  int64_t started = 0;
  {
    std::lock_guard lock(mu);
    if (Dialogue* d = findLocked(thread_id)) {
      // The stored turn is finished before the completion notifications below go out, so a client
      // that reads the thread on "turn/completed" finds its final state.
      for (Json& t : d->turns) {
        // The work items go in ahead of the answer, the order in which they were streamed.
        if (StrAt(t, "id") != turn_id) continue;
        t["status"] = status;
        t["completedAt"] = completed;
        started = NumAt(t, "startedAt");
        for (const Json& w : work) t["items"].push_back(w);
        t["items"].push_back(agentItem(item_id, sent));
      }
      Json& record = d->edit();
      record["status"] = Json{{"type", "idle"}};
      record["updatedAt"] = nowSeconds();
    }
  }
  (void)session->Notify("item/completed", {{"threadId", thread_id}, {"turnId", turn_id},
                                           {"item", agentItem(item_id, sent)}});
  (void)session->Notify("turn/completed",
                        {{"threadId", thread_id},
                         {"turn", {{"id", turn_id}, {"status", status}, {"startedAt", started}, {"completedAt", completed}}}});
  (void)session->Notify("thread/status/changed", {{"threadId", thread_id}, {"status", {{"type", "idle"}}}});
}

// One command approval in the dialogue that waits for it, asked again on each
// new connection until it is answered.
void DemoAgent::State::AskApproval() {
  {
    std::lock_guard lock(mu);
    // Each "initialize" starts this method. The two flags keep a second question from being sent
    // while one is open or after one was answered.
    if (approvalAnswered || approvalAsking) return;
    approvalAsking = true;
  }
  std::shared_ptr<AgentSession> session;
  if (Pause(options.approval_delay)) session = agent.CodexSession();
  // Starting from a failure lets a missing session, a failed request and an error reply end the
  // same way, with an empty decision.
  Result<rpc::Message> reply = Fail(Error::New("no session"));
  if (session) {
    reply = session->Request(ctx, "item/commandExecution/requestApproval",
                             Json{{"threadId", kApprovalDialogue},
                                  {"turnId", "turn-0"},
                                  {"itemId", "approval-1"},
                                  {"command", "/bin/sh -c 'sudo systemctl restart nginx'"},
                                  {"cwd", kProjects[2]},
                                  {"reason", "Перезапуск nginx на стенде, чтобы убрать 502"}});
  }
  std::string decision;
  if (reply && !reply->Error) {
    auto body = reply->Result.Parse();
    if (body) decision = StrAt(*body, "decision");
  }
  {
    std::lock_guard lock(mu);
    // Cleared on failure too; otherwise a connection lost while the question was open would keep
    // the next one from asking.
    approvalAsking = false;
    if (decision.empty()) return;
    approvalAnswered = true;
  }
  const bool accepted = decision == "accept" || decision == "acceptForSession";
  // A refusal also completes the waiting turn, with a different text, and then the scene ends. An
  // accepted restart goes on to the follow-ups on this same worker.
  Stream(kApprovalDialogue, "turn-0",
         accepted ? "Перезапустил nginx:\n\n```\n$ systemctl is-active nginx\nactive\n```\n\n502 больше нет, "
                    "стенд отвечает за 40 мс.\n"
                  : "Хорошо, nginx не трогаю. Могу посмотреть логи без перезапуска.\n");
  if (accepted) AskFollowUps();
}

// After the restart the agent goes on by itself in a new turn: it asks to
// change the nginx configuration, then asks through a tool which time-out to
// set, and answers with what was chosen.
void DemoAgent::State::AskFollowUps() {
  // The id is fixed, which works because approvalAnswered lets this method run once for a State.
  const std::string turn_id = "turn-1";
  const Json change = Json{{"id", "change-1"},
                           {"type", "fileChange"},
                           {"status", "inProgress"},
                           {"changes", Json::array({Json{{"path", "/etc/nginx/conf.d/stand.conf"},
                                                         {"kind", "update"},
                                                         {"diff", "-    proxy_read_timeout 10s;\n+    proxy_read_timeout 60s;\n"}}})}};
  {
    // The turn is in the store before it is announced, so a client that reads the thread on
    // "turn/started" finds it there. Its item is the change itself, with no user message, since
    // the agent acts on its own.
    std::lock_guard lock(mu);
    Dialogue* d = findLocked(kApprovalDialogue);
    if (d == nullptr) return;
    d->turns.push_back(Json{{"id", turn_id}, {"status", "inProgress"}, {"items", Json::array({change})}});
    d->edit()["status"] = Json{{"type", "active"}};
  }
  if (!Pause(options.piece_delay)) return;
  auto session = agent.CodexSession();
  if (!session) return;
  const Json ids = {{"threadId", kApprovalDialogue}, {"turnId", turn_id}};
  (void)session->Notify("thread/status/changed", {{"threadId", kApprovalDialogue}, {"status", {{"type", "active"}}}});
  (void)session->Notify("turn/started", {{"threadId", kApprovalDialogue}, {"turn", {{"id", turn_id}, {"status", "inProgress"}}}});
  (void)session->Notify("item/started", {{"threadId", kApprovalDialogue}, {"turnId", turn_id}, {"item", change}});
  Json ask = ids;
  ask["itemId"] = "change-1";
  ask["reason"] = "Поднять таймаут nginx до 60 с, чтобы 502 не возвращались";
  auto approved = session->Request(ctx, "item/fileChange/requestApproval", ask);
  std::string decision;
  if (approved && !approved->Error) {
    if (auto body = approved->Result.Parse()) decision = StrAt(*body, "decision");
  }
  // No decision, for instance after a lost connection, ends the scene here, with the change still
  // shown as in progress.
  if (decision.empty()) return;
  const bool changed = decision == "accept" || decision == "acceptForSession";
  // The finished item keeps the id "change-1", so it replaces the one announced as started.
  Json done = change;
  done["status"] = changed ? "completed" : "declined";
  (void)session->Notify("item/completed", {{"threadId", kApprovalDialogue}, {"turnId", turn_id}, {"item", done}});
  Json question = ids;
  question["itemId"] = "input-1";
  question["questions"] = Json::array({Json{{"id", "check"},
                                            {"header", "Проверка"},
                                            {"question", "Как проверить стенд после правки?"},
                                            {"options", Json::array({Json{{"label", "curl"}, {"description", "Один запрос к /health"}},
                                                                     Json{{"label", "нагрузка"},
                                                                          {"description", "Минута нагрузки через wrk"}}})}}});
  auto answered = session->Request(ctx, "item/tool/requestUserInput", question);
  std::string chosen;
  if (answered && !answered->Error) {
    if (auto body = answered->Result.Parse()) {
      // The expected reply is {"answers": {"check": {"answers": ["curl"]}}}, which gives chosen =
      // "curl". A missing or differently shaped level leaves chosen empty, and the final text then
      // says that the check is skipped.
      if (const Json* a = ObjAt(*body, "answers"); a != nullptr && a->is_object()) {
        if (const Json* check = ObjAt(*a, "check"); check != nullptr && check->is_object()) {
          if (const Json* list = ArrAt(*check, "answers"); list != nullptr && !list->empty()) chosen = Str((*list)[0]);
        }
      }
    }
  }
  {
    std::lock_guard lock(mu);
    if (Dialogue* d = findLocked(kApprovalDialogue)) {
      for (Json& t : d->turns) {
        // Puts the finished change in place of the pending one. It has to come before Stream,
        // which appends the answer to the items.
        if (StrAt(t, "id") == turn_id) t["items"] = Json::array({done});
      }
    }
  }
  Stream(kApprovalDialogue, turn_id,
         (changed ? "Таймаут поднят до 60 с. " : "Конфиг не менял. ") +
             (chosen.empty() ? std::string("Проверку пропускаю.\n") : "Проверка: " + chosen + " — стенд отвечает, 502 нет.\n"));
}

// With access to the user's PC on, the agent looks at it once: the PC's
// description and its host name from a command, in a dialogue of their own.
void DemoAgent::State::ShowLocalPC() {
  {
    std::lock_guard lock(mu);
    if (localShown) return;
    // Set before the pause, so that a second registration arriving meanwhile does not start
    // another look.
    localShown = true;
  }
  if (!Pause(options.piece_delay)) return;
  auto session = agent.CodexSession();
  if (!session) return;
  // Calls one method on the user's PC and folds a failed call and an error reply into {"error":
  // text}, so the code below can show either as text. The request id takes the method's name after
  // the prefix: "nolt/local/info" becomes "demo-info".
  auto call = [&](const char* method, const Json& params) -> Json {
    auto r = session->RequestAs(ctx, std::string("demo-") + (method + std::string_view("nolt/local/").size()), method,
                                params);
    if (!r) return Json{{"error", r.error().Message()}};
    if (r->Error) return Json{{"error", r->Error->Message}};
    auto body = r->Result.Parse();
    return body && body->is_object() ? *body : Json::object();
  };
  const Json info = call("nolt/local/info", Json::object());
  const Json ran = call("nolt/local/exec", Json{{"argv", Json::array({"hostname"})}, {"timeoutSeconds", 10}});
  std::string text;
  if (const std::string err = StrAt(info, "error"); !err.empty()) {
    text = "Не удалось узнать, что это за ПК: " + err + "\n";
  } else {
    text = "Вижу ваш ПК:\n\n| | |\n|---|---|\n| Имя | " + StrAt(info, "hostname") + " |\n| Система | " +
           StrAt(info, "os") + " |\n| Пользователь | " + StrAt(info, "user") + " |\n| Домашняя папка | " +
           StrAt(info, "home") + " |\n";
  }
  std::string output = StrAt(ran, "stdout");
  // With no standard output the command item shows the error text, so a refused call is visible in
  // the dialogue.
  if (output.empty()) output = StrAt(ran, "error");
  const int64_t now = nowSeconds();
  Dialogue d(Json{{"id", "demo-local"},     {"name", "Доступ к этому ПК"}, {"cwd", kProjects[0]},
                  {"preview", "Что это за ПК?"}, {"updatedAt", now},          {"createdAt", now},
                  {"status", {{"type", "idle"}}}});
  Json command = commandItem("local-c", "hostname", output, int(NumAt(ran, "exitCode")));
  d.turns = Json::array({Json{{"id", "turn-0"},
                              {"status", "completed"},
                              {"items", Json::array({userItem("local-u", "Что это за ПК?"), command,
                                                     agentItem("local-a", text)})}}});
  {
    std::lock_guard lock(mu);
    // The id is fixed, so an existing dialogue of that name is left as it is and nothing is
    // announced.
    if (findLocked("demo-local") != nullptr) return;
    // A copy goes into the list, because d is used once more after the lock is released.
    dialogues.push_back(d);
  }
  (void)session->Notify("thread/started", {{"thread", d.record()}});
}

// Changes made elsewhere, one after another: another device pins the long
// dialogue and names a project, an archived dialogue comes back, and the
// account's limits move; each is announced as its server would.
void DemoAgent::State::ChangeElsewhere() {
  // Without a delay in the options nothing happens. Every step waits the same delay and gives up
  // once stop is set. The State or the sidebar is changed before its notification, so a client
  // that reads again on hearing it gets the new value.
  if (!options.elsewhere_delay || !Pause(*options.elsewhere_delay)) return;
  sidebar->Pin(kLongDialogue);
  agent.NotifyAll("nolt/pins/updated", Json::object());
  if (!Pause(*options.elsewhere_delay)) return;
  sidebar->Name(kProjects[2], "Инфраструктура");
  agent.NotifyAll("nolt/projectNames/updated", Json::object());
  if (!Pause(*options.elsewhere_delay)) return;
  std::string back;
  {
    std::lock_guard lock(mu);
    // Takes the first archived dialogue in stored order, normally demo-11, and gives it a new
    // update time, which moves it to the top of the live list.
    for (Dialogue& d : dialogues) {
      if (!d.archived) continue;
      d.archived = false;
      d.edit()["updatedAt"] = nowSeconds();
      back = StrAt(d.record(), "id");
      break;
    }
  }
  if (!back.empty()) agent.NotifyAll("thread/unarchived", Json{{"threadId", back}});
  if (!Pause(*options.elsewhere_delay)) return;
  {
    std::lock_guard lock(mu);
    // "account/rateLimits/read" reports this value, which started at 34.
    limitsUsed = 58;
  }
  agent.NotifyAll("account/updated", Json::object());
}

void DemoAgent::State::Install() {
  auto self = shared_from_this();
  auto params = [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    // Parameters that are missing, malformed or not an object become an empty object, so the
    // handlers can look up members without checking first.
    return p && p->is_object() ? *p : Json::object();
  };
  auto on = [&](const char* method, std::function<AgentReply(State&, const Json&)> fn) {
    // The agent keeps the handler, so it holds a weak pointer: a strong one would keep the State
    // alive as long as the agent. Once the State is gone the method answers as not found.
    std::weak_ptr<State> weak = self;
    agent.Handle(method, [weak, fn, params](const rpc::Message& m) {
      auto s = weak.lock();
      if (!s) return AgentReply::NotFound();
      return fn(*s, params(m));
    });
  };

  // Set before the "initialize" handler is registered, because ChangeElsewhere, which that handler
  // starts, uses sidebar.
  sidebar = InstallSidebarDemo(agent);
  auto executorRules = InstallExecutorDemo(agent, kLongDialogue,
                      std::chrono::duration_cast<std::chrono::seconds>(options.executor_soon).count());
  InstallExecutorsDemo(agent, kLongDialogue, executorRules);
  // Each new connection starts an approval worker, and AskApproval decides whether to ask. The
  // changes made elsewhere start once for the State's lifetime. The lock sits in a block of its
  // own because Spawn takes mu.
  on("initialize", [](State& s, const Json&) {
    auto keep = s.shared_from_this();
    s.Spawn([keep] { keep->AskApproval(); });
    {
      std::lock_guard lock(s.mu);
      if (s.elsewhereStarted || !s.options.elsewhere_delay) return AgentReply::Result(DefaultInitializeResult());
      s.elsewhereStarted = true;
    }
    s.Spawn([keep] { keep->ChangeElsewhere(); });
    return AgentReply::Result(DefaultInitializeResult());
  });
  on("nolt/local/register", [](State& s, const Json& p) {
    if (BoolAt(p, "enabled")) {
      auto keep = s.shared_from_this();
      s.Spawn([keep] { keep->ShowLocalPC(); });
    }
    return AgentReply::Result(Json::object());
  });
  on("nolt/general/path", [](State&, const Json&) { return AgentReply::Result(Json{{"path", "/home/dev"}}); });
  on("thread/list", [](State& s, const Json& p) { return s.List(p); });
  on("thread/loaded/list", [](State& s, const Json&) {
    std::lock_guard lock(s.mu);
    Json ids = Json::array();
    for (const Dialogue& d : s.dialogues) {
      // The status is used without a null check, so every record put into dialogues must carry a
      // status object.
      if (StrAt(*ObjAt(d.record(), "status"), "type") == "active") ids.push_back(d.record().at("id"));
    }
    return AgentReply::Result(Json{{"data", ids}});
  });
  // Serves resuming and reading alike: the whole thread with its turns, archived or not.
  auto read = [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const Dialogue* d = s.findLocked(StrAt(p, "threadId"));
    if (d == nullptr) return AgentReply::Error(-32600, "thread not found: " + StrAt(p, "threadId"));
    return AgentReply::Result(Json{{"thread", s.threadOf(*d)}, {"model", "gpt-5-codex"}, {"reasoningEffort", "medium"}});
  };
  on("thread/resume", read);
  on("thread/read", read);
  on("thread/start", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    // Without a folder in the request the dialogue opens in the first project.
    const std::string cwd = StrAt(p, "cwd").empty() ? kProjects[0] : StrAt(p, "cwd");
    Dialogue d(Json{{"id", "demo-new-" + std::to_string(s.nextID++)}, {"name", ""},     {"cwd", cwd},
                    {"preview", ""},  {"updatedAt", nowSeconds()}, {"createdAt", nowSeconds()},
                    {"status", {{"type", "idle"}}}});
    // Stores a copy, so d can still be used for the reply.
    s.dialogues.push_back(d);
    return AgentReply::Result(Json{{"thread", s.threadOf(d)}, {"model", "gpt-5-codex"}});
  });
  on("thread/name/set", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    // The change goes through edit() so that the next list page shows the new name. An unknown id
    // is answered with success.
    if (Dialogue* d = s.findLocked(StrAt(p, "threadId"))) d->edit()["name"] = StrAt(p, "name");
    return AgentReply::Result(Json::object());
  });
  on("thread/archive", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    // The flag is not part of the record, so no edit() is needed and the update time stays. List
    // tests the flag for each entry, which hides the dialogue from later pages of an order sorted
    // earlier.
    if (Dialogue* d = s.findLocked(StrAt(p, "threadId"))) d->archived = true;
    return AgentReply::Result(Json::object());
  });
  on("thread/unarchive", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    Dialogue* d = s.findLocked(StrAt(p, "threadId"));
    // Unlike archiving, this needs the dialogue for its reply, so an unknown id is an error.
    if (d == nullptr) return AgentReply::Error(-32600, "thread not found");
    d->archived = false;
    return AgentReply::Result(Json{{"thread", d->record()}});
  });
  on("turn/start", [](State& s, const Json& p) { return s.StartTurn(p); });
  on("turn/steer", [](State&, const Json&) { return AgentReply::Result(Json::object()); });
  on("turn/interrupt", [](State& s, const Json& p) { return s.Interrupt(p); });
  on("model/list", [](State&, const Json&) {
    auto efforts = [](std::initializer_list<const char*> ids) {
      Json out = Json::array();
      for (const char* id : ids) out.push_back(Json{{"reasoningEffort", id}});
      return out;
    };
    return AgentReply::Result(Json{
        {"data", Json::array({Json{{"model", "gpt-5-codex"},
                                   {"displayName", "GPT-5 Codex"},
                                   {"isDefault", true},
                                   {"defaultReasoningEffort", "medium"},
                                   {"supportedReasoningEfforts", efforts({"low", "medium", "high"})}},
                              Json{{"model", "gpt-5"},
                                   {"displayName", "GPT-5"},
                                   {"defaultReasoningEffort", "medium"},
                                   {"supportedReasoningEfforts", efforts({"minimal", "low", "medium", "high"})}},
                              Json{{"model", "gpt-5.1-codex-max"},
                                   {"displayName", ""},
                                   {"defaultReasoningEffort", "high"},
                                   {"supportedReasoningEfforts", efforts({"medium", "high", "xhigh"})}}})}});
  });
  // The server's Codex configuration: the default model and effort.
  on("config/read", [](State&, const Json&) {
    return AgentReply::Result(Json{{"config", {{"model", "gpt-5-codex"}, {"model_reasoning_effort", "medium"}}}});
  });
  // A dialogue's items, newest first, in pages of "limit" with a cursor.
  on("thread/items/list", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const Dialogue* d = s.findLocked(StrAt(p, "threadId"));
    if (d == nullptr) return AgentReply::Error(-32600, "thread not found: " + StrAt(p, "threadId"));
    Json all = Json::array();
    // Walks turns and items backwards into one flat list and tags each item with its turn's id,
    // since a page may begin in the middle of a turn.
    for (auto t = d->turns.rbegin(); t != d->turns.rend(); ++t) {
      const Json items = t->value("items", Json::array());
      for (auto it = items.rbegin(); it != items.rend(); ++it) all.push_back(Json{{"turnId", (*t)["id"]}, {"item", *it}});
    }
    const int64_t limit = std::max<int64_t>(1, NumAt(p, "limit") > 0 ? NumAt(p, "limit") : 12);
    // The cursor is an offset into that list, and an empty one counts as 0. With 30 items and a
    // limit of 12 the pages start at 0, 12 and 24; the last holds 6 items and its next cursor is
    // null.
    const int64_t from = std::atoll(StrAt(p, "cursor").c_str());
    Json page = Json::array();
    for (int64_t i = from; i < int64_t(all.size()) && i < from + limit; ++i) page.push_back(all[size_t(i)]);
    const Json next = from + limit < int64_t(all.size()) ? Json(std::to_string(from + limit)) : Json();
    return AgentReply::Result(Json{{"data", page}, {"nextCursor", next}});
  });
  on("nolt/approvals/get", [](State& s, const Json&) {
    std::lock_guard lock(s.mu);
    return AgentReply::Result(
        Json{{"enabled", s.accessMode != "ask"}, {"mode", s.accessMode}, {"fullAccessSupported", true}});
  });
  on("nolt/approvals/set", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    // An empty or missing mode keeps the current one. "enabled" is derived from the mode in both
    // handlers: anything other than "ask" counts as enabled.
    if (const std::string mode = StrAt(p, "mode"); !mode.empty()) s.accessMode = mode;
    return AgentReply::Result(
        Json{{"enabled", s.accessMode != "ask"}, {"mode", s.accessMode}, {"fullAccessSupported", true}});
  });
  on("nolt/questions/list", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    Json data = Json::array();
    // The question is offered in its own dialogue until it is answered, so listing it repeatedly
    // changes nothing.
    if (StrAt(p, "threadId") == kQuestionDialogue && !s.questionAnswered) {
      data.push_back(Json{{"callId", "question-1"},
                          {"questions", Json::array({Json{{"id", "region"},
                                                          {"question", "В каком регионе поднять стенд для QA?"},
                                                          {"options", Json::array({Json{{"label", "eu-central"},
                                                                                        {"description", "Франкфурт"}},
                                                                                   Json{{"label", "ru-msk"},
                                                                                        {"description", "Москва"}}})}}})}});
    }
    return AgentReply::Result(Json{{"data", data}});
  });
  on("nolt/questions/answer", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    // A second answer is refused, as is one for another call.
    if (StrAt(p, "callId") != "question-1" || s.questionAnswered) return AgentReply::Error(-32000, "question not pending");
    s.questionAnswered = true;
    return AgentReply::Result(Json::object());
  });
  on("nolt/reminders/list", [](State& s, const Json&) {
    std::lock_guard lock(s.mu);
    return AgentReply::Result(Json{{"revision", s.reminderRevision}, {"reminders", s.reminders}});
  });
  on("nolt/reminders/put", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    Json* r = nullptr;
    for (Json& each : s.reminders) {
      if (StrAt(each, "id") == StrAt(p, "id")) r = &each;
    }
    if (r == nullptr) {
      // A new reminder starts at revision 0 so that the shared increment below makes it 1. The
      // pointer taken next stays valid because nothing is appended after it.
      s.reminders.push_back(Json{{"id", StrAt(p, "id")}, {"status", "pending"}, {"revision", 0}});
      r = &s.reminders.back();
    }
    // Only members present in the request are copied, so a partial update keeps the rest. The
    // revision is counted here and not taken from the client.
    for (const char* member : {"text", "threadId", "dueAt", "offsetMinutes", "operationId"}) {
      if (const Json* v = Member(p, member)) (*r)[member] = *v;
    }
    (*r)["revision"] = NumAt(*r, "revision") + 1;
    ++s.reminderRevision;
    return AgentReply::Result(Json{{"revision", s.reminderRevision}, {"reminders", s.reminders}});
  });
  on("nolt/reminders/cancel", [](State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    for (Json& r : s.reminders) {
      if (StrAt(r, "id") != StrAt(p, "id")) continue;
      // The entry stays in the list, marked as cancelled, and its own revision grows along with
      // the list's.
      r["status"] = "cancelled";
      r["operationId"] = p.value("operationId", Json());
      r["revision"] = NumAt(r, "revision") + 1;
    }
    ++s.reminderRevision;
    return AgentReply::Result(Json{{"revision", s.reminderRevision}, {"reminders", s.reminders}});
  });
  on("account/rateLimits/read", [](State& s, const Json&) {
    const int64_t now = nowSeconds();
    int64_t used = 0;
    {
      std::lock_guard lock(s.mu);
      used = s.limitsUsed;
    }
    // The windows are 5 hours (18000 seconds) and 7 days (604800), resetting 2 hours and 3 days
    // from now. The reset times are computed per request, so they move forward with each reading.
    return AgentReply::Result(Json{{"rateLimits",
                                    {{"primary", {{"usedPercent", used}, {"windowSeconds", 18000}, {"resetsAt", now + 7200}}},
                                     {"secondary",
                                      {{"usedPercent", 61}, {"windowSeconds", 604800}, {"resetsAt", now + 259200}}}}}});
  });
  on("nolt/proxy/quotas/read", [](State&, const Json&) { return AgentReply::Result(Json{{"configured", false}}); });
  on("nolt/proxy/quotas/refresh", [](State&, const Json&) { return AgentReply::Result(Json{{"configured", false}}); });
  on("fs/readDirectory", [](State&, const Json& p) {
    const std::string path = StrAt(p, "path");
    Json entries = Json::array();
    for (const char* name : {"shop-backend", "infra", "docs", "notes.md"}) {
      // A name without a dot counts as a folder, so "notes.md" is the one file listed.
      entries.push_back(Json{{"fileName", name}, {"isDirectory", std::string_view(name).find('.') == std::string_view::npos}});
    }
    return AgentReply::Result(Json{{"entries", path == "/srv" || path == "/home/dev" ? entries : Json::array()}});
  });
  on("fs/createDirectory", [](State&, const Json&) { return AgentReply::Result(Json::object()); });
  // The one server file the answers show.
  on("fs/readFile", [](State&, const Json& p) {
    // Matches by ending, because the answers name the picture relative to a project while a
    // request may carry the full path.
    if (!StrAt(p, "path").ends_with("/docs/test-times.bmp")) return AgentReply::Error(-32000, "нет такого файла");
    return AgentReply::Result(Json{{"dataBase64", cloud::Base64Encode(demoChart(), cloud::Base64Form::kStd)}});
  });
  InstallLibrary(agent);
  InstallDemoDrafts(agent);
  // A switch to Codex makes a thread the Codex side then serves.
  std::weak_ptr<State> weak = self;
  auto claude = InstallClaudeDemo(agent);
  // A switch to Claude carries the Codex dialogue's folder and messages along.
  claude->OnCodexSource([weak](const std::string& id, std::string& cwd,
                               std::vector<std::pair<std::string, std::string>>& messages) {
    // Weak for the same reason as in the handlers above. Returning false means that the dialogue
    // is not known here.
    auto s = weak.lock();
    if (!s) return false;
    std::lock_guard lock(s->mu);
    for (const Dialogue& d : s->dialogues) {
      if (StrAt(d.record(), "id") != id) continue;
      cwd = StrAt(d.record(), "cwd");
      for (const Json& turn : d.turns) {
        const Json* items = ArrAt(turn, "items");
        // The conditional yields a Json by value, which the loop keeps alive; a turn without items
        // is passed over.
        for (const Json& item : items ? *items : Json::array()) {
          const std::string type = StrAt(item, "type");
          // Only what was said is carried over: command, file and to-do items are left out. The
          // text parts of a user message are joined with line breaks, so one message stays one
          // entry.
          if (type == "agentMessage") messages.emplace_back("assistant", StrAt(item, "text"));
          if (type != "userMessage") continue;
          std::string text;
          const Json* parts = ArrAt(item, "content");
          for (const Json& part : parts ? *parts : Json::array()) {
            if (StrAt(part, "type") == "text") text += (text.empty() ? "" : "\n") + StrAt(part, "text");
          }
          messages.emplace_back("user", text);
        }
      }
      return true;
    }
    return false;
  });
  claude->OnCodexTarget([weak](const std::string& id, const std::string& cwd, const std::string& title) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->mu);
    // The thread's id comes from the caller. Storing it with an empty set of turns lets
    // thread/read and turn/start find it from then on.
    Dialogue d(Json{{"id", id},        {"name", title},     {"cwd", cwd},
                    {"preview", ""},   {"updatedAt", nowSeconds()}, {"createdAt", nowSeconds()},
                    {"status", {{"type", "idle"}}}});
    s->dialogues.push_back(std::move(d));
  });
  InstallTasksDemo(agent);
  InstallWorkspaceDemo(agent);
  InstallDocumentsDemo(agent);
  InstallDemoVoice(agent);
  InstallIntegrationsDemo(agent);
  // The subagents' dialogue takes messages like every other: this agent
  // serves it, the subagents demo its subagent threads.
  const Json subagents = InstallSubagentsDemo(agent)->Dialogue();
  {
    // Handlers are registered by now and may already be running, so dialogues is changed under mu
    // here, unlike in Build.
    std::lock_guard lock(mu);
    Dialogue d(subagents);
    // The turns are taken out of the record and kept beside it, as for the other dialogues; left
    // in, they would be written into every list page that shows this one.
    d.edit().erase("turns");
    d.turns = subagents["turns"];
    dialogues.push_back(std::move(d));
  }
}

// [SECTION] DemoAgent

DemoAgent::DemoAgent(TestAgent& agent, DemoOptions options) : state_(std::make_shared<State>(agent, options)) {
  // Build runs first, while nothing else can reach the State. Neither call could move into State's
  // constructor: Install uses shared_from_this, which needs the shared pointer to exist already.
  state_->Build();
  state_->Install();
}

DemoAgent::~DemoAgent() { Stop(); }

// May be called more than once: a later call finds no workers to join. The list is swapped out
// under the lock together with setting stop, so Spawn cannot add a thread that nobody joins.
void DemoAgent::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    workers.swap(state_->workers);
  }
  // Waking the pauses and cancelling the requests come before the joins, which would otherwise
  // wait for them to run out. The joins happen without mu, because a worker on its way out may
  // still need it.
  state_->cv.notify_all();
  state_->stopCtx();
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
}

}  // namespace nolt::testpeer

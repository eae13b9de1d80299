#include "remote/rpc/rpc_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json/json.h"
#include "remote/rpc/rpc_memory_transport.h"
#include "support/eventually.h"

namespace nolt::rpc {
namespace {

using namespace std::chrono_literals;
using test::MemoryTransport;

RawJson Raw(std::string_view s) { return *RawJson::From(s); }

// The id of a request the client wrote.
int64_t IdOf(const std::string& wire) { return NumAt(*ParseJson(wire), "id"); }

// Closes the client and waits until its reader and ping tasks have let go of
// it, so that the test's clock outlives them.
void CloseAndJoin(std::shared_ptr<Client>& c) {
  c->Close();
  while (c.use_count() > 1) std::this_thread::yield();
  c.reset();
}

class RpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t = std::make_shared<MemoryTransport>();
    c = Client::New(t, clock);
  }
  void TearDown() override { CloseAndJoin(c); }

  // Starts a call on its own thread.
  std::future<Result<RawJson>> CallAsync(std::string method, RawJson params = {}) {
    return std::async(std::launch::async, [this, method, params] {
      return c->Call(Context::Background(clock), method, params);
    });
  }
  std::future<Result<RawJson>> CallTimeoutAsync(std::string method, Duration d) {
    return std::async(std::launch::async, [this, method, d] { return c->CallTimeout(method, {}, d); });
  }
  // The next request the client wrote.
  std::string NextWrite() {
    auto m = t->Recv();
    EXPECT_TRUE(m.has_value());
    return m.value_or("");
  }

  FakeClock clock;
  std::shared_ptr<MemoryTransport> t;
  std::shared_ptr<Client> c;
};

bool Ready(std::future<Result<RawJson>>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST_F(RpcClientTest, WireForms) {
  auto first = CallAsync("thread/list");
  EXPECT_EQ(NextWrite(), R"({"id":1,"method":"thread/list","params":{}})");
  t->Send(R"({"id":1,"result":{"data": [1, 2]}})");
  auto r = first.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->bytes(), R"({"data": [1, 2]})");  // the result as received

  auto second = CallAsync("turn/start", Raw(R"({"text": "<b>&"})"));
  EXPECT_EQ(NextWrite(), R"({"id":2,"method":"turn/start","params":{"text":"\u003cb\u003e\u0026"}})");
  t->Send(R"({"id":2})");
  ASSERT_TRUE(second.get());

  ASSERT_TRUE(c->Notify("initialized"));
  EXPECT_EQ(NextWrite(), R"({"method":"initialized"})");

  // An agent request: its id goes back byte for byte, whatever its form.
  t->Send(R"({"id": "r-<1>" , "method":"item/tool/call","params":{}})");
  t->Send(R"({"method":"x","id":1.50})");
  auto req = c->Events().Recv(Context::Background());
  ASSERT_TRUE(req);
  EXPECT_EQ(req->ID.bytes(), R"("r-<1>")");
  ASSERT_TRUE(c->Reply(req->ID));
  EXPECT_EQ(NextWrite(), R"({"id":"r-<1>","result":null})");
  ASSERT_TRUE(c->Reply(req->ID, Raw(R"({"ok":true})")));
  EXPECT_EQ(NextWrite(), R"({"id":"r-<1>","result":{"ok":true}})");
  auto req2 = c->Events().Recv(Context::Background());
  ASSERT_TRUE(req2);
  ASSERT_TRUE(c->Reject(req2->ID, "отказано"));
  EXPECT_EQ(NextWrite(), R"({"error":{"code":-32601,"message":"отказано"},"id":1.50})");

  // A reply without an id cannot be encoded: nothing is sent.
  EXPECT_FALSE(c->Reply(RawJson{}));
  EXPECT_FALSE(c->Reject(RawJson{}, "x"));
  ASSERT_TRUE(c->Notify("probe"));
  EXPECT_EQ(NextWrite(), R"({"method":"probe"})");  // no params: none written
  ASSERT_TRUE(c->Notify("probe", Raw(R"({"a":1})")));
  EXPECT_EQ(NextWrite(), R"({"method":"probe","params":{"a":1}})");
}

TEST_F(RpcClientTest, ConcurrentCallsAnsweredOutOfOrder) {
  constexpr int kCalls = 8;
  std::vector<std::future<Result<RawJson>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(CallAsync("echo", Raw("{\"n\":" + std::to_string(i) + "}")));
  }
  std::vector<std::string> requests;
  for (int i = 0; i < kCalls; ++i) requests.push_back(NextWrite());
  std::vector<int64_t> ids;
  for (const auto& w : requests) ids.push_back(IdOf(w));
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(ids[i], i + 1);  // each id handed out once
  // Answer in reverse arrival order, each with the request's own n.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    Json req = *ParseJson(*it);
    t->Send("{\"id\":" + std::to_string(NumAt(req, "id")) + ",\"result\":" +
            std::to_string(NumAt(*ObjAt(req, "params"), "n")) + "}");
  }
  for (int i = 0; i < kCalls; ++i) {
    auto r = calls[i].get();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->bytes(), std::to_string(i));
  }
}

TEST_F(RpcClientTest, TimeoutAndCancelEndTheCall) {
  auto slow = CallTimeoutAsync("thread/read", 5s);
  EXPECT_EQ(IdOf(NextWrite()), 1);
  clock.Advance(5s);
  auto r = slow.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "thread/read: время ожидания истекло");
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadline));
  EXPECT_FALSE(IsRPCError(r.error()));

  // Cancelling gives the same text.
  auto [ctx, cancel] = Context::WithCancel(Context::Background(clock));
  auto cancelled = std::async(std::launch::async, [&, ctx = ctx] { return c->Call(ctx, "turn/interrupt"); });
  EXPECT_EQ(IdOf(NextWrite()), 2);
  cancel();
  auto rc = cancelled.get();
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().Message(), "turn/interrupt: время ожидания истекло");

  // Late replies are dropped; the client goes on with the next id.
  t->Send(R"({"id":1,"result":"late"})");
  t->Send(R"({"id":2,"result":"late"})");
  auto next = CallAsync("ok");
  EXPECT_EQ(IdOf(NextWrite()), 3);
  t->Send(R"({"id":3,"result":"fresh"})");
  auto rn = next.get();
  ASSERT_TRUE(rn);
  EXPECT_EQ(rn->bytes(), R"("fresh")");
  EXPECT_FALSE(c->Err().has_value());
}

TEST_F(RpcClientTest, RepliesWithoutAnIntegerIdAreDropped) {
  auto call = CallAsync("m");
  EXPECT_EQ(IdOf(NextWrite()), 1);
  // None of these matches call 1; the last, integer reply does.
  for (const char* id : {R"("1")", "1.5", "1.0", "1e0", "null", "[1]", "-0"}) {
    t->Send(std::string("{\"id\":") + id + ",\"result\":\"wrong\"}");
  }
  t->Send(R"({"id":1,"result":"right"})");
  auto r = call.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes(), R"("right")");
  EXPECT_EQ(c->Events().size(), 0u);

  // A string id holding the call's number leaves the call to time out.
  auto timed = CallTimeoutAsync("m", 1s);
  EXPECT_EQ(IdOf(NextWrite()), 2);
  t->Send(R"({"id":"2","result":1})");
  t->WaitReading(9);
  clock.Advance(1s);
  auto rt = timed.get();
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Message(), "m: время ожидания истекло");
}

TEST_F(RpcClientTest, RequestsAndNotificationsGoToEvents) {
  auto call = CallAsync("m");
  EXPECT_EQ(IdOf(NextWrite()), 1);
  t->Send(R"({"id":1,"method":"item/commandExecution/requestApproval","params":{"a":1}})");
  t->Send(R"({"method":"turn/started"})");
  t->Send(R"({})");
  t->Send(R"({"ID":1,"Result":"folded"})");  // names match without regard to case
  auto r = call.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes(), R"("folded")");
  auto e1 = c->Events().TryRecv();
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->Method, "item/commandExecution/requestApproval");
  EXPECT_EQ(e1->ID.bytes(), "1");
  EXPECT_EQ(e1->Params.bytes(), R"({"a":1})");
  auto e2 = c->Events().TryRecv();
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->Method, "turn/started");
  EXPECT_TRUE(e2->ID.empty());
  auto e3 = c->Events().TryRecv();
  ASSERT_TRUE(e3);
  EXPECT_TRUE(e3->Method.empty());
  EXPECT_FALSE(c->Events().TryRecv());
}

struct Record {
  std::string name;
  int64_t count = 7;
  static const JsonFields<Record>& JsonFieldsOf() {
    static const JsonFields<Record> f = JsonFields<Record>().Add("name", &Record::name).Add("count", &Record::count);
    return f;
  }
};

TEST_F(RpcClientTest, ErrorRepliesAndResultDecoding) {
  struct Case {
    const char* reply;  // after {"id":N,
    bool rpc;
    int64_t code;
    const char* message;
    const char* data;
    bool unsupported;
  };
  const Case cases[] = {
      {R"("error":{"code":-32601,"message":"Method not found","data":{"m":"x"}}})", true, -32601,
       "Method not found", R"({"m":"x"})", true},
      {R"("error":{"code":-32600,"message":"Invalid request: unknown variant `x`"}})", true, -32600,
       "Invalid request: unknown variant `x`", "", true},
      {R"("error":{"code":42,"message":"занято"}})", true, 42, "занято", "", false},
      {R"("error":{"code":-1,"message":"агент упал"}})", false, 0, "агент упал", "", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.reply);
    auto call = CallAsync("m");
    int64_t id = IdOf(NextWrite());
    t->Send("{\"id\":" + std::to_string(id) + "," + tc.reply);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), tc.message);  // the message alone, without the code
    EXPECT_EQ(IsRPCError(r.error()), tc.rpc);
    EXPECT_EQ(IsUnsupported(r.error()), tc.unsupported);
    if (tc.rpc) {
      EXPECT_EQ(r.error().rpc()->code, tc.code);
      EXPECT_EQ(r.error().rpc()->data, tc.data);
    }
  }

  auto decode = [&](std::string reply, Record& out) {
    auto f = std::async(std::launch::async, [&] { return c->Call(Context::Background(clock), "m", {}, &out); });
    int64_t id = IdOf(NextWrite());
    t->Send("{\"id\":" + std::to_string(id) + reply);
    return f.get();
  };
  Record rec;
  ASSERT_TRUE(decode(R"(,"result":{"Name":"a","extra":1}})", rec));
  EXPECT_EQ(rec.name, "a");
  EXPECT_EQ(rec.count, 7);
  Record untouched{.name = "keep"};
  ASSERT_TRUE(decode("}", untouched));  // no result and no error: success, out unchanged
  EXPECT_EQ(untouched.name, "keep");
  Record bad;
  auto st = decode(R"(,"result":"text"})", bad);
  ASSERT_FALSE(st);
  EXPECT_FALSE(IsRPCError(st.error()));
  EXPECT_FALSE(c->Err().has_value());  // a decoding failure leaves the client running
}

TEST_F(RpcClientTest, ConnectionEndWakesEveryWaiter) {
  std::vector<std::future<Result<RawJson>>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(CallAsync("m"));
  for (int i = 0; i < 3; ++i) NextWrite();
  t->HangUp(nolt::Error::Transport("EOF"));
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "соединение закрыто");
    EXPECT_TRUE(r.error().Is(ErrorKind::kTransport));
  }
  t->WaitClosed();
  EXPECT_TRUE(c->Done().Done());
  ASSERT_TRUE(c->Err());
  EXPECT_EQ(c->Err()->Message(), "EOF");
  auto after = c->Call(Context::Background(clock), "m");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Message(), "нет соединения");
  c->Close();
  EXPECT_EQ(c->Err()->Message(), "EOF");  // the first error stays
  EXPECT_EQ(t->closes(), 1);
  EXPECT_TRUE(IsChanClosed(c->Events().Recv(Context::Background()).error()));
}

TEST_F(RpcClientTest, CloseWakesEveryWaiter) {
  std::vector<std::future<Result<RawJson>>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(CallAsync("m"));
  for (int i = 0; i < 3; ++i) NextWrite();
  c->Close();
  c->Close();
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "соединение закрыто");
  }
  EXPECT_EQ(c->Err()->Message(), "соединение отключено");
  EXPECT_EQ(t->closes(), 1);
}

TEST_F(RpcClientTest, FailedReadsAndWrites) {
  // The first read fails: the client ends with that very error.
  {
    auto tr = std::make_shared<MemoryTransport>();
    tr->FailReadAt(1);
    auto cl = Client::New(tr, clock);
    tr->WaitClosed();
    ASSERT_TRUE(cl->Err());
    EXPECT_EQ(cl->Err()->Message(), "чтение: сбой 1");
    CloseAndJoin(cl);
  }
  // A failed write of a call ends the client with the write error.
  {
    auto tr = std::make_shared<MemoryTransport>();
    tr->FailWriteAt(2);
    auto cl = Client::New(tr, clock);
    ASSERT_TRUE(cl->Notify("first"));
    auto r = cl->Call(Context::Background(clock), "m");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "отправка: запись: сбой 2");
    EXPECT_TRUE(r.error().Is(ErrorKind::kTransport));
    ASSERT_TRUE(cl->Err());
    EXPECT_EQ(cl->Err()->Message(), "запись: сбой 2");
    EXPECT_EQ(tr->closes(), 1);
    CloseAndJoin(cl);
  }
  // Failed writes of Notify, Reply and Reject are only returned.
  {
    auto tr = std::make_shared<MemoryTransport>();
    tr->FailWriteAt(1);
    auto cl = Client::New(tr, clock);
    auto st = cl->Notify("initialized");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "запись: сбой 1");
    tr->FailWriteAt(2);
    EXPECT_FALSE(cl->Reply(Raw("7")));
    tr->FailWriteAt(3);
    EXPECT_FALSE(cl->Reject(Raw("7"), "нет"));
    EXPECT_FALSE(cl->Err().has_value());
    CloseAndJoin(cl);
  }
}

TEST_F(RpcClientTest, MalformedMessageEndsTheClient) {
  const std::string deep(kMaxJsonDepth, '[');
  for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), std::string(R"({"method":5})"),
                                 std::string(R"({"id":1,"error":{"code":1.5}})"), std::string(R"({"id":1} trailing)"),
                                 std::string(R"("text")"), std::string(R"({"method":5,"params":[1,}})"),
                                 std::string(R"({"id":1,"result":{"data":[{"id":"a"},],"nextCursor":"c"}})"),
                                 "{\"id\":1,\"result\":" + deep + std::string(kMaxJsonDepth, ']') + "}"}) {
    SCOPED_TRACE(bad.substr(0, 80));
    auto tr = std::make_shared<MemoryTransport>();
    auto cl = Client::New(tr, clock);
    tr->Send(bad);
    ASSERT_TRUE(tr->WaitClosed());
    ASSERT_TRUE(cl->Err());
    EXPECT_EQ(cl->Err()->Message(), "некорректный ответ сервера");
    CloseAndJoin(cl);
  }
}

TEST_F(RpcClientTest, FullEventQueueHoldsTheReader) {
  auto call = CallAsync("m");
  EXPECT_EQ(IdOf(NextWrite()), 1);
  const int kEvents = static_cast<int>(kEventQueueSize) + 1;
  for (int i = 0; i < kEvents; ++i) t->Send("{\"method\":\"e\",\"params\":" + std::to_string(i) + "}");
  t->Send(R"({"id":1,"result":"done"})");
  // The reader took the 257th event and waits to queue it; the reply waits behind it.
  t->WaitRead(kEvents);
  EXPECT_EQ(c->Events().size(), kEventQueueSize);
  EXPECT_EQ(t->unread(), 1u);
  EXPECT_FALSE(Ready(call));

  auto first = c->Events().TryRecv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Params.bytes(), "0");
  auto r = call.get();  // one taken event lets the reply through
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes(), R"("done")");
  for (int i = 1; i < kEvents; ++i) {
    auto e = c->Events().Recv(Context::Background());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Params.bytes(), std::to_string(i));
  }
}

// Delivered events come one at a time in arrival order, those queued before
// and those held behind a full queue alike; the end comes once, after the last.
TEST_F(RpcClientTest, DeliveredEventsKeepTheirOrderAndEndOnce) {
  const int kEvents = static_cast<int>(kEventQueueSize) * 2;
  const auto event = [](int i) { return "{\"method\":\"e\",\"params\":" + std::to_string(i) + "}"; };
  for (int i = 0; i < 10; ++i) t->Send(event(i));
  t->WaitRead(10);
  std::mutex mu;
  std::vector<std::string> got;
  int running = 0;
  bool overlapped = false;
  int ends = 0;
  size_t got_at_end = 0;
  c->Deliver(
      [&](const Message& m) {
        {
          std::lock_guard lk(mu);
          overlapped = overlapped || ++running > 1;
        }
        std::this_thread::yield();
        std::lock_guard lk(mu);
        --running;
        got.emplace_back(m.Params.bytes());
      },
      [&] {
        std::lock_guard lk(mu);
        ++ends;
        got_at_end = got.size();
      });
  for (int i = 10; i < kEvents; ++i) t->Send(event(i));
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    std::lock_guard lk(mu);
    return got.size() == static_cast<size_t>(kEvents);
  }));
  c->Close();
  c->Close();
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    std::lock_guard lk(mu);
    return ends > 0;
  }));
  std::lock_guard lk(mu);
  std::vector<std::string> want;
  for (int i = 0; i < kEvents; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(got, want);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(got_at_end, static_cast<size_t>(kEvents));
}

TEST_F(RpcClientTest, EventQueueIsBoundedByBytesAndLosesNothing) {
  // Frames of exactly a sixteenth of the byte bound: sixteen fill the queue.
  constexpr size_t kFrame = kEventQueueBytes / 16;
  const std::string head = R"({"method":"e","params":")";
  const std::string tail = "\"}";
  constexpr int kEvents = 20;
  for (int i = 0; i < kEvents; ++i) {
    std::string pad = std::to_string(i) + "-";
    pad.resize(kFrame - head.size() - tail.size(), 'x');
    t->Send(head + pad + tail);
  }
  t->WaitRead(17);  // the 17th frame is read and waits for room
  EXPECT_EQ(c->Events().size(), 16u);
  EXPECT_EQ(c->Events().bytes(), kEventQueueBytes);
  EXPECT_EQ(t->unread(), static_cast<size_t>(kEvents - 17));
  for (int i = 0; i < kEvents; ++i) {
    auto e = c->Events().Recv(Context::Background());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Params.bytes().size(), kFrame - head.size() - tail.size() + 2);
    EXPECT_TRUE(e->Params.bytes().starts_with("\"" + std::to_string(i) + "-")) << i;
    EXPECT_LE(c->Events().bytes(), kEventQueueBytes);
  }
  EXPECT_EQ(c->Events().bytes(), 0u);
}

TEST_F(RpcClientTest, CloseEndsAReaderHeldByAFullQueue) {
  const int kEvents = static_cast<int>(kEventQueueSize) + 1;
  for (int i = 0; i < kEvents; ++i) t->Send(R"({"method":"e"})");
  t->WaitRead(kEvents);
  c->Close();
  EXPECT_TRUE(c->Done().Done());
  EXPECT_EQ(t->closes(), 1);
  // What was queued can still be taken, then the queue reports its end.
  size_t taken = 0;
  while (c->Events().Recv(Context::Background())) ++taken;
  EXPECT_EQ(taken, kEventQueueSize);
}

// A sender held by a full queue, woken by a taken message as its context
// ends: it lets go of its wake-up while the canceling thread runs it. Both
// return. They meet in a narrow window, so the race runs many times.
TEST(EventQueueTest, ASenderWokenAsItsContextEndsReturnsAndSoDoesTheCancel) {
  constexpr int kRounds = 200;
  auto q = std::make_shared<EventQueue>(1, kEventQueueBytes);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(q->Send(Context::Background(), Message{}, 1));
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto returned = std::make_shared<std::atomic<int>>(0);
    std::thread send([q, ctx, returned] {
      (void)q->Send(ctx, Message{}, 1);
      ++*returned;
    });
    ASSERT_TRUE(nolt::testing::Eventually([&] { return q->Held(); }));
    std::thread take([q, go, returned] {
      while (!*go) std::this_thread::yield();
      (void)q->TryRecv();
      ++*returned;
    });
    std::thread end([cancel, go, returned] {
      while (!*go) std::this_thread::yield();
      cancel();
      ++*returned;
    });
    *go = true;
    if (!nolt::testing::Eventually([&] { return *returned == 3; })) {
      // Left blocked, holding what they use.
      send.detach();
      take.detach();
      end.detach();
      FAIL() << "the send or the cancel did not return in round " << round;
    }
    send.join();
    take.join();
    end.join();
    while (q->TryRecv()) {
    }
  }
}

TEST_F(RpcClientTest, TwoMissedPingsEndTheClient) {
  c->StartKeepalive();
  c->StartKeepalive();
  clock.BlockUntilTimers(1);
  clock.Advance(kKeepaliveInterval);
  EXPECT_EQ(NextWrite(), R"({"id":1,"method":"nolt/system/load","params":{}})");
  clock.Advance(kPingTimeout);  // first miss
  EXPECT_FALSE(c->Err().has_value());
  clock.Advance(kKeepaliveInterval - kPingTimeout);
  EXPECT_EQ(NextWrite(), R"({"id":2,"method":"nolt/system/load","params":{}})");
  clock.Advance(kPingTimeout);  // second miss
  t->WaitClosed();
  ASSERT_TRUE(c->Err());
  EXPECT_EQ(c->Err()->Message(), "сервер не отвечает, восстанавливаем соединение");
  EXPECT_FALSE(t->Recv().has_value());  // one ping per tick: nothing else was sent
}

// Events arriving faster than the program takes them hold the reader, and
// the pings' answers behind them: the server is not silent. Once the events
// are taken, two misses end the client again.
TEST_F(RpcClientTest, PingsMissedBehindAFullEventQueueKeepTheClient) {
  c->StartKeepalive();
  clock.BlockUntilTimers(1);
  const int kEvents = static_cast<int>(kEventQueueSize) + 1;
  for (int i = 0; i < kEvents; ++i) t->Send(R"({"method":"e"})");
  // The reader has taken the last event and waits for room for it.
  ASSERT_TRUE(nolt::testing::Eventually([&] { return c->Events().Held(); }));
  clock.Advance(kKeepaliveInterval);
  for (int64_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(IdOf(NextWrite()), id);  // the last two misses did not end the client
    if (id == 3) break;
    clock.Advance(kPingTimeout);  // unanswered
    clock.Advance(kKeepaliveInterval - kPingTimeout);
  }
  // The events are taken while the third ping waits: it and the next miss.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(c->Events().Recv(Context::Background()));
  clock.Advance(kPingTimeout);
  clock.Advance(kKeepaliveInterval - kPingTimeout);
  EXPECT_EQ(IdOf(NextWrite()), 4);
  clock.Advance(kPingTimeout);
  t->WaitClosed();
  ASSERT_TRUE(c->Err());
  EXPECT_EQ(c->Err()->Message(), "сервер не отвечает, восстанавливаем соединение");
}

TEST_F(RpcClientTest, PingsAnsweredWithErrorsKeepTheClient) {
  c->StartKeepalive();
  clock.BlockUntilTimers(1);
  int64_t expected_id = 1;
  for (int round = 0; round < 3; ++round) {
    clock.Advance(kKeepaliveInterval);
    std::string ping = NextWrite();
    EXPECT_EQ(IdOf(ping), expected_id++);
    t->Send("{\"id\":" + std::to_string(IdOf(ping)) + R"(,"error":{"code":-32601,"message":"method not found"}})");
    // A call answered after the ping's reply proves the reply was delivered.
    auto probe = CallAsync("probe");
    std::string w = NextWrite();
    EXPECT_EQ(IdOf(w), expected_id++);  // pings and calls share the ids
    t->Send("{\"id\":" + std::to_string(IdOf(w)) + "}");
    ASSERT_TRUE(probe.get());
  }
  clock.Advance(kKeepaliveInterval * 2);
  EXPECT_FALSE(c->Err().has_value());
}

}  // namespace
}  // namespace nolt::rpc

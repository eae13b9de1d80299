// The engine against a fake browser of our own on the DevTools pipe: the
// set-up commands in order, frames acknowledged and decoded (undecodable
// ones skipped), replies matched to their calls, time-outs, request
// decisions ahead of input, and the full input queue.
#include <stb_image_write.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "preview/preview_engine.h"
#include "remote/cloud/cloud_encoding.h"
#include "support/eventually.h"

namespace nolt::preview {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

// Encodes a w by h picture, every byte 200, in memory. The callback appends, so it does not matter
// in how many pieces the encoder hands over its output. Rows are packed: a width of 30 gives a
// stride of 120 bytes.
std::string png(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 200);
  std::string out;
  stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
                         &out, w, h, 4, px.data(), w * 4);
  return out;
}

// The browser's end of the pipe: answers the set-up, records every command.
class FakeBrowser {
 public:
  // Two one-way pipes are crossed: the engine writes into "to" and reads from "from", the fake the
  // other way round. The pipe towards the fake is asked for with only 4096 bytes, so that a few
  // unread commands are enough to block the engine's writer.
  FakeBrowser() {
    auto to = platform::MakePipe(4096);
    auto from = platform::MakePipe();
    EXPECT_TRUE(to && from);
    engine_ = std::make_shared<PipeTransport>(std::move(from->first), std::move(to->second));
    self_ = std::make_shared<PipeTransport>(std::move(to->first), std::move(from->second));
    // The browser target comes first on purpose: the engine has to choose by type and attach to
    // P1, not take the first entry.
    reply["Target.getTargets"] = Json{{"targetInfos", Json::array({Json{{"type", "browser"}, {"targetId", "B"}},
                                                                  Json{{"type", "page"}, {"targetId", "P1"}}})}};
    reply["Target.attachToTarget"] = Json{{"sessionId", "S1"}};
    reply["Page.getFrameTree"] = Json{{"frameTree", Json{{"frame", Json{{"id", "F1"}}}}}};
    // Started last, when the transports and default answers are in place. The thread reads reply,
    // refuse and silent without a lock, after a command has arrived, so a test should change them
    // only while no command is under way.
    thread_ = std::thread([this] { run(); });
  }
  // Close ends a pending Read, and Resume wakes a thread held by Stall. Both must come before
  // join, which would otherwise wait for ever.
  ~FakeBrowser() {
    self_->Close();
    Resume();
    thread_.join();
  }
  std::shared_ptr<PipeTransport> engineEnd() { return engine_; }

  void Emit(const Json& msg) { EmitRaw(msg.dump()); }
  // Takes any text, so that a test can also send what is not JSON.
  void EmitRaw(std::string_view text) { ASSERT_TRUE(write(text)); }
  // Stops reading the engine's commands until Resume.
  void Stall() {
    std::lock_guard lock(mu_);
    // Checked only at the top of the loop: a thread already waiting in Read still takes and
    // answers one more command.
    stalled_ = true;
  }
  void Resume() {
    {
      std::lock_guard lock(mu_);
      stalled_ = false;
    }
    cv_.notify_all();
  }
  // Returns a copy, so the caller can walk through it while the thread goes on recording.
  std::vector<Json> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::vector<Json> Received(std::string_view method) {
    std::vector<Json> out;
    for (const Json& m : Received()) {
      if (StrAt(m, "method") == method) out.push_back(m);
    }
    return out;
  }

  // Answers by method; a method listed in silent gets no answer, one in
  // refuse gets an error.
  std::map<std::string, Json> reply;
  // Looked up before reply, so a method listed in both is refused.
  std::map<std::string, std::string> refuse;
  std::set<std::string> silent;

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !stalled_; });
      }
      Result<std::string> text = self_->Read();
      if (!text) return;
      Json m = Json::parse(*text);
      std::string method = StrAt(m, "method");
      {
        std::lock_guard lock(mu_);
        // Recorded before the silent check, so a test can see that an unanswered command has
        // arrived and take its id for a later reply.
        received_.push_back(m);
      }
      if (silent.contains(method)) continue;
      Json answer{{"id", m["id"]}};
      if (auto it = refuse.find(method); it != refuse.end()) {
        answer["error"] = Json{{"code", -32000}, {"message", it->second}};
      } else {
        auto r = reply.find(method);
        // A method without an entry succeeds with an empty result, so tests name only the answers
        // they care about.
        answer["result"] = r != reply.end() ? r->second : Json::object();
      }
      // Echoes the session, since a reply to a page command belongs to that page's session.
      if (m.contains("sessionId")) answer["sessionId"] = m["sessionId"];
      if (!write(answer.dump())) return;
    }
  }

  // One writer at a time: the test's events and the answers share the pipe.
  Status write(std::string_view text) {
    // A lock apart from mu_: a write can wait up to two seconds on a full pipe, and Received and
    // Resume must stay usable meanwhile.
    std::lock_guard lock(writeMu_);
    return self_->Write(text, 2000ms);
  }

  std::shared_ptr<PipeTransport> engine_, self_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalled_ = false;
  std::vector<Json> received_;
  std::thread thread_;
};

// One engine connected to one fake browser. The destructor closes the engine before the members
// go, and fake, declared first, is destroyed last.
struct Engine {
  FakeBrowser fake;
  std::atomic<int> notified{0};
  std::shared_ptr<Browser> b;
  // Handed over in connect, so a test that counts kills sets it before that call.
  std::function<void()> kill = [] {};
  Result<std::shared_ptr<Browser>> connect(EngineOptions o = {}) {
    o.html = o.html.empty() ? "<p>макет</p>" : o.html;
    // Width 0 means the test gave no size: it gets 300 by 200 at scale 1.5. Only html, loader and
    // gate are carried over; another option set without a width is lost.
    if (o.width == 0) o = EngineOptions{o.html, 300, 200, 1.5f, {}, o.loader, o.gate};
    // Replaces any notify of the test. It may run on the engine's threads, hence the atomic
    // counter.
    o.notify = [this] { ++notified; };
    auto r = Browser::Connect(Context::Background(), fake.engineEnd(), o, kill);
    if (r) b = *r;
    return r;
  }
  ~Engine() {
    if (b) b->Close();
  }
};

TEST(PreviewEngine, SetsUpThePageInOrder) {
  Engine e;
  // This refusal must not stop the start, unlike the one of Page.enable in StartRefusals.
  e.fake.refuse["Page.setDownloadBehavior"] = "'Page.setDownloadBehavior' wasn't found";
  auto b = e.connect();
  ASSERT_TRUE(b) << b.error().Message();
  std::vector<std::string> methods;
  for (const Json& m : e.fake.Received()) methods.push_back(StrAt(m, "method"));
  EXPECT_EQ(methods, (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Page.enable",
                                               "Page.setDownloadBehavior", "Fetch.enable",
                                               "Emulation.setDeviceMetricsOverride", "Page.getFrameTree",
                                               "Page.setDocumentContent", "Page.startScreencast"}));
  const std::vector<Json> all = e.fake.Received();
  EXPECT_EQ(all[1]["params"], (Json{{"targetId", "P1"}, {"flatten", true}}));
  EXPECT_FALSE(all[0].contains("sessionId"));
  // Starts at 2 because the session exists only once Target.attachToTarget has been answered.
  for (size_t i = 2; i < all.size(); ++i) EXPECT_EQ(StrAt(all[i], "sessionId"), "S1") << all[i].dump();
  // Sizes are sent divided by the scale: 300 / 1.5 = 200, and 200 / 1.5 = 133.3, sent as 133.
  EXPECT_EQ(all[5]["params"], (Json{{"width", 200}, {"height", 133}, {"deviceScaleFactor", 1.5}, {"mobile", false}}));
  EXPECT_EQ(all[7]["params"], (Json{{"frameId", "F1"}, {"html", "<p>макет</p>"}}));
  EXPECT_EQ(all[8]["params"], (Json{{"format", "png"}, {"everyNthFrame", 1}}));
  // Ids count up from 1.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["id"], int(i + 1));
  // A resize below the scale still sends one pixel.
  ASSERT_TRUE((*b)->Resize(Context::Background(), 1, 1, 2));
  EXPECT_EQ(e.fake.Received("Emulation.setDeviceMetricsOverride").back()["params"]["width"], 1);
}

TEST(PreviewEngine, StartRefusals) {
  {
    Engine e;
    // A refused required command ends the start, and the error joins the method and the browser's
    // message.
    e.fake.refuse["Page.enable"] = "no page";
    auto b = e.connect();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().Message(), "Page.enable: no page");
  }
  {
    Engine e;
    // A target exists but none is a page, so the start fails before it attaches to anything.
    e.fake.reply["Target.getTargets"] =
        Json{{"targetInfos", Json::array({Json{{"type", "service_worker"}, {"targetId", "W"}}})}};
    auto b = e.connect();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().Message(), "Движок не создал страницу макета");
  }
}

TEST(PreviewEngine, FramesAreAcknowledgedAndUndecodableOnesSkipped) {
  Engine e;
  ASSERT_TRUE(e.connect());
  auto frame = [&](std::string data, int session) {
    e.fake.Emit(Json{{"method", "Page.screencastFrame"},
                     {"sessionId", "S1"},
                     {"params", Json{{"data", data}, {"sessionId", session}, {"metadata", Json::object()}}}});
  };
  // Even a frame that cannot be decoded must be acknowledged, because the browser holds back
  // further frames while acknowledgements are owed.
  frame("не base64!", 1);
  e.fake.EmitRaw("{не json");
  frame(cloud::Base64Encode("not a png", cloud::Base64Form::kStd), 2);
  // Data of the wrong type and no frame number: there is nothing to acknowledge, so four frame
  // events lead to three acknowledgements.
  e.fake.Emit(Json{{"method", "Page.screencastFrame"}, {"params", Json{{"data", 5}}}});
  frame(cloud::Base64Encode(png(30, 20), cloud::Base64Form::kStd), 3);
  // Revision 1 after the third numbered frame shows that the skipped ones were not counted.
  ASSERT_TRUE(Eventually([&] { return e.b->Frame().revision == 1; }));
  const Browser::FrameState f = e.b->Frame();
  ASSERT_TRUE(f.image);
  EXPECT_EQ(f.image->width, 30);
  EXPECT_EQ(f.image->height, 20);
  EXPECT_EQ(f.image->rgba.size(), 30u * 20 * 4);
  EXPECT_FALSE(f.err);
  EXPECT_GE(e.notified.load(), 1);
  // Acknowledgements travel separately from decoding, so the last may arrive after the picture is
  // visible.
  ASSERT_TRUE(Eventually([&] { return e.fake.Received("Page.screencastFrameAck").size() == 3; }));
  std::vector<int> acked;
  for (const Json& m : e.fake.Received("Page.screencastFrameAck")) acked.push_back(m["params"]["sessionId"]);
  EXPECT_EQ(acked, (std::vector<int>{1, 2, 3}));
}

TEST(PreviewEngine, RepliesFindTheirCallsAndLateOnesAreDropped) {
  Engine e;
  ASSERT_TRUE(e.connect());
  e.fake.silent = {"Runtime.evaluate", "Runtime.other"};
  Result<Json> first, second;
  // Call blocks until its reply comes, so two open calls need a thread each.
  std::thread a([&] { first = e.b->Call(Context::Background(), "Runtime.evaluate", Json{{"n", 1}}); });
  std::thread b([&] { second = e.b->Call(Context::Background(), "Runtime.other", Json{{"n", 2}}); });
  ASSERT_TRUE(Eventually([&] { return e.fake.Received("Runtime.evaluate").size() == 1 &&
                                       e.fake.Received("Runtime.other").size() == 1; }));
  const Json id1 = e.fake.Received("Runtime.evaluate")[0]["id"];
  const Json id2 = e.fake.Received("Runtime.other")[0]["id"];
  // No call has this id. The two real replies follow in the opposite order to the ids checked, so
  // matching by arrival would mix them up.
  e.fake.Emit(Json{{"id", 9999}, {"result", Json{{"stray", true}}}});
  e.fake.Emit(Json{{"id", id2}, {"result", Json{{"v", "второй"}}}});
  e.fake.Emit(Json{{"id", id1}, {"error", Json{{"message", "boom"}}}});
  a.join();
  b.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Json{{"v", "второй"}}));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "Runtime.evaluate: boom");

  // A call that times out returns the deadline; its late reply is dropped.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
  Result<Json> late = e.b->Call(ctx, "Runtime.evaluate", Json::object());
  cancel();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrorKind::kDeadline)) << late.error().Message();
  // The id is that of the call that has just timed out. The next call must get its own reply and
  // the engine must carry no error.
  e.fake.Emit(Json{{"id", e.fake.Received("Runtime.evaluate").back()["id"]}, {"result", Json::object()}});
  e.fake.silent.clear();
  Result<Json> after = e.b->Call(Context::Background(), "Runtime.evaluate", Json{{"again", 1}});
  EXPECT_TRUE(after) << after.error().Message();
  EXPECT_FALSE(e.b->Frame().err);
}

TEST(PreviewEngine, RequestDecisionsGoAheadOfInputAndAFullInputQueueStops) {
  Engine e;
  EngineOptions o;
  auto body = std::make_shared<const std::string>("served");
  // Together with the gate this gives three outcomes: an address the loader knows is fulfilled, a
  // data: address is continued, and the rest is failed.
  o.loader = [body](std::string_view url) -> std::optional<ServedResource> {
    if (url == "https://own.invalid/a") return ServedResource{body, "text/plain"};
    return std::nullopt;
  };
  o.gate = [](std::string_view url, std::string_view) { return url.starts_with("data:"); };
  ASSERT_TRUE(e.connect(o));
  auto paused = [&](int i, std::string url) {
    e.fake.Emit(Json{{"method", "Fetch.requestPaused"},
                     {"sessionId", "S1"},
                     {"params", Json{{"requestId", "r" + std::to_string(i)}, {"request", Json{{"url", url}}},
                                     {"resourceType", "Script"}}}});
  };
  // The writer is stuck behind a full pipe while input and requests pile up.
  e.fake.Stall();
  // With 1000 characters per command, about four fill the 4096-byte pipe and the remainder piles
  // up inside the engine.
  const std::string text(1000, 'x');
  for (int i = 0; i < 200; ++i) e.b->Send("Input.insertText", Json{{"text", text}});
  // The remainder of i by 3 picks the outcome: 0 is served, 1 continued, 2 blocked, 100 of each.
  // So r1 is the first request to be continued.
  for (int i = 0; i < 300; ++i) paused(i, i % 3 == 0 ? "https://own.invalid/a" : i % 3 == 1 ? "data:x" : "https://b.example/");
  // 200 inputs stay under the limit, while 200 + 300 = 500 commands would pass it if decisions
  // counted too.
  EXPECT_FALSE(e.b->Frame().err) << "requests do not fill the input queue";
  e.fake.Resume();
  ASSERT_TRUE(Eventually([&] {
    return e.fake.Received("Fetch.fulfillRequest").size() + e.fake.Received("Fetch.continueRequest").size() +
               e.fake.Received("Fetch.failRequest").size() ==
           300;
  }));
  ASSERT_TRUE(Eventually([&] { return e.fake.Received("Input.insertText").size() == 200; }));
  const Json fulfil = e.fake.Received("Fetch.fulfillRequest")[0]["params"];
  EXPECT_EQ(fulfil["responseCode"], 200);
  EXPECT_EQ(fulfil["body"], cloud::Base64Encode("served", cloud::Base64Form::kStd));
  EXPECT_EQ(fulfil["responseHeaders"], Json::parse(R"([{"name":"Content-Type","value":"text/plain"},{"name":"Access-Control-Allow-Origin","value":"*"}])"));
  EXPECT_EQ(e.fake.Received("Fetch.failRequest")[0]["params"]["errorReason"], "BlockedByClient");
  EXPECT_EQ(e.fake.Received("Fetch.continueRequest")[0]["params"]["requestId"], "r1");

  // 257 commands while the writer is stuck stop the engine.
  e.fake.Stall();
  // The bound is above 257 because the first commands may still leave through the pipe before the
  // writer sticks. The loop ends as soon as the error shows.
  for (int i = 0; i < 400 && !e.b->Frame().err; ++i) e.b->Send("Input.insertText", Json{{"text", text}});
  const Browser::FrameState f = e.b->Frame();
  ASSERT_TRUE(f.err);
  EXPECT_EQ(f.err->Message(), kOutboxFull);
  EXPECT_TRUE(e.b->Scope().Done());
  Result<Json> after = e.b->Call(Context::Background(), "Page.enable", Json::object());
  ASSERT_FALSE(after);
  // Later calls fail at once and name the reason of the stop; after a plain Shutdown the message
  // has no reason.
  EXPECT_EQ(after.error().Message(), "Движок макета остановлен: " + std::string(kOutboxFull));
  e.fake.Resume();
  ASSERT_TRUE(Eventually([&] { return e.b->Finished(); }));
}

TEST(PreviewEngine, ShutdownEndsEveryEngine) {
  Shutdown();  // none running: returns at once
  Engine e;
  int kills = 0;
  e.kill = [&] { ++kills; };
  ASSERT_TRUE(e.connect());
  Shutdown();
  // Checked without polling: Shutdown returns only when the engine has finished, so kills can be
  // read here as a plain int.
  EXPECT_TRUE(e.b->Finished());
  EXPECT_EQ(kills, 1);
  Result<Json> after = e.b->Call(Context::Background(), "Page.enable", Json::object());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Message(), "Движок макета остановлен");
}

}  // namespace
}  // namespace nolt::preview

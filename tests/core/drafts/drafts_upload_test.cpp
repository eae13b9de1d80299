#include "core/drafts/drafts_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/text/unicode.h"
#include "core/core_draft_agent.h"
#include "platform/files.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::core {
namespace {

using draft_testing::DraftCoreTest;
using draft_testing::Fault;
using draft_testing::DraftAgent;
using testing::HasPermissionBits;
using testing::kNoPermissionBits;
using testing::ModeOf;

class StringSource : public UploadSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    const size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  Status Seek(int64_t offset) override {
    pos_ = static_cast<size_t>(offset);
    return Ok();
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST(FileHelpers, SizeLabels) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 КБ"},          {1, "1 КБ"},          {1024, "1 КБ"},       {1025, "2 КБ"},
      {1048575, "1024 КБ"}, {1048576, "1.0 МБ"}, {1572864, "1.5 МБ"}, {12000, "12 КБ"},
  };
  for (const auto& [bytes, label] : cases) EXPECT_EQ(sizeLabel(bytes), label) << bytes;
}

TEST(FileHelpers, ImagesAndTypesByExtension) {
  for (const char* name : {"Photo.JPEG", "a.png", "x.webp", "y.bmp", "z.gif", "q.jpg"}) EXPECT_TRUE(IsImageFile(name)) << name;
  for (const char* name : {"notes.png.txt", "scan.tiff", "png", "dir.png/file", "a.svg"}) EXPECT_FALSE(IsImageFile(name)) << name;
  EXPECT_EQ(FileMime("README"), "application/octet-stream");
  EXPECT_EQ(FileMime("dir.d/README"), "application/octet-stream");
  EXPECT_EQ(FileMime("report.PDF"), "application/pdf");
  EXPECT_EQ(FileMime("page.html"), "text/html") << "parameters are cut";
  EXPECT_EQ(FileMime("x.unknown-ext-zz"), "application/octet-stream");
}

TEST(FileHelpers, AttachmentLineAndIdentifier) {
  EXPECT_EQ(AttachmentLine("report.pdf", 12000, "/srv/attachments/a/b/id/content/report.pdf"),
            "\U0001F4CE report.pdf \u00B7 12 КБ\n/srv/attachments/a/b/id/content/report.pdf");
  const std::string digest = Sha256Hex("abc");
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(FileIdentifier(digest, "a.txt", "text/plain"),
            "pc" + Sha256Hex(digest + std::string(1, '\0') + "a.txt" + std::string(1, '\0') + "text/plain"));
}

class CheckAttachmentsTest : public testing::DataDirTest {};

TEST_F(CheckAttachmentsTest, CountFirstThenEachPathInOrder) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) {
    ten.push_back(base_ + "/f" + std::to_string(i) + ".txt");
    testing::WriteFileText(ten.back(), "x");
  }
  EXPECT_TRUE(CheckAttachments(ten));
  auto eleven = ten;
  eleven.push_back(base_ + "/missing");
  EXPECT_EQ(CheckAttachments(eleven).error().Message(), "не больше 10 файлов в одном сообщении");

  auto with_folder = ten;
  std::filesystem::create_directories(base_ + "/folder");
  with_folder[2] = base_ + "/folder";
  with_folder[5] = base_ + "/missing";
  EXPECT_EQ(CheckAttachments(with_folder).error().Message(), "папку нельзя приложить: folder");
  with_folder[2] = ten[2];
  EXPECT_EQ(CheckAttachments(with_folder).error().Message(), "файл недоступен: missing");
  testing::WriteFileText(base_ + "/empty.txt", "");
  EXPECT_EQ(CheckAttachments({base_ + "/empty.txt"}).error().Message(),
            "нельзя приложить пустой или специальный файл: empty.txt");

  // The system's null device (the first of these names that opens): a
  // special file, not an empty one.
  std::string device;
  for (const char* candidate : {"/dev/null", "NUL"}) {
    if (platform::ReadHandle::Open(candidate)) {
      device = candidate;
      break;
    }
  }
  if (device.empty()) GTEST_SKIP() << "no null device opens here";
  EXPECT_EQ(CheckAttachments({device}).error().Message(),
            "нельзя приложить пустой или специальный файл: " + platform::NameOf(device));
}

// An upload call that plays the agent's side of one file and records the calls.
struct FakeAgentCall {
  std::vector<std::pair<std::string, Json>> calls;
  std::string received;
  std::function<std::optional<Json>(std::string_view, const Json&)> override_fn;

  UploadCall fn() {
    return [this](std::string_view suffix, const Json& params, Duration) -> Result<Json> {
      calls.emplace_back(std::string(suffix), params);
      if (override_fn) {
        if (auto r = override_fn(suffix, params)) return *r;
      }
      if (suffix == "begin") return Json{{"complete", false}, {"offset", 0}};
      if (suffix == "chunk") {
        received += *cloud::Base64Decode(StrAt(params, "data"), cloud::Base64Form::kStd);
        return Json{{"offset", static_cast<int64_t>(received.size())}};
      }
      return Json{{"complete", true}, {"sha256", Sha256Hex(received)}, {"path", "/p"}};
    };
  }
  std::vector<std::string> suffixes() const {
    std::vector<std::string> out;
    for (const auto& [s, p] : calls) out.push_back(s);
    return out;
  }
};

TEST(UploadAttachment, SendsChunksWithProgressAndChecksTheDigest) {
  const std::string data = pattern(200000);
  StringSource src(data);
  FakeAgentCall agent;
  std::vector<int> progress;
  auto path = uploadAttachment(Context::Background(), agent.fn(), "thr", "a.bin", "application/octet-stream", src,
                               200000, [&](int p) { progress.push_back(p); });
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, "/p");
  EXPECT_EQ(agent.received, data);
  EXPECT_EQ(agent.suffixes(), (std::vector<std::string>{"begin", "chunk", "chunk", "chunk", "chunk", "finish"}));
  std::vector<int64_t> offsets;
  for (const auto& [s, p] : agent.calls) {
    if (s == "chunk") offsets.push_back(NumAt(p, "offset"));
  }
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 65536, 131072, 196608}));
  EXPECT_EQ(progress, (std::vector<int>{0, 32, 65, 98}));
  const Json& begin = agent.calls[0].second;
  EXPECT_EQ(WriteJson(begin),
            WriteJson(Json{{"id", FileIdentifier(Sha256Hex(data), "a.bin", "application/octet-stream")},
                           {"threadId", "thr"},
                           {"name", "a.bin"},
                           {"mime", "application/octet-stream"},
                           {"bytes", 200000},
                           {"sha256", Sha256Hex(data)}}));
}

TEST(UploadAttachment, FollowsTheAgentsBeginAndChecksItsReplies) {
  const std::string data = pattern(1000);
  const std::string digest = Sha256Hex(data);
  struct Case {
    const char* what;
    std::function<std::optional<Json>(std::string_view, const Json&)> agent;
    std::vector<std::string> calls;
    std::string error;  // empty: success
    int64_t size = 1000;
  };
  const std::vector<Case> cases = {
      {"held already",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "begin") return Json{{"complete", true}, {"sha256", digest}, {"path", "/held"}};
         return std::nullopt;
       },
       {"begin"}, ""},
      {"all bytes there",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "begin") return Json{{"offset", 1000}};
         if (s == "finish") return Json{{"complete", true}, {"sha256", digest}, {"path", "/p"}};
         return std::nullopt;
       },
       {"begin", "finish"}, ""},
      {"offset past the end",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "begin") return Json{{"offset", 1001}};
         return std::nullopt;
       },
       {"begin"}, "сервер вернул некорректное смещение файла"},
      {"negative offset",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "begin") return Json{{"offset", -1}};
         return std::nullopt;
       },
       {"begin"}, "сервер вернул некорректное смещение файла"},
      {"chunk not acknowledged",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "chunk") return Json{{"offset", 10}};
         return std::nullopt;
       },
       {"begin", "chunk"}, "сервер не подтвердил часть файла"},
      {"digest in capitals",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "finish") return Json{{"complete", true}, {"sha256", ToUpper(digest)}, {"path", "/p"}};
         return std::nullopt;
       },
       {"begin", "chunk", "finish"}, "сервер не подтвердил файл"},
      {"not complete",
       [&](std::string_view s, const Json&) -> std::optional<Json> {
         if (s == "finish") return Json{{"complete", "true"}, {"sha256", digest}, {"path", "/p"}};
         return std::nullopt;
       },
       {"begin", "chunk", "finish"}, "сервер не подтвердил файл"},
      {"size changed", nullptr, {}, "файл изменился во время передачи", 999},
  };
  for (const Case& c : cases) {
    StringSource src(data);
    FakeAgentCall agent;
    agent.override_fn = c.agent;
    auto path = uploadAttachment(Context::Background(), agent.fn(), "thr", "a.bin", "x/y", src, c.size, nullptr);
    EXPECT_EQ(agent.suffixes(), c.calls) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(path) << c.what << ": " << path.error().Message();
    } else {
      ASSERT_FALSE(path) << c.what;
      EXPECT_EQ(path.error().Message(), c.error) << c.what;
    }
  }
}

TEST(RetryAttachment, RepeatsTransportFailuresOnlyAfterBackOff) {
  FakeClock clock;
  int calls = 0;
  UploadCall flaky = [&](std::string_view, const Json&, Duration) -> Result<Json> {
    if (++calls < 3) return Fail(Error::Transport("соединение закрыто"));
    return Json{{"ok", true}};
  };
  Result<Json> got = Fail("not yet");
  std::atomic<bool> done{false};
  const TimePoint start = clock.Now();
  std::thread t([&] {
    got = retryAttachment(Context::Background(clock), flaky, "chunk", Json::object(), std::chrono::seconds(30));
    done = true;
  });
  clock.BlockUntilTimers(1);
  clock.Advance(std::chrono::milliseconds(300));
  clock.BlockUntilTimers(1);
  clock.Advance(std::chrono::milliseconds(599));
  EXPECT_FALSE(done) << "the second wait is 600 ms";
  clock.Advance(std::chrono::milliseconds(1));
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(900));

  // A refusal by the agent is final at once; a third transport failure too.
  calls = 0;
  UploadCall refused = [&](std::string_view, const Json&, Duration) -> Result<Json> {
    ++calls;
    return Fail(Error::Rpc(-32000, "disk full"));
  };
  EXPECT_FALSE(retryAttachment(Context::Background(clock), refused, "chunk", Json::object(), std::chrono::seconds(1)));
  EXPECT_EQ(calls, 1);
  auto [ctx, cancel] = Context::WithCancel(Context::Background(clock));
  cancel();
  calls = 0;
  UploadCall canceled = [&](std::string_view, const Json&, Duration) -> Result<Json> {
    ++calls;
    return Fail(Error::Canceled());
  };
  EXPECT_FALSE(retryAttachment(ctx, canceled, "chunk", Json::object(), std::chrono::seconds(1)));
  EXPECT_EQ(calls, 1);
}

// Over a real message client: the agent drops the reply to the second chunk;
// the chunk times out, is sent again after 300 ms, and the upload completes.
TEST(UploadOverClient, DroppedChunkIsRetried) {
  FakeClock clock;
  DraftAgent agent(clock);
  agent.SetFaults([](const std::string& method, const Json&, int n) {
    return method == "nolt/attachments/chunk" && n == 2 ? Fault::NoReply() : Fault{};
  });
  auto client = agent.Connect();
  UploadCall call = [&](std::string_view suffix, const Json& params, Duration timeout) -> Result<Json> {
    auto raw = client->CallTimeout("nolt/attachments/" + std::string(suffix), RawJson::Of(params), timeout);
    if (!raw) return Fail(raw.error());
    return raw->Parse();
  };
  const std::string data = pattern(200000);
  Result<std::string> path = Fail("not yet");
  std::thread t([&] {
    StringSource src(data);
    path = uploadAttachment(Context::Background(clock), call, "thr-1", "big.bin", "application/octet-stream", src,
                            200000, nullptr);
  });
  agent.WaitCalls("nolt/attachments/chunk", 2);
  clock.BlockUntilTimers(1);  // the call's time-out
  clock.Advance(kChunkTimeout);
  clock.BlockUntilTimers(1);  // the wait before the repeat
  clock.Advance(kUploadRetryDelay);
  t.join();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, DraftAgent::FilePath("thr-1", FileIdentifier(Sha256Hex(data), "big.bin",
                                                                    "application/octet-stream"),
                                           "big.bin"));
  std::vector<int64_t> offsets;
  for (const auto& c : agent.Calls("nolt/attachments/chunk")) offsets.push_back(NumAt(c.params, "offset"));
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 65536, 65536, 131072, 196608}));
  EXPECT_EQ(agent.Count("nolt/attachments/finish"), 1u);
  agent.Disconnect();
}

// [SECTION] Direct send of files

class SendFilesTest : public DraftCoreTest {};

TEST_F(SendFilesTest, TextImageAndFileMakeOneTurn) {
  GoOnline();
  const std::string image = WriteFile("shot.png", pattern(3000));
  const std::string pdf = WriteFile("report.pdf", pattern(12000));
  std::vector<std::string> steps;
  auto st = core_->SendFiles(key_, "  look  ", {image, pdf}, "gpt-5", {}, "high",
                             [&](const std::string& line) { steps.push_back(line); });
  ASSERT_TRUE(st) << st.error().Message();
  auto sent = turns_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Json& input = sent[0]["input"];
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(WriteJson(input[0]), R"({"type":"text","text":"look"})");
  const std::string image_id = FileIdentifier(Sha256Hex(pattern(3000)), "shot.png", "image/png");
  EXPECT_EQ(WriteJson(input[1]), WriteJson(LocalImageItem(DraftAgent::FilePath("thr-1", image_id, "shot.png"))));
  const std::string pdf_id = FileIdentifier(Sha256Hex(pattern(12000)), "report.pdf", "application/pdf");
  EXPECT_EQ(StrAt(input[2], "text"),
            "\U0001F4CE report.pdf \u00B7 12 КБ\n" + DraftAgent::FilePath("thr-1", pdf_id, "report.pdf"));
  EXPECT_EQ(StrAt(sent[0], "model"), "gpt-5");
  EXPECT_EQ(steps.front(), "Проверка файла 1/2…");
  EXPECT_EQ(steps.back(), "Отправка…");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Передача файла 2/2 · 0%"), steps.end());
}

TEST_F(SendFilesTest, RefusalsBeforeAnythingIsSent) {
  GoOnline();
  const std::string file = WriteFile("a.txt", "abc");
  EXPECT_EQ(core_->SendFiles(key_, "/compact", {file}, "", {}, "", nullptr).error().Message(),
            "Это команда. Откройте действие или явно выберите «Отправить как текст»");
  EXPECT_EQ(agent_.Count("nolt/attachments/capabilities"), 0u);

  agent_.SetFaults([](const std::string& method, const Json&, int) {
    return method == "nolt/attachments/capabilities" ? Fault::Refuse(-32601, "method not found") : Fault{};
  });
  EXPECT_EQ(core_->SendFilesAsText(key_, "/compact", {file}, "", {}, "", nullptr).error().Message(),
            "для вложений обновите агент на сервере до 0.4.2 или новее");
  agent_.SetFaults([](const std::string& method, const Json&, int) {
    return method == "nolt/attachments/capabilities" ? Fault::Answer(Json{{"version", 1}, {"maxFileBytes", 2}})
                                                     : Fault{};
  });
  EXPECT_EQ(core_->SendFiles(key_, "x", {file}, "", {}, "", nullptr).error().Message(),
            "старый агент ограничивает файл a.txt размером 0 МБ — обновите агент для отправки больших файлов");
  EXPECT_TRUE(turns_->Sent().empty());
}

// The agent's finish reply without a server path, or with one outside its
// attachment store, is no upload: nothing is sent.
TEST_F(SendFilesTest, AnUploadReplyWithoutAServerPathIsRefused) {
  GoOnline();
  const std::string file = WriteFile("a.txt", "abc");
  const std::string id = FileIdentifier(Sha256Hex("abc"), "a.txt", "text/plain");
  const struct {
    const char* what;
    Json finish;
  } cases[] = {
      {"no path", Json{{"complete", true}, {"sha256", Sha256Hex("abc")}}},
      {"empty path", Json{{"complete", true}, {"sha256", Sha256Hex("abc")}, {"path", ""}}},
      {"path elsewhere", Json{{"complete", true}, {"sha256", Sha256Hex("abc")}, {"path", "/etc/passwd"}}},
      {"another file's path",
       Json{{"complete", true}, {"sha256", Sha256Hex("abc")}, {"path", DraftAgent::FilePath("thr-1", "pcother", "a.txt")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent_.SetFaults([&](const std::string& method, const Json&, int) {
      return method == "nolt/attachments/finish" ? Fault::Answer(c.finish) : Fault{};
    });
    auto st = core_->SendFiles(key_ + "", "x", {file}, "", {}, "", nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "передача a.txt: сервер не подтвердил файл");
    EXPECT_TRUE(turns_->Sent().empty());
  }
  agent_.SetFaults(nullptr);
  ASSERT_TRUE(core_->SendFiles(key_, "x", {file}, "", {}, "", nullptr));
  EXPECT_NE(WriteJson(turns_->Sent().at(0)).find(DraftAgent::FilePath("thr-1", id, "a.txt")), std::string::npos);
}

TEST(SaveTempCopy, MakesAnOwnerOnlyFolderOfItsOwnForEachCopy) {
  const std::string data(200000, 'z');
  StringSource a(data), b(data);
  auto first = SaveTempCopy("отчёт.pdf", a);
  auto second = SaveTempCopy("отчёт.pdf", b);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(second) << second.error().Message();
  const std::string folder1 = platform::FolderOf(*first), folder2 = platform::FolderOf(*second);
  EXPECT_EQ(platform::NameOf(*first), "отчёт.pdf");
  EXPECT_NE(folder1, folder2);
  EXPECT_TRUE(platform::NameOf(folder1).starts_with("nolt-attach-")) << folder1;
  const auto temp = platform::TempFolder();
  ASSERT_TRUE(temp) << temp.error().Message();
  EXPECT_EQ(platform::FolderOf(folder1), *temp);
  const auto copied = platform::ReadWholeFile(*first);
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_FALSE(copied->missing) << "the copy is found under its own name: " << *first;
  EXPECT_EQ(copied->bytes, data);
  const bool modes = HasPermissionBits();
  const unsigned folder_mode = ModeOf(folder1), file_mode = ModeOf(*first);
  for (const std::string& folder : {folder1, folder2}) platform::RemoveTree(folder);

  EXPECT_FALSE(SaveTempCopy("..", a));
  if (!modes) GTEST_SKIP() << kNoPermissionBits;
  EXPECT_EQ(folder_mode, 0700u);
  EXPECT_EQ(file_mode, 0600u);
}

}  // namespace
}  // namespace nolt::core

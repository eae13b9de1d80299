#include <sys/stat.h>

#include <cstdint>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"
#include "remote/localpc/localpc_service.h"
#include "remote/localpc/localpc_test_util.h"

namespace nolt::localpc {
namespace {

using test::TempDir;

constexpr int64_t kFileSize = 600 * 1024;

class LocalRead : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.resize(kFileSize);
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(path_, std::ios::binary) << content_;
  }

  Result<ReadResult> Read(int64_t offset, int64_t limit) {
    return localpc::Read(Context::Background(), ReadParams{path_, offset, limit});
  }
  static Result<RawJson> Raw(const Json& params) {
    return Handle(Context::Background(), kReadMethod, RawJson::Of(params));
  }

  TempDir dir_;
  std::string path_ = dir_.File("data.bin");
  std::string content_;
};

TEST_F(LocalRead, Ranges) {
  struct Case {
    int64_t offset;
    int64_t limit;
    int64_t bytes;
    bool eof;
  };
  const Case cases[] = {
      {0, 0, kDefaultReadLimit, false},
      {0, kMaxReadLimit, kMaxReadLimit, false},
      {100, 5, 5, false},
      {kFileSize - 10, 100, 10, true},
      {kFileSize - 10, 10, 10, true},
      {kFileSize, 10, 0, true},
      {kFileSize + 5, 10, 0, true},
      {std::numeric_limits<int64_t>::max(), 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.offset) + "/" + ::testing::PrintToString(c.limit));
    auto r = Read(c.offset, c.limit);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Bytes, c.bytes);
    EXPECT_EQ(r->Eof, c.eof);
    EXPECT_EQ(r->Offset, c.offset);
    EXPECT_EQ(r->Size, kFileSize);
    const std::string want = c.bytes == 0 ? "" : content_.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.bytes));
    EXPECT_TRUE(r->Data == want);
  }
}

TEST_F(LocalRead, WireForm) {
  const std::string small = dir_.File("small.txt");
  for (const auto& [text, wire] : {std::pair{"hello", R"({"bytes":5,"data":"aGVsbG8=","eof":true,"offset":0,"size":5})"},
                                   std::pair{"ab", R"({"bytes":2,"data":"YWI=","eof":true,"offset":0,"size":2})"},
                                   std::pair{"a", R"({"bytes":1,"data":"YQ==","eof":true,"offset":0,"size":1})"},
                                   std::pair{"", R"({"bytes":0,"data":"","eof":true,"offset":0,"size":0})"}}) {
    std::ofstream(small, std::ios::binary | std::ios::trunc) << text;
    auto r = Raw(Json{{"PATH", small}, {"Limit", 10}});  // names matched without regard to case
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->bytes(), wire);
    ReadResult back;
    ASSERT_TRUE(DecodeJson(r->bytes(), back, kGoDecode));
    EXPECT_EQ(back.Data, text);
  }
}

TEST_F(LocalRead, Refusals) {
  constexpr const char* kRange = "укажите абсолютный путь и положительный диапазон";
  constexpr const char* kSpecial = "доступны только обычные файлы";
  const std::pair<Json, std::string> cases[] = {
      {Json{{"path", "relative/data.bin"}}, kRange},
      {Json{{"path", ""}}, kRange},
      {Json{{"path", path_}, {"offset", -1}}, kRange},
      {Json{{"path", path_}, {"limit", -1}}, kRange},
      {Json{{"path", 5}}, kRange},
      {Json{{"path", path_}, {"offset", "0"}}, kRange},
      {Json::array(), kRange},
      {Json{{"path", path_}, {"limit", kMaxReadLimit + 1}}, "максимальный размер части файла — 512 КиБ"},
      {Json{{"path", dir_.path().string()}}, kSpecial},
      {Json{{"path", "/dev/null"}}, kSpecial},
  };
  for (const auto& [params, text] : cases) {
    auto r = Raw(params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().Message(), text) << params.dump();
  }
  auto empty = Handle(Context::Background(), kReadMethod, RawJson());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), kRange);
}

TEST_F(LocalRead, FifoRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return Raw(Json{{"path", fifo}}); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the open go on
  }
  auto r = reading.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "доступны только обычные файлы");
}

TEST_F(LocalRead, SystemErrorsUnchanged) {
  const std::string missing = dir_.File("missing");
  auto gone = localpc::Read(Context::Background(), ReadParams{missing, 0, 0});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "open " + missing + ": No such file or directory");
}

TEST_F(LocalRead, EndedContext) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = Handle(ctx, kReadMethod, RawJson::Of(Json{{"path", path_}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace nolt::localpc

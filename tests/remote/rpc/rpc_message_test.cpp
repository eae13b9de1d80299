#include "remote/rpc/rpc_message.h"

#include <gtest/gtest.h>

#include <string>

namespace nolt::rpc {
namespace {

// A frame of 160,000 unknown top-level members around repeated known ones:
// the known members are read (the last of a repeated one wins), the rest skipped.
TEST(RpcMessage, WideFramesAndRepeatedMembers) {
  std::string frame = "{\"id\":1,\"method\":\"first\"";
  for (int i = 0; i < 160'000; ++i) frame += ",\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  frame += ",\"params\":{\"a\":1},\"METHOD\":\"item/updated\",\"params\":{\"b\":[2]},\"id\":7}";
  auto m = DecodeMessage(frame);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Method, "item/updated");
  EXPECT_EQ(m->Params.bytes(), R"({"b":[2]})");
  EXPECT_EQ(DecodeID(m->ID).value_or(0), 7);
  EXPECT_FALSE(m->Error);
}

// Read in one pass, a message is taken or refused as when the whole text is
// checked first and then decoded: a fault of the text anywhere outranks a
// member of the wrong type, and the nesting limit holds for the whole.
TEST(RpcMessage, OnePassReadsAsTheWholeCheckedFirst) {
  const std::string deep = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  const std::string cases[] = {
      R"( {"id":1,"result":{"data":[{"id":"a"}],"nextCursor":null}} )",
      R"({"ID":"x","Method":"m","params":[1],"error":{"code":-32601,"message":"нет","data":{"a":1}}})",
      R"({"method":5})",
      R"({"method":5,"params":[1,}})",
      R"({"id":1,"error":{"code":1.5},"result":tru})",
      R"({"id":1,"result":{"data":[{"id":"a"},]}})",
      R"({"id":1} trailing)",
      R"({"id":1,"result":)",
      R"({"id":1,,})",
      "{\"id\":1,\"result\":" + deep + "}",
      "{\"id\":1,\"result\":[" + deep + "]}",
      "null",
      " [1,2]",
      R"("text")",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    Message whole;
    const Status want = DecodeJson(text, whole, kGoDecode);
    auto got = DecodeMessage(text);
    ASSERT_EQ(got.has_value(), bool(want)) << (want ? got.error().Message() : want.error().Message());
    if (!want) {
      EXPECT_EQ(got.error().Message(), want.error().Message());
      continue;
    }
    EXPECT_EQ(EncodeJson(*got), EncodeJson(whole));
  }
}

}  // namespace
}  // namespace nolt::rpc

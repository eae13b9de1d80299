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

}  // namespace
}  // namespace nolt::rpc

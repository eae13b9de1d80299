#include "base/error.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

TEST(Error, WrapKeepsKindAndJoinsTexts) {
  Error inner = Error::Rpc(-32000, "thread not found");
  Error outer = Error::Wrap("не удалось отправить", inner);
  EXPECT_EQ(outer.Message(), "не удалось отправить: thread not found");
  EXPECT_TRUE(outer.Is(ErrorKind::kRpc));
  ASSERT_NE(outer.rpc(), nullptr);
  EXPECT_EQ(outer.rpc()->code, -32000);
  EXPECT_TRUE(IsRPCError(outer));
  EXPECT_FALSE(IsRPCError(Error::Transport("обрыв")));
}

TEST(Error, UnsupportedByCodeOrText) {
  struct Case {
    Error err;
    bool want;
  };
  const Case cases[] = {
      {Error::Rpc(-32601, "whatever"), true},
      {Error::Rpc(-32600, "Invalid request: unknown variant `thread/goal`"), true},
      {Error::Rpc(-32000, "Method Not Found"), true},
      {Error::New("feature NOT IMPLEMENTED yet"), true},
      {Error::Wrap("ошибка", Error::Rpc(-1, "not supported")), true},
      {Error::Rpc(-32000, "thread not found"), false},
      {Error::Transport("connection reset"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnsupported(c.err), c.want) << c.err.Message();
}

}  // namespace
}  // namespace nolt

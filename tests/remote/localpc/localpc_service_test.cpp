#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/json/raw_json.h"
#include "remote/localpc/localpc_output.h"
#include "remote/localpc/localpc_service.h"

namespace nolt::localpc {
namespace {

TEST(LocalService, InfoDescribesThisSystem) {
  auto r = Handle(Context::Background(), kInfoMethod, RawJson());
  ASSERT_TRUE(r) << r.error().Message();
  auto v = r->Parse();
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"home", "hostname", "os", "user"}));
  EXPECT_EQ((*v)["os"], "linux");
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ((*v)["hostname"], host);
  if (const passwd* pw = ::getpwuid(::getuid())) {
    EXPECT_EQ((*v)["user"], pw->pw_name);
  }
}

TEST(LocalService, UnknownMethodAndEndedContext) {
  auto r = Handle(Context::Background(), "nolt/local/write", RawJson());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "неподдерживаемая операция локального ПК");

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  for (std::string_view method : {kInfoMethod, std::string_view("nolt/local/write")}) {
    auto ended = Handle(ctx, method, RawJson());
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().Is(ErrorKind::kCanceled)) << method;
  }
}

TEST(LocalService, BoundedOutputKeepsTheFirstBytes) {
  BoundedOutput exact;
  EXPECT_EQ(exact.Write(std::string(kMaxStreamOutput - 1, 'a')), kMaxStreamOutput - 1);
  EXPECT_EQ(exact.Write("b"), 1u);
  EXPECT_EQ(exact.Write(""), 0u);
  EXPECT_FALSE(exact.Truncated());
  EXPECT_EQ(exact.Write("cd"), 2u);  // all reported written, none kept
  EXPECT_TRUE(exact.Truncated());
  EXPECT_EQ(exact.String(), std::string(kMaxStreamOutput - 1, 'a') + "b");

  BoundedOutput crossing;
  crossing.Write(std::string(kMaxStreamOutput - 2, 'a'));
  EXPECT_EQ(crossing.Write("xyz"), 3u);
  EXPECT_TRUE(crossing.Truncated());
  EXPECT_EQ(crossing.String().substr(kMaxStreamOutput - 2), "xy");
}

}  // namespace
}  // namespace nolt::localpc

// Stop requests against a child that holds them: the request ends its wait,
// not the process.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/child_process.h"
#include "platform/files.h"

namespace nolt::platform {
namespace {

using namespace std::chrono_literals;

// Generous: only a fault reaches it.
constexpr auto kPatience = 60s;

// What p holds up to its end, or up to text when given; a read still blocked
// at the deadline is cancelled.
std::string ReadOut(Pipe& p, std::string_view text = {}) {
  auto all = std::async(std::launch::async, [&p, text]() -> std::string {
    std::string got;
    char buf[256];
    while (text.empty() || got.find(text) == std::string::npos) {
      Result<size_t> n = p.Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    return got;
  });
  if (all.wait_for(kPatience) != std::future_status::ready) p.Cancel();
  return all.get();
}

TEST(StopRequest, EndsTheWaitInsteadOfTheProcess) {
  auto self = ProgramPath();
  ASSERT_TRUE(self) << self.error().Message();
  // Asked before the wait (kept until it), and from another thread while
  // the main one waits.
  for (const char* when : {"before", "after"}) {
    ChildOptions o;
    o.argv = {JoinPath(FolderOf(*self), ExecutableName("nolt-test-child")), "stop", when};
    o.in = o.out = o.err = ChildStream::kPipe;
    auto child = StartChild(o);
    ASSERT_TRUE(child) << child.error().Message();
    Child& c = **child;
    std::string out = ReadOut(*c.out, "waiting ");
    if (std::string_view(when) == "after") {
      EXPECT_TRUE(c.in->Write("\n", std::chrono::steady_clock::now() + kPatience));
    }
    out += ReadOut(*c.out);
    if (!c.out->Cancelled()) {
      const std::string err = ReadOut(*c.err);
      auto status = c.Wait();
      ASSERT_TRUE(status) << status.error().Message();
      if (*status == 5) GTEST_SKIP() << "the system makes no stop request here: " << err;
      EXPECT_EQ(*status, 0) << when << ": " << err;
    }
    c.EndTree();
    EXPECT_EQ(out, "waiting stopped") << when;
  }
}

}  // namespace
}  // namespace nolt::platform

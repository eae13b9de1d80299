#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/random.h"

namespace nolt::platform {
namespace {

TEST(Random, TwoFillsDiffer) {
  std::vector<unsigned char> a(32), b(32);
  ASSERT_TRUE(FillRandom(a));
  ASSERT_TRUE(FillRandom(b));
  EXPECT_NE(a, b);
}

TEST(Random, AnEmptyFillSucceeds) {
  EXPECT_TRUE(FillRandom({}));
}

// Beyond 32 MiB, the most one call returns on older Linux kernels; every
// block of the fill must have been written.
TEST(Random, ALargeFillIsWritten) {
  constexpr size_t kSize = (size_t{40} << 20) + 1000;
  constexpr size_t kBlock = 4096;
  std::vector<unsigned char> buf(kSize, 0);
  ASSERT_TRUE(FillRandom(buf));
  for (size_t at = 0; at < kSize; at += kBlock) {
    const auto begin = buf.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = buf.begin() + static_cast<std::ptrdiff_t>(std::min(kSize, at + kBlock));
    ASSERT_TRUE(std::any_of(begin, end, [](unsigned char c) { return c != 0; })) << "block at " << at;
  }
}

}  // namespace
}  // namespace nolt::platform

#include <gtest/gtest.h>

#include <string>

#include "platform/data_protection.h"

namespace nolt::dataprotect {
namespace {

constexpr std::string_view kEntropy = "entropy of twenty-three";

TEST(UserDataProtection, SealsAndOpensForThisUser) {
  auto p = UserProtection("unused", {});
  for (const std::string& plain : {std::string("{\"seeds\":{}}"), std::string(1 << 20, 'x'), std::string("\0\1\2", 3)}) {
    auto sealed = p->Protect(plain, kEntropy);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(sealed->find(plain), std::string::npos);
    auto opened = p->Unprotect(*sealed, kEntropy);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(UserDataProtection, RefusesOtherEntropyAndDamagedBytes) {
  auto p = UserProtection("unused", {});
  auto sealed = p->Protect("secret", kEntropy);
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(p->Unprotect(*sealed, "other entropy"));
  std::string damaged = *sealed;
  damaged.back() ^= 0x40;  // the blob ends with its signature
  EXPECT_FALSE(p->Unprotect(damaged, kEntropy));
  EXPECT_FALSE(p->Unprotect(sealed->substr(0, 10), kEntropy));
  EXPECT_FALSE(p->Unprotect("", kEntropy));
}

}  // namespace
}  // namespace nolt::dataprotect

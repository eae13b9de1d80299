/*
 * Loads the platform's C library and a name that should not exist, and checks that Bind fills a
 * function pointer or nulls it, while Found remembers a miss.
 */
#include "base/library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nolt {
namespace {

#ifdef _WIN32
constexpr const char* kLibC = "msvcrt.dll";
constexpr const char* kMissing = "no-such-library-9.dll";
#else
constexpr const char* kLibC = "libc.so.6";
constexpr const char* kMissing = "libno-such-library.so.9";
#endif

TEST(SharedLibrary, FindsItsFunctionsAndNamesWhatIsMissing) {
  SharedLibrary libc(kLibC);
  ASSERT_TRUE(libc.Error().empty());
  decltype(&std::strlen) len = nullptr;
  EXPECT_TRUE(libc.Bind(len, "strlen"));
  ASSERT_NE(len, nullptr);
  // Three Cyrillic letters take two bytes each in UTF-8, hence 6.
  EXPECT_EQ(len("абв"), 6u);
  EXPECT_TRUE(libc.Found());

  // Starts non-null, so the null seen below must come from Bind.
  void (*none)() = reinterpret_cast<void (*)()>(1);
  EXPECT_FALSE(libc.Bind(none, "no_such_function_anywhere"));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(libc.Found());  // one miss is enough
  // A later successful Bind does not clear the earlier miss.
  EXPECT_TRUE(libc.Bind(len, "strlen"));
  EXPECT_FALSE(libc.Found());

  SharedLibrary missing(kMissing);
  EXPECT_NE(missing.Error().find(kMissing), std::string::npos) << missing.Error();
  decltype(&std::strlen) f = &std::strlen;
  EXPECT_FALSE(missing.Bind(f, "strlen"));
  EXPECT_EQ(f, nullptr);
  EXPECT_FALSE(missing.Found());
}

}  // namespace
}  // namespace nolt

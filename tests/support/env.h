// Setting and clearing this process's environment variables from tests, on
// both systems (the Windows C library has neither setenv nor unsetenv).
#pragma once

#include <cstdlib>
#include <string_view>

namespace nolt::testing {

// Sets name to value, replacing an old value. On Windows an empty value
// removes the variable (the system keeps no empty ones).
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Whether the tests run in CI (CI=true), where every tool the checkout's
// scripts install must be there and work: a test that would skip for the
// want of one fails instead.
inline bool InCI() {
  const char* v = std::getenv("CI");
  return v != nullptr && (std::string_view(v) == "true" || std::string_view(v) == "1");
}

}  // namespace nolt::testing

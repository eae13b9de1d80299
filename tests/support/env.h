// Setting and clearing this process's environment variables from tests, on
// both systems (the Windows C library has neither setenv nor unsetenv).
#pragma once

#include <cstdlib>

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

}  // namespace nolt::testing

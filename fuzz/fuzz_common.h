// Shared by the fuzz targets: a failed property aborts with what broke.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nolt::fuzz {

[[noreturn]] inline void Die(const char* target, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s fuzz: %s: %.*s\n", target, what, static_cast<int>(detail.size() > 400 ? 400 : detail.size()),
               detail.data());
  std::abort();
}

}  // namespace nolt::fuzz

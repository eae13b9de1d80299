// Sets (or, with nullptr, unsets) one environment variable for a scope and
// puts the old value back after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/env.h"

namespace nolt::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() {
    if (old_) {
      SetEnv(name_, old_->c_str());
    } else {
      UnsetEnv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // A new value within the scope (nullptr unsets).
  void Set(const char* value) {
    if (value != nullptr) {
      SetEnv(name_, value);
    } else {
      UnsetEnv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace nolt::testing

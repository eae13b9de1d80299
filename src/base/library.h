// A shared library opened when a feature first needs it rather than with the
// program, and the functions looked up in it.
#pragma once

#include <string>
#include <type_traits>

namespace nolt {

namespace library {
// The system's loader: a handle or null with why in *error; a symbol or null.
void* Open(const char* name, std::string* error);
void* Find(void* handle, const char* symbol);
}  // namespace library

class SharedLibrary {
 public:
  // Opens the library by its file name (RTLD_NOW | RTLD_LOCAL; on Windows
  // LoadLibrary). It is never closed: libraries of this kind keep
  // process-wide state.
  explicit SharedLibrary(const char* name) : handle_(library::Open(name, &error_)) {}

  // Why it could not be opened; empty once open.
  const std::string& Error() const { return error_; }

  // Looks up a function into fn; false (and fn null) when it is missing or
  // the library is not open. Found() stays false after any miss.
  template <class Fn>
  bool Bind(Fn& fn, const char* symbol) {
    static_assert(std::is_pointer_v<Fn>);
    fn = handle_ != nullptr ? reinterpret_cast<Fn>(library::Find(handle_, symbol)) : nullptr;
    all_ = all_ && fn != nullptr;
    return fn != nullptr;
  }
  // Every Bind so far found its function.
  bool Found() const { return handle_ != nullptr && all_; }

 private:
  std::string error_;
  void* handle_;
  bool all_ = true;
};

}  // namespace nolt

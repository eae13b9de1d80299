#include "base/library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace nolt::library {

#ifdef _WIN32
void* Open(const char* name, std::string* error) {
  HMODULE h = LoadLibraryA(name);
  if (h == nullptr) *error = std::string(name) + ": код " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}

void* Find(void* handle, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}
#else
void* Open(const char* name, std::string* error) {
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : name;
  }
  return h;
}

void* Find(void* handle, const char* symbol) { return dlsym(handle, symbol); }
#endif

}  // namespace nolt::library

// Files embedded into the binary at build time: NOLT_EMBED(name, "path")
// places the file's bytes in .rodata (followed by one NUL byte) between the
// symbols name and name_end; NOLT_VIEW(name) is a string_view over them.
#pragma once

#include <string_view>

#define NOLT_EMBED(name, path)                                       \
  __asm__(".pushsection .rodata\n"                                  \
          ".global " #name "\n"                                     \
          ".balign 16\n" #name ":\n"                                \
          ".incbin \"" path "\"\n"                                  \
          ".global " #name "_end\n" #name "_end:\n"                 \
          ".byte 0\n"                                               \
          ".popsection\n");                                         \
  extern "C" const char name[];                                     \
  extern "C" const char name##_end[];

#define NOLT_VIEW(name) std::string_view(name, size_t(name##_end - name))

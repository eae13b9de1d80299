// Files embedded into the binary at build time: NOLT_EMBED(name, "path")
// places the file's bytes in read-only data (followed by one NUL byte)
// between the symbols name and name_end; NOLT_VIEW(name) is a string_view
// over them.
#pragma once

#include <string_view>

// The read-only section and the way back to the compiler's one follow the
// object format: ELF's assembler keeps a section stack, PE/COFF's has none
// (there the compiler's code section is named again after the data).
#ifdef __ELF__
#define NOLT_EMBED_SECTION_BEGIN ".pushsection .rodata\n"
#define NOLT_EMBED_SECTION_END ".popsection\n"
#else
#define NOLT_EMBED_SECTION_BEGIN ".section .rdata,\"dr\"\n"
#define NOLT_EMBED_SECTION_END ".text\n"
#endif

#define NOLT_EMBED(name, path)                                       \
  __asm__(NOLT_EMBED_SECTION_BEGIN                                  \
          ".global " #name "\n"                                     \
          ".balign 16\n" #name ":\n"                                \
          ".incbin \"" path "\"\n"                                  \
          ".global " #name "_end\n" #name "_end:\n"                 \
          ".byte 0\n"                                               \
          NOLT_EMBED_SECTION_END);                                  \
  extern "C" const char name[];                                     \
  extern "C" const char name##_end[];

#define NOLT_VIEW(name) std::string_view(name, size_t(name##_end - name))

# Cross-compiling the Windows program with Debian's mingw-w64 (posix thread
# model: std::thread and std::mutex need it).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DNOLT_WINDOWS_PREFIX=<libraries> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NOLT_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${NOLT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NOLT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NOLT_MINGW}-windres)
set(CMAKE_AR ${NOLT_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${NOLT_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The cross-built libraries (scripts/windows; one prefix or a list of them) and
# the mingw runtime; never the build machine's own libraries.
set(NOLT_WINDOWS_PREFIX "$ENV{NOLT_WINDOWS_PREFIX}" CACHE STRING "Prefixes of the cross-built Windows libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${NOLT_MINGW} ${NOLT_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${NOLT_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross-built libraries.
set(nolt_pkg_dirs "")
foreach(prefix ${NOLT_WINDOWS_PREFIX})
  list(APPEND nolt_pkg_dirs "${prefix}/lib/pkgconfig" "${prefix}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" nolt_pkg_dirs "${nolt_pkg_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${nolt_pkg_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained executable: the compiler's runtime linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables run under Wine (Debian's wine64 keeps it in /usr/lib/wine).
find_program(NOLT_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOLT_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NOLT_WINE64})
endif()

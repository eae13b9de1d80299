# Compiles go through ccache where it is installed, its cache under ~/.cache; the base
# folder makes paths relative, so checkouts at different places share the cache. With
# precompiled headers ccache needs its sloppiness for them: it then hashes the headers'
# contents and leaves out their time stamps and the compiler's predefined macros.
find_program(NOLT_CCACHE ccache)
if(NOLT_CCACHE)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}/.. CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${NOLT_CCACHE})
  endforeach()
endif()
# The mold linker where it is installed: the test executables link in a fraction of the time.
find_program(NOLT_MOLD mold)
if(NOLT_MOLD AND NOT MINGW)
  add_link_options(-fuse-ld=mold)
endif()

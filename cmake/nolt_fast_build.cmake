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

# Unity builds: each target's sources compiled NOLT_UNITY_BATCH at a time as one
# translation unit, so the headers they share are parsed once per batch. Sources
# whose file-local names (unnamed namespaces, statics, macros) clash with another
# source of the same target are named in cmake/nolt_unity_apart.txt, one path
# from the top of the tree a line, and are compiled on their own. Off by default:
# a changed source recompiles its whole batch and misses the compile cache; the
# package's one-off Release build turns it on (scripts/package).
option(NOLT_UNITY "Compile each target's sources in batches" OFF)
set(NOLT_UNITY_BATCH 8 CACHE STRING "Sources compiled together in a unity build")
if(NOLT_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${NOLT_UNITY_BATCH})
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/nolt_unity_apart.txt" NOLT_UNITY_APART REGEX "^[^#]")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/nolt_unity_apart.txt")
endif()

# nolt_unity_apart(sources...): marks those of the listed sources that are compiled
# on their own (call it in the folder that adds their target).
function(nolt_unity_apart)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src}")
    if(rel IN_LIST NOLT_UNITY_APART)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Helpers: one library per source folder, one test executable per test folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Precompiled headers: the standard headers and the JSON library's, compiled once
# for each library that asks for them (PCH). They pay where a library has many
# sources with long compiles; small ones took longer with them, as the time to
# load the precompiled state outweighed what it saved. NOLT_PCH=OFF builds
# without them (as the fuzz targets do), which shows an include a source is
# missing. The Windows build compiles them once for all its libraries and test
# executables (nolt_shared_pch): parsing them took about 4 s a unit there,
# loading them 1 s.
option(NOLT_PCH "Precompile the headers most sources include" ON)
set(NOLT_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <set> <string> <string_view> <unordered_map> <utility> <variant> <vector> <nlohmann/json.hpp>)

# nolt_shared_pch(TARGET): TARGET includes the precompiled headers of a target
# that holds nothing else, made the first time a folder with these compile
# options asks (the tests' -O1 has one of its own). GCC takes a precompiled
# header only where the macros its headers test are defined alike: the
# Windows build defines _WIN32_WINNT for every source (see the top-level list).
function(nolt_shared_pch target)
  if(NOT NOLT_PCH)
    return()
  endif()
  get_directory_property(opts COMPILE_OPTIONS)
  string(MD5 key "${opts}")
  string(SUBSTRING "${key}" 0 8 key)
  set(holder nolt_pch_${key})
  if(NOT TARGET ${holder})
    find_package(nlohmann_json 3 REQUIRED)
    set(src "${CMAKE_CURRENT_BINARY_DIR}/${holder}.cpp")
    file(CONFIGURE OUTPUT "${src}" CONTENT "// The precompiled headers' own unit.\n")
    add_library(${holder} OBJECT EXCLUDE_FROM_ALL "${src}")
    target_link_libraries(${holder} PRIVATE nlohmann_json::nlohmann_json)
    target_precompile_headers(${holder} PRIVATE ${NOLT_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# nolt_library(NAME [PCH] [DIRS subfolders...] [DEPS targets...])
# Builds every *.cpp of the calling folder (and of the named subfolders, such as
# a platform's linux/) into a library NAME: static, but shared in the sanitizer
# builds, where every test executable would otherwise carry its own instrumented
# copy of the whole program (over half a gigabyte each under ASan and UBSan).
function(nolt_library name)
  cmake_parse_arguments(ARG "PCH" "" "DEPS;DIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(d ${ARG_DIRS})
    file(GLOB more CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)  # headers only, for now
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  nolt_unity_apart(${srcs})
  if(NOLT_SANITIZE AND NOT WIN32)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(MINGW)
    nolt_shared_pch(${name})
  elseif(ARG_PCH AND NOLT_PCH)
    target_precompile_headers(${name} PRIVATE ${NOLT_PCH_HEADERS})
  endif()
endfunction()

# nolt_tests(NAME PREFIX prefix [SERIAL] [OWN_DISPLAY] [LABELS labels...] [DEPS targets...] [EXCLUDE files...])
# Builds every *_test.cpp of the calling folder (plus shared test helpers),
# but the EXCLUDE file names, into one GoogleTest executable; each test is
# registered as PREFIX.Suite.Name. SERIAL tests run alone; OWN_DISPLAY tests
# each start an X server of their own (tests/support/own_display.cpp).
function(nolt_tests name)
  cmake_parse_arguments(ARG "SERIAL;OWN_DISPLAY" "PREFIX" "DEPS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  nolt_unity_apart(${srcs})
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(MINGW)
    nolt_shared_pch(${name})
  endif()
  if(ARG_OWN_DISPLAY)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/own_display.cpp")
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
  # Cross-built Windows tests run under Wine, as a label of their own.
  # (Their one label: the generated test file cannot hold a list of them.)
  if(WIN32)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/wine_cpus.cpp")
    set(ARG_LABELS windows)
    if(NOT TARGET windows_tests)
      add_custom_target(windows_tests)
    endif()
    add_dependencies(windows_tests ${name})
  endif()
  # An empty label list must not swallow the next property name.
  set(props RUN_SERIAL ${ARG_SERIAL})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_PREFIX}."
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Shared settings of every zintrax target.
add_library(zx_options INTERFACE)
target_compile_features(zx_options INTERFACE cxx_std_20)
target_compile_options(zx_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(ZX_WERROR)
  target_compile_options(zx_options INTERFACE -Werror)
endif()
target_include_directories(zx_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(zx_options INTERFACE ZX_VERSION="${PROJECT_VERSION}")
if(ZX_FUZZ)
  # Fuzz builds (clang, a tree of their own): coverage and sanitizers everywhere.
  target_compile_options(zx_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(zx_options INTERFACE -fsanitize=address,undefined)
endif()

# The test programs' own sources are compiled with -Og (full debug information kept): their code
# is assertions and set-up, which -O2 spends a third of the build's test time optimizing, and the
# code they test is the library, built as everywhere else. Benchmarks keep the build type's flags.
# Measured on 2 cores without ccache: a clean compile of zx_songs_test's 12 sources took 70-95 s
# of CPU with -Og against 105-138 s with -O2 (docs/architecture.md, "Build time").
set(ZX_TEST_OPTIMIZATION -Og)
# Each test program's sources are compiled eight to a translation unit (CMake's unity build):
# most of a test source's compile time is parsing the same headers (gtest, gmock, nlohmann, the
# library's fixtures), which a batch parses once. Measured on 2 cores without ccache: the API's and
# the program's test sources took 386 s of CPU one by one, 170 s four to a unit and 113 s eight to
# a unit. So a helper in one test file's anonymous namespace must not share its name with another
# file's of the same program, and a gtest name is written ::testing::X (zx::testing is ours).
# The batch is an option: configure with -DZX_TEST_BATCH=1 where you edit tests, so touching one
# test source recompiles only it (scripts/test, and so CI, keeps 8).
set(ZX_TEST_BATCH 8 CACHE STRING "Test sources compiled together in one translation unit (1: each alone)")
# In a unit a test source also sees the headers the sources before it included, so one that forgot
# an include still compiles until the units are shuffled. With ZX_TEST_SOURCES_ALONE, each test
# source is also parsed on its own (-fsyntax-only, through scripts/compile-alone: no code
# generated), so a missing include fails at once. It costs about as much CPU as the test units
# themselves, a third of a clean build, so the plain suite leaves it out (scripts/test, and so CI)
# and the sanitized suite runs it (scripts/test-sanitize), as every change passes both.
# Every test source includes <gtest/gtest.h> itself (scripts/check-includes holds each to it), so
# the test programs and the parses of test sources alone read it precompiled, once for the tree:
# about a second less for each of the 250-odd parses (a sixth of a small test source's parse).
if(ZX_TESTS)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zx_test_pch.cpp CONTENT "// What every test source reads first.\n")
  add_library(zx_test_pch OBJECT ${PROJECT_BINARY_DIR}/zx_test_pch.cpp)
  target_link_libraries(zx_test_pch PRIVATE zx_options GTest::gtest)
  target_compile_options(zx_test_pch PRIVATE ${ZX_TEST_OPTIMIZATION})
  target_precompile_headers(zx_test_pch PRIVATE <gtest/gtest.h>)
endif()
option(ZX_TEST_SOURCES_ALONE "Also parse each test source on its own" OFF)
# The parses alone are not part of the build but a test of the suite (test_sources_alone, which
# builds the target zx_test_sources_alone): most of the suite's time is spent waiting on peers,
# children and browsers, and the parses take the processors it leaves. The include check waits for
# them, as it reads what each parse read.
add_custom_target(zx_test_sources_alone)
if(ZX_TESTS AND ZX_TEST_SOURCES_ALONE AND ZX_TEST_BATCH GREATER 1)
  # Half as many jobs as the processors this run may use (counted when it runs, so a run pinned to
  # some processors counts only those), at least two.
  add_test(NAME test_sources_alone
           COMMAND sh -c "jobs=$(( $(nproc) / 2 )); [ \"$jobs\" -ge 2 ] || jobs=2; exec \"$0\" --build \"$1\" --target zx_test_sources_alone -j \"$jobs\""
                   ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
  # Started first (the longest test of a fresh tree), with a bound of its own: on two processors
  # the parses take about as long as the rest of the suite.
  set_tests_properties(test_sources_alone PROPERTIES COST 100000 TIMEOUT 3600)
endif()
# The libraries' own sources and the benchmarks are compiled eight to a unit as well: what a
# library's sources share (Beast and Asio in the server, nlohmann and the record codecs, fmt) is
# parsed once per unit and its templates instantiated and optimized once, not in every source.
# Measured on 8 cores without ccache: the core library's sources took 92 s of CPU one by one and
# 35 s eight to a unit, the translation library's 75 s and 41 s. The same rule as for tests: helpers
# in the anonymous namespaces of one library's sources have names of their own. -DZX_UNITY_BATCH=1
# compiles each source alone (where you edit a library, so a touch recompiles only it).
set(ZX_UNITY_BATCH 8 CACHE STRING "Library and benchmark sources compiled together in one translation unit (1: each alone)")

# Compiles `target`'s sources ZX_UNITY_BATCH to a translation unit. In a unit every source is a file
# the unit includes, and g++ takes a type of a source's own anonymous namespace in a coroutine's
# frame (the server's lambdas and locals) for one a header leaks into other files: that warning is
# left to the builds of single sources (-DZX_UNITY_BATCH=1).
function(zx_unity target)
  if(ZX_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZX_UNITY_BATCH})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# zx_library(<name> [EXCLUDE dir...] [PUBLIC lib...] [PRIVATE lib...] [TEST_LIBS lib...])
#
# Builds the static library zx_<name> from every .cpp below the calling folder, except
# *_test.cpp (-> zx_<name>_test, run by ctest), *_benchmark.cpp (-> zx_<name>_benchmark,
# run briefly by ctest so none rots), *_fuzz.cpp (fuzz targets, see below) and the
# sub-folders named in EXCLUDE (relative to the calling folder; they are their own targets).
# The sources are globbed so that parallel work on one library never fights over a list.
function(zx_library name)
  cmake_parse_arguments(ZX "" "" "EXCLUDE;PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources) 
  set(tests)
  set(benchmarks)
  set(fuzzers)
  foreach(file ${found})
    file(RELATIVE_PATH rel ${dir} ${file})
    set(skip FALSE)
    foreach(ex ${ZX_EXCLUDE})
      if(rel MATCHES "^${ex}/")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
    elseif(rel MATCHES "_test\\.cpp$")
      list(APPEND tests ${file})
    elseif(rel MATCHES "_benchmark\\.cpp$")
      list(APPEND benchmarks ${file})
    elseif(rel MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${file})
    else()
      list(APPEND sources ${file})
    endif()
  endforeach()

  if(sources)
    add_library(zx_${name} STATIC ${sources})
    target_link_libraries(zx_${name} PUBLIC zx_options ${ZX_PUBLIC} PRIVATE ${ZX_PRIVATE})
    zx_unity(zx_${name})
  else()
    # A library whose first source has not been written yet still exists for its users.
    add_library(zx_${name} INTERFACE)
    target_link_libraries(zx_${name} INTERFACE zx_options ${ZX_PUBLIC})
  endif()

  if(NOT ZX_TESTS)
    # A product-only build: no test or benchmark programs.
    set(tests)
    set(benchmarks)
  endif()
  # Qt asks for position-independent code, which the one precompiled gtest header is not built as:
  # a library that links Qt parses gtest in each of its test units itself.
  set(test_pch TRUE)
  foreach(lib ${ZX_PUBLIC} ${ZX_PRIVATE} ${ZX_TEST_LIBS})
    if(lib MATCHES "^Qt6?::")
      set(test_pch FALSE)
    endif()
  endforeach()
  if(tests)
    add_executable(zx_${name}_test ${tests})
    target_link_libraries(zx_${name}_test PRIVATE zx_${name} ${ZX_PRIVATE} ${ZX_TEST_LIBS}
                          zx_testing GTest::gmock GTest::gtest_main)
    target_compile_options(zx_${name}_test PRIVATE ${ZX_TEST_OPTIMIZATION})
    set_target_properties(zx_${name}_test PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZX_TEST_BATCH})
    if(test_pch)
      target_precompile_headers(zx_${name}_test REUSE_FROM zx_test_pch)
    endif()
    if(ZX_TEST_SOURCES_ALONE AND ZX_TEST_BATCH GREATER 1)
      # The first source of each unit is compiled as if alone already (CMake fills the units in
      # the order of the sources); the others are parsed.
      set(alone)
      set(index 0)
      foreach(test ${tests})
        math(EXPR place "${index} % ${ZX_TEST_BATCH}")
        if(NOT place EQUAL 0)
          list(APPEND alone ${test})
        endif()
        math(EXPR index "${index} + 1")
      endforeach()
    endif()
    if(ZX_TEST_SOURCES_ALONE AND alone)
      add_library(zx_${name}_test_alone OBJECT EXCLUDE_FROM_ALL ${alone})
      add_dependencies(zx_test_sources_alone zx_${name}_test_alone)
      target_link_libraries(zx_${name}_test_alone PRIVATE zx_${name} ${ZX_PRIVATE} ${ZX_TEST_LIBS}
                            zx_testing GTest::gmock GTest::gtest)
      # Whatever the library's CMakeLists.txt gives the test program later (definitions such as
      # a test-data folder, include folders, options) reaches the parse as well.
      foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS)
        set_property(TARGET zx_${name}_test_alone APPEND PROPERTY ${property}
                     $<TARGET_PROPERTY:zx_${name}_test,${property}>)
      endforeach()
      set_target_properties(zx_${name}_test_alone PROPERTIES
                            CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/compile-alone)
      if(test_pch)
        target_precompile_headers(zx_${name}_test_alone REUSE_FROM zx_test_pch)
      endif()
    endif()
    gtest_discover_tests(zx_${name}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR}" LABELS zx_${name}_test)
  endif()
  if(benchmarks)
    add_executable(zx_${name}_benchmark ${benchmarks})
    zx_unity(zx_${name}_benchmark)
    target_link_libraries(zx_${name}_benchmark PRIVATE zx_${name} ${ZX_PRIVATE} ${ZX_TEST_LIBS}
                          benchmark::benchmark_main)
    # The smoke run shows each benchmark runs; a library of 100,000 is for measuring, not for it.
    add_test(NAME zx_${name}_benchmark_smoke
             COMMAND zx_${name}_benchmark --benchmark_min_time=0.001 --benchmark_filter=-/100000$)
    set_tests_properties(zx_${name}_benchmark_smoke PROPERTIES LABELS benchmark)
  endif()
  # src/<lib>/.../<stem>_fuzz.cpp becomes, with ZX_FUZZ, the libFuzzer program zx_<lib>_<stem>,
  # built from the sources it reaches through its includes (not the whole library, so a fuzz build
  # compiles only what it fuzzes) and linked with every third-party library of its library and of the
  # zx_ libraries below it, whichever of their sources it reaches. Every build with tests also links
  # it against its library with a plain entry point, as zx_<lib>_<stem>_replay, which ctest runs over
  # a fixed set of inputs and over the committed corpus beside the target (<stem>_corpus/), so a
  # fuzz target that stops compiling or linking fails the suite; scripts/fuzz builds and runs the
  # real fuzz programs.
  foreach(file ${fuzzers})
    get_filename_component(stem ${file} NAME_WE)
    if(ZX_FUZZ)
      zx_reached_sources(reached ${file})
      zx_third_party_closure(third_party ${ZX_PUBLIC} ${ZX_PRIVATE})
      add_executable(zx_${name}_${stem} ${reached})
      zx_unity(zx_${name}_${stem})
      target_link_libraries(zx_${name}_${stem} PRIVATE zx_options ${third_party})
      target_link_options(zx_${name}_${stem} PRIVATE -fsanitize=fuzzer)
    endif()
    if(ZX_TESTS)
      add_executable(zx_${name}_${stem}_replay ${file} ${PROJECT_SOURCE_DIR}/src/core/testing/fuzz_replay_main.cpp)
      target_link_libraries(zx_${name}_${stem}_replay PRIVATE zx_${name} ${ZX_PRIVATE})
      target_compile_options(zx_${name}_${stem}_replay PRIVATE ${ZX_TEST_OPTIMIZATION})
      add_test(NAME zx_${name}_${stem}_replay COMMAND zx_${name}_${stem}_replay)
      # The committed corpus beside the target (<stem>_corpus/), which the fuzz run starts from too.
      get_filename_component(folder ${file} DIRECTORY)
      if(IS_DIRECTORY ${folder}/${stem}_corpus)
        add_test(NAME zx_${name}_${stem}_replay_corpus COMMAND zx_${name}_${stem}_replay ${folder}/${stem}_corpus)
      endif()
    endif()
  endforeach()
endfunction()

# The .cpp files reached from `first` by following #include "dir/name.h" lines (headers and their
# .cpp twins under src/), `first` included.
function(zx_reached_sources out first)
  set(pending ${first})
  set(seen)
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    file(STRINGS ${file} lines REGEX "^#include \"[^\"]+\\.h\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\\.h\".*" "\\1" included "${line}")
      foreach(twin ${PROJECT_SOURCE_DIR}/src/${included}.h ${PROJECT_SOURCE_DIR}/src/${included}.cpp)
        if(EXISTS ${twin})
          list(APPEND pending ${twin})
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(FILTER seen INCLUDE REGEX "\\.cpp$")
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The third-party libraries (everything not named zx_*) that the given libraries link, and those of
# every zx_ library they link, followed down through the link lists (LINK_ONLY entries included).
function(zx_third_party_closure out)
  set(pending ${ARGN})
  set(seen)
  set(found)
  while(pending)
    list(POP_FRONT pending lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib IN_LIST seen OR lib STREQUAL "zx_options")
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^zx_")
      if(TARGET ${lib})
        get_target_property(links ${lib} LINK_LIBRARIES)
        get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
        foreach(list_of links interface)
          if(${list_of})
            list(APPEND pending ${${list_of}})
          endif()
        endforeach()
      endif()
    else()
      list(APPEND found ${lib})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

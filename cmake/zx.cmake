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
  if(tests)
    add_executable(zx_${name}_test ${tests})
    target_link_libraries(zx_${name}_test PRIVATE zx_${name} ${ZX_PRIVATE} ${ZX_TEST_LIBS}
                          zx_testing GTest::gmock GTest::gtest_main)
    target_compile_options(zx_${name}_test PRIVATE ${ZX_TEST_OPTIMIZATION})
    gtest_discover_tests(zx_${name}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
  if(benchmarks)
    add_executable(zx_${name}_benchmark ${benchmarks})
    target_link_libraries(zx_${name}_benchmark PRIVATE zx_${name} ${ZX_PRIVATE} ${ZX_TEST_LIBS}
                          benchmark::benchmark_main)
    add_test(NAME zx_${name}_benchmark_smoke
             COMMAND zx_${name}_benchmark --benchmark_min_time=0.001)
    set_tests_properties(zx_${name}_benchmark_smoke PROPERTIES LABELS benchmark)
  endif()
  # src/<lib>/.../<stem>_fuzz.cpp is linked against its library (and so everything that library
  # links, third-party libraries included): with ZX_FUZZ as the libFuzzer program
  # zx_<lib>_<stem>_fuzz, in every build with tests as zx_<lib>_<stem>_fuzz_replay, which feeds the
  # same entry point from files or from inputs of its own and runs under ctest. The normal build thus
  # compiles and links every fuzz target the way a fuzz build does, so none rots.
  foreach(file ${fuzzers})
    get_filename_component(stem ${file} NAME_WE)
    if(ZX_FUZZ)
      add_executable(zx_${name}_${stem} ${file})
      target_link_libraries(zx_${name}_${stem} PRIVATE zx_${name} ${ZX_PRIVATE})
      target_link_options(zx_${name}_${stem} PRIVATE -fsanitize=fuzzer)
    endif()
    if(ZX_TESTS)
      add_executable(zx_${name}_${stem}_replay ${file} ${PROJECT_SOURCE_DIR}/src/core/testing/fuzz_replay_main.cpp)
      target_link_libraries(zx_${name}_${stem}_replay PRIVATE zx_${name} ${ZX_PRIVATE})
      target_compile_options(zx_${name}_${stem}_replay PRIVATE ${ZX_TEST_OPTIMIZATION})
      add_test(NAME zx_${name}_${stem}_replay COMMAND zx_${name}_${stem}_replay)
    endif()
  endforeach()
endfunction()

# Shared settings of every zintrax target.
add_library(zx_options INTERFACE)
target_compile_features(zx_options INTERFACE cxx_std_20)
target_compile_options(zx_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(zx_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(zx_options INTERFACE ZX_VERSION="${PROJECT_VERSION}")

# zx_library(<name> [EXCLUDE dir...] [PUBLIC lib...] [PRIVATE lib...] [TEST_LIBS lib...])
#
# Builds the static library zx_<name> from every .cpp below the calling folder, except
# *_test.cpp (-> zx_<name>_test, run by ctest), *_benchmark.cpp (-> zx_<name>_benchmark,
# run briefly by ctest so none rots), *_fuzz.cpp (fuzz targets, see ZX_FUZZ) and the
# sub-folders named in EXCLUDE (relative to the calling folder; they are their own targets).
# The sources are globbed so that parallel work on one library never fights over a list.
function(zx_library name)
  cmake_parse_arguments(ZX "" "" "EXCLUDE;PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources) 
  set(tests)
  set(benchmarks)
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

  if(tests)
    add_executable(zx_${name}_test ${tests})
    target_link_libraries(zx_${name}_test PRIVATE zx_${name} ${ZX_PRIVATE} ${ZX_TEST_LIBS}
                          zx_testing GTest::gmock GTest::gtest_main)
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
endfunction()

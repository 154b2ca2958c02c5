# Build helpers shared by every module.

set(OSTREL_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/prog/ostrelInclude)

# add_subdirectory for each direct child folder of DIR that has a CMakeLists.txt
function(ostrel_add_subdirs dir)
  file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir}/${child})
    endif()
  endforeach()
endfunction()

# ostrel_module(name SOURCES ... [DEPS ...] [LAUNCHER])
# One static library per engine module. With LAUNCHER a second build, <name>_launcher,
# is made with OSTREL_LAUNCHER=1: shared modules throw exceptions there instead of
# ending in fatal reports. Its DEPS link the _launcher build of a dependency when one exists.
function(ostrel_module name)
  cmake_parse_arguments(M "LAUNCHER" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  set(variants ${name})
  if(M_LAUNCHER)
    list(APPEND variants ${name}_launcher)
  endif()
  foreach(target ${variants})
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${OSTREL_INCLUDE_DIR} ${M_INCLUDES})
    if(target STREQUAL name)
      target_link_libraries(${target} PUBLIC ${M_DEPS})
    else()
      target_compile_definitions(${target} PUBLIC OSTREL_LAUNCHER=1)
      foreach(dep ${M_DEPS})
        if(dep MATCHES "^[a-zA-Z0-9_]+$")
          target_link_libraries(${target} PUBLIC $<IF:$<TARGET_EXISTS:${dep}_launcher>,${dep}_launcher,${dep}>)
        else()
          target_link_libraries(${target} PUBLIC ${dep})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# ostrel_test(name SOURCES ... LIBS ... LABELS ... [SHARDS n] [ISOLATED])
# A GoogleTest program, run by ctest as one test carrying the labels: one process for all its
# cases, so that the suite does not pay the sanitizer runtime's start-up once per case. A failing
# case is named in the test's output ("[  FAILED  ] Suite.Case"); to run one case, run the
# program with --gtest_filter=Suite.Case (see test.sh). SHARDS n splits a long program into n
# ctest tests (n processes, each running every n-th case through GoogleTest's sharding) so
# that the parallel run stays balanced; their names are <name>.<i>. ISOLATED keeps one process,
# and one ctest test named Suite.Case, per case: for programs whose cases cannot share a process.
function(ostrel_test name)
  cmake_parse_arguments(T "ISOLATED" "SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} ostrel_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # GoogleTest's headers are parsed once per batch of eight files rather than once per file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Fixtures in anonymous namespaces are fine in a merged unit; GCC warns as if they came from a header.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  # The sanitizer build compiles the tests' own files without optimisation: they take a quarter to a
  # third less time to build, and the engine code they call keeps the build's level.
  if(OSTREL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(T_ISOLATED)
    # ctest passes one environment entry through test discovery; the headless SDL drivers are
    # set by the test main. Discovery's properties cannot carry a list (a second label would be
    # read as a property name), so the labels go on the discovered tests from a file of our own
    # that ctest reads after the discovery's.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      # Listing a large sanitizer program can take seconds on a loaded machine.
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "OSTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
    if(T_LABELS)
      set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
      file(WRITE "${label_file}"
        "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
    endif()
    return()
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    if(T_SHARDS EQUAL 1)
      set(test ${name})
      set(env "OSTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
    else()
      set(test ${name}.${i})
      set(env "OSTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
    endif()
    add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # A whole program under the sanitizers on a loaded two-core machine: the per-case limit
    # given to ctest (test.sh) would be too short. Shards start first: they are the long ones.
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200 COST ${T_SHARDS})
    if(T_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

# ostrel_bench(name SOURCES ... LIBS ...): a Google Benchmark program, built but never run by the tests.
function(ostrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# kv_subsystem(<name> [DEPS <targets>...] [PUBLIC_LIBS <libs>...] [TEST_LIBS <libs>...]
#              [EXTRA_SOURCE_DIRS <dirs>...])
#
# Builds the static library kv_<name> from <name>/src (recursively), plus every folder of
# EXTRA_SOURCE_DIRS (relative to <name>/, e.g. Linux/src), and, when tests are
# enabled, one test executable <name>_tests from <name>/tests/*.cpp. Every test is
# registered with CTest under the label <name>, so `ctest -L <name>` runs one subsystem.
# Sources are globbed so that adding a class pair needs no edit here.
function(kv_subsystem name)
  cmake_parse_arguments(KV "" "" "DEPS;PUBLIC_LIBS;TEST_LIBS;EXTRA_SOURCE_DIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
  foreach(dir IN LISTS KV_EXTRA_SOURCE_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs})
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(kv_${name} PUBLIC ${KV_DEPS} ${KV_PUBLIC_LIBS} Threads::Threads)

  if(KV_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_srcs)
      add_executable(${name}_tests ${test_srcs})
      target_link_libraries(${name}_tests PRIVATE kv_${name} ${KV_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        KV_CORPUS_DIR="${KV_CORPUS_DIR}"
        KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KV_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${name}_tests
        PROPERTIES LABELS ${name}
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

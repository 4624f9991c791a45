# Subsystems: one static library and one test program per folder, and the GUI toolkit's
# flags. How the tests are registered and labelled is in KvTestLabels.cmake, how the targets
# build faster in KvBuildSpeed.cmake; cmake/README.md explains the whole harness.

# kv_subsystem(<name> [DEPS <targets>...] [PUBLIC_LIBS <libs>...] [TEST_LIBS <libs>...]
#              [EXTRA_SOURCE_DIRS <dirs>...] [EXCLUDE <files>...] [TEST_SOURCES <files>...]
#              [UNDER_XVFB [XVFB_FILTER <filter>]] [WX])
#
# Builds the static library kv_<name> from <name>/src (recursively), plus every folder of
# EXTRA_SOURCE_DIRS (relative to <name>/, e.g. Linux/src), and, when tests are enabled, one
# test executable <name>_tests from <name>/tests/*.cpp, linked with the shared test support
# (testsupport/). Every test is registered with CTest under the label <name>, so
# `ctest -L <name>` runs one subsystem, plus the labels <name>/tests/labels.txt gives it (see
# kv_label_tests in KvTestLabels.cmake). Sources are globbed so that adding a class pair
# needs no edit here.
#   EXCLUDE       sources of <name>/src (file names) that the library leaves out because
#                 another target builds them
#   TEST_SOURCES  more sources of the test program from other folders (absolute paths),
#                 batched with its own
#   UNDER_XVFB    the test program opens windows, so it runs as one CTest test,
#                 <Name>.UnderXvfb, on its own X server (xvfb-run), instead of one test per
#                 gtest case
#   XVFB_FILTER   a gtest filter for that one test (tests that get CTest entries of their
#                 own are left out with "-Suite.*")
#   WX            the targets use the GUI toolkit: they share the toolkit's precompiled
#                 header (see kv_precompile_headers in KvBuildSpeed.cmake)
function(kv_subsystem name)
  cmake_parse_arguments(KV "UNDER_XVFB;WX" "XVFB_FILTER" "DEPS;PUBLIC_LIBS;TEST_LIBS;EXTRA_SOURCE_DIRS;EXCLUDE;TEST_SOURCES" ${ARGN})
  set(wx_option "")
  if(KV_WX)
    set(wx_option WX)
  endif()
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
  foreach(dir IN LISTS KV_EXTRA_SOURCE_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs})
  foreach(file IN LISTS KV_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/src/${file})
  endforeach()
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(kv_${name} PUBLIC ${KV_DEPS} ${KV_PUBLIC_LIBS} Threads::Threads)
  kv_fast_build(kv_${name} ${wx_option})

  if(KV_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    kv_sanitizer_test_sources(test_srcs ${CMAKE_CURRENT_SOURCE_DIR}/tests/labels.txt)
    if(test_srcs)
      list(APPEND test_srcs ${KV_TEST_SOURCES})
      add_executable(${name}_tests ${test_srcs})
      target_link_libraries(${name}_tests PRIVATE kv_${name} ${KV_TEST_LIBS} kv_testsupport
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE ${KV_TEST_DEFINITIONS})
      kv_fast_build(${name}_tests TEST ${wx_option})
      if(KV_UNDER_XVFB)
        kv_xvfb_test(${name}_tests ${name} ${KV_XVFB_FILTER})
        return()
      endif()
      gtest_discover_tests(${name}_tests
        PROPERTIES LABELS ${name}
        DISCOVERY_TIMEOUT 60)
      kv_label_tests(${name}_tests ${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests/labels.txt)
    endif()
  endif()
endfunction()

# The GUI toolkit's compile flags or libraries (wx-config --cxxflags|--libs core,base).
function(kv_wx_gui_flags out kind)
  kv_wx_config(flags ${kind} core,base)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# kv_wx_config(<out> <cxxflags|libs> <libraries>): wx-config --<kind> <libraries> as a list.
# wx-config is a shell script that takes about a second per call on a loaded machine: each
# answer is asked once per configure.
function(kv_wx_config out kind libraries)
  set(key KV_WX_CONFIG_${kind}_${libraries})
  get_property(known GLOBAL PROPERTY ${key} SET)
  if(NOT known)
    find_program(WX_CONFIG wx-config REQUIRED)
    execute_process(COMMAND ${WX_CONFIG} --${kind} ${libraries} OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set_property(GLOBAL PROPERTY ${key} "${flags}")
  endif()
  get_property(flags GLOBAL PROPERTY ${key})
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# kv_subsystem(<name> [DEPS <targets>...] [PUBLIC_LIBS <libs>...] [TEST_LIBS <libs>...]
#              [EXTRA_SOURCE_DIRS <dirs>...] [EXCLUDE <files>...] [TEST_SOURCES <files>...]
#              [UNDER_XVFB])
#
# Builds the static library kv_<name> from <name>/src (recursively), plus every folder of
# EXTRA_SOURCE_DIRS (relative to <name>/, e.g. Linux/src), and, when tests are
# enabled, one test executable <name>_tests from <name>/tests/*.cpp, linked with the shared
# test support (testsupport/). Every test is registered with CTest under the label <name>,
# so `ctest -L <name>` runs one subsystem, plus the labels <name>/tests/labels.txt gives it
# (see kv_label_tests below). EXCLUDE names sources of <name>/src (file names) that the
# library leaves out because another target builds them. TEST_SOURCES: more sources of the
# test program from other folders (absolute paths), batched with its own. UNDER_XVFB: the
# test program opens windows, so it runs as one CTest test, <Name>.UnderXvfb, on its own X server (xvfb-run),
# instead of one test per gtest case. Sources are globbed so that adding a class pair needs no edit
# here. XVFB_FILTER: a gtest filter for that one test (tests that get CTest entries of their
# own are left out with "-Suite.*").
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

# kv_xvfb_test(<test program> <label> [<gtest filter>]): one CTest test that runs the whole
# program on a virtual X server of 24-bit colour. Without xvfb-run the program is started
# with --no-xvfb and reports the missing tool itself (a failure under CI=true).
function(kv_xvfb_test program label)
  find_program(XVFB_RUN xvfb-run)
  set(filter "")
  if(ARGC GREATER 2)
    set(filter "--gtest_filter=${ARGV2}")
  endif()
  string(SUBSTRING ${label} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${label} 1 -1 rest)
  set(test_name "${first}${rest}.UnderXvfb")
  if(XVFB_RUN)
    add_test(NAME ${test_name}
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp" $<TARGET_FILE:${program}> ${filter})
  else()
    add_test(NAME ${test_name} COMMAND $<TARGET_FILE:${program}> --no-xvfb ${filter})
  endif()
  set(labels ${label} gui)
  list(REMOVE_DUPLICATES labels)
  # Started first: a whole program on one X server is among the longest entries.
  set_tests_properties(${test_name} PROPERTIES LABELS "${labels}" TIMEOUT 300 COST 10000)
endfunction()

# A sanitizer build runs only the tests of one label (hostile under KV_SANITIZE, threads under
# KV_TSAN), so it compiles only the test files that hold such a test, plus every file without
# tests (shared fixtures and helpers) and every file with parameterised or typed tests (whose
# run-time names the file alone does not tell). The plain build compiles every test file.
# KV_SANITIZER_ALL_TESTS=ON compiles them all in sanitizer builds too.
option(KV_SANITIZER_ALL_TESTS "Sanitizer builds compile every test file, not only labelled ones" OFF)

function(kv_sanitizer_test_sources sources_var labels_file)
  if(KV_SANITIZE)
    set(label hostile)
  elseif(KV_TSAN)
    set(label threads)
  else()
    return()
  endif()
  if(KV_SANITIZER_ALL_TESTS OR NOT EXISTS ${labels_file})
    return()
  endif()
  file(STRINGS ${labels_file} lines)
  set(patterns "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^${label}[ \t]+(.+)$")
      list(APPEND patterns "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(kept "")
  foreach(source IN LISTS ${sources_var})
    file(READ ${source} content)
    if(content MATCHES "INSTANTIATE_TEST_SUITE_P|TYPED_TEST")
      list(APPEND kept ${source})
      continue()
    endif()
    string(REGEX MATCHALL "TEST(_F|_P)?\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+" tests "${content}")
    if(NOT tests)
      list(APPEND kept ${source})
      continue()
    endif()
    set(selected FALSE)
    foreach(test IN LISTS tests)
      string(REGEX REPLACE "^TEST(_F|_P)?\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" "\\2.\\3" name "${test}")
      foreach(pattern IN LISTS patterns)
        if(name MATCHES "${pattern}")
          set(selected TRUE)
          break()
        endif()
      endforeach()
      if(selected)
        break()
      endif()
    endforeach()
    if(selected)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

# The definitions every test program and the test support are compiled with.
# KV_OWN_ALLOCATOR tells whether the program's own memory manager is linked in.
if(KV_OWN_ALLOCATOR)
  set(kv_own_allocator 1)
else()
  set(kv_own_allocator 0)
endif()
set(KV_TEST_DEFINITIONS
  KV_OWN_ALLOCATOR=${kv_own_allocator}
  KV_CORPUS_DIR="${KV_CORPUS_DIR}"
  KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KV_BINARY_DIR="${PROJECT_BINARY_DIR}")

# Unity builds (batched) and precompiled headers. Neither changes what the code does or
# which warnings it gets; KV_UNITY_BUILD=OFF and KV_PCH=OFF turn them off for a build folder
# (e.g. to check that every file includes what it uses). A source that does not build in a
# batch with others is marked in its folder's CMakeLists.txt with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
find_package(Python3 COMPONENTS Interpreter)
option(KV_UNITY_BUILD "Compile libraries and test programs in unity batches" ON)
option(KV_PCH "Precompile the standard library and gtest headers" ON)
set(KV_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity group at most")

set(KV_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <sstream> <string> <string_view> <thread> <unordered_map>
  <utility> <vector>)

function(kv_fast_build target)
  cmake_parse_arguments(FB "TEST;WX" "" "" ${ARGN})
  if(KV_UNITY_BUILD AND Python3_Interpreter_FOUND)
    # Groups of up to KV_UNITY_BATCH_SIZE files whose file-scope names do not clash.
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(cpp_sources "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$")
        if(NOT IS_ABSOLUTE ${source})
          set(source ${source_dir}/${source})
        endif()
        list(APPEND cpp_sources ${source})
      endif()
    endforeach()
    # A program of one file gains nothing from a batch (and the batch would turn its
    # anonymous namespace into a -Wsubobject-linkage warning).
    list(LENGTH cpp_sources source_count)
    if(source_count LESS 2)
      set(cpp_sources "")
    endif()
  endif()
  if(KV_UNITY_BUILD AND Python3_Interpreter_FOUND AND cpp_sources)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py ${KV_UNITY_BATCH_SIZE} ${cpp_sources}
      OUTPUT_VARIABLE assignments
      RESULT_VARIABLE failed)
    if(NOT failed)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      string(REPLACE "\n" ";" assignments "${assignments}")
      foreach(line IN LISTS assignments)
        if(line MATCHES "^([0-9]+)\\|(.+)$")
          set_source_files_properties(${CMAKE_MATCH_2} TARGET_DIRECTORY ${target}
                                      PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_1})
        elseif(line MATCHES "^-\\|(.+)$")
          set_source_files_properties(${CMAKE_MATCH_1} TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endif()
  if(FB_TEST)
    kv_test_code_optimisation(${target})
  endif()
  if(KV_PCH)
    kv_precompile_headers(${target} "${FB_TEST}" "${FB_WX}")
  endif()
endfunction()

# Test code checks results; the libraries it drives keep the build's optimisation. -Og
# compiles test files with 13-31% less CPU than -O1 (itself about a third faster than -O2).
# In the sanitizer builds (libraries at -O1) test code compiles at -O0: under
# instrumentation that takes about half the compile time of -O1, and the tests run about a
# fifth longer, while the code they feed with hostile input or drive from several threads
# stays optimised. The level of a test target and of the owner of
# its precompiled header must match: GCC refuses a header precompiled with another __OPTIMIZE__.
function(kv_test_code_optimisation target)
  if(KV_SANITIZE OR KV_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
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

# One precompiled header per kind of target instead of one per target: a small owner target
# of each kind (library, test library, test program) compiles it and every target of that
# kind reuses it. Kinds differ in what they may share: a header precompiled for a library
# (-fPIC) is not valid for a program (-fPIE), and test code also precompiles gtest and gmock.
# The owner has no definitions of its own, because GCC refuses a precompiled header made
# with a macro that the file using it does not define (a target may add its own). Targets on
# the GUI toolkit (kv_fast_build ... WX) have kinds of their own that also precompile
# <wx/wx.h> with the toolkit's flags.
function(kv_precompile_headers target is_test is_wx)
  get_target_property(type ${target} TYPE)
  string(TOLOWER "kv_pch_${type}" owner)
  if(is_test)
    string(APPEND owner "_test")
  endif()
  set(headers ${KV_PCH_HEADERS})
  if(is_wx)
    string(APPEND owner "_wx")
    list(APPEND headers <wx/wx.h>)
  endif()
  if(NOT TARGET ${owner})
    set(source ${PROJECT_BINARY_DIR}/pch/${owner}.cpp)
    if(type STREQUAL "EXECUTABLE")
      file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
      add_executable(${owner} EXCLUDE_FROM_ALL ${source})
    else()
      file(CONFIGURE OUTPUT ${source} CONTENT "// Owner of the shared precompiled header.\n")
      add_library(${owner} STATIC EXCLUDE_FROM_ALL ${source})
    endif()
    if(is_test)
      target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
      kv_test_code_optimisation(${owner})
      target_precompile_headers(${owner} PRIVATE ${headers} <gtest/gtest.h> <gmock/gmock.h>)
    else()
      target_precompile_headers(${owner} PRIVATE ${headers})
    endif()
    if(is_wx)
      kv_wx_gui_flags(flags cxxflags)
      kv_wx_gui_flags(libs libs)
      target_compile_options(${owner} PRIVATE ${flags})
      target_link_libraries(${owner} PRIVATE ${libs})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# kv_unity_exclude(<target> <files>...): sources of the target that are compiled on their own,
# outside the unity batches (usually because they define a helper under the same name as
# another file in an anonymous namespace). Paths are relative to the current source folder.
function(kv_unity_exclude target)
  foreach(file IN LISTS ARGN)
    set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# kv_label_tests(<test program> <subsystem> <labels file>)
#
# Gives single tests of a program labels beyond the subsystem's, by name. Each line of the
# labels file is "<label> <regular expression>" (CMake syntax, matched against
# "Suite.Test"); '#' starts a comment. The labels in use:
#   hostile  feeds hostile or malformed input to a parser, analyzer or reader: also runs
#            under AddressSanitizer+UBSan
#   threads  starts threads: also runs under ThreadSanitizer
#   long     takes many seconds in some build: CTest starts it first, so that it does not
#            run on alone at the end (a label of its own, ctest -LE long leaves it out)
#   lock_<name>  takes the CTest resource lock <name>: tests holding one lock never run at
#            the same time (e.g. lock_block_devices for tests that attach loop devices or
#            compare the system's device list); lock_mounted_volumes also takes the lock of
#            every entry given to kv_writes_mounted_volumes (below)
# A test no line matches runs in the plain build only. The labels are applied when CTest
# reads the discovered tests, so new tests of a listed suite get them without a reconfigure.
# Each label also gets a build target kv_tests_<label> that builds the programs with such
# tests.
function(kv_label_tests program subsystem labels_file)
  if(NOT EXISTS ${labels_file})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${labels_file})
  file(STRINGS ${labels_file} lines)
  # One test per line: CMake's regular expressions allow only a few groups each.
  set(script "# Labels from ${labels_file}\n")
  string(APPEND script "foreach(kv_test IN LISTS ${program}_TESTS)\n  set(kv_labels ${subsystem})\n")
  set(labels "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z_]+)[ \t]+(.+)$")
      message(FATAL_ERROR "${labels_file}: cannot read the line '${line}'")
    endif()
    set(label ${CMAKE_MATCH_1})
    set(pattern "${CMAKE_MATCH_2}")
    list(APPEND labels ${label})
    string(APPEND script "  if(kv_test MATCHES [==[${pattern}]==])\n    list(APPEND kv_labels ${label})\n  endif()\n")
  endforeach()
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    set_property(GLOBAL APPEND PROPERTY KV_LABEL_PROGRAMS_${label} ${program})
    set_property(GLOBAL APPEND PROPERTY KV_TEST_LABELS ${label})
  endforeach()
  string(APPEND script "  list(REMOVE_DUPLICATES kv_labels)\n")
  string(APPEND script "  set_tests_properties(\"\${kv_test}\" PROPERTIES LABELS \"\${kv_labels}\")\n")
  # A label lock_<name> also makes the test take the CTest resource lock <name>.
  string(APPEND script "  set(kv_locks \"\")\n  foreach(kv_label IN LISTS kv_labels)\n")
  string(APPEND script "    if(kv_label MATCHES \"^lock_(.+)$\")\n      list(APPEND kv_locks \${CMAKE_MATCH_1})\n    endif()\n  endforeach()\n")
  # A label long gives the test a COST, so that CTest starts it first. (CTest reads this file
  # under the old policies: no IN_LIST.)
  string(APPEND script "  list(FIND kv_labels long kv_at)\n  if(NOT kv_at EQUAL -1)\n    set_tests_properties(\"\${kv_test}\" PROPERTIES COST 10000)\n  endif()\n")
  # lock_mounted_volumes also waits for every entry of KV_MOUNTED_VOLUME_WRITERS.
  string(APPEND script "  list(FIND kv_locks mounted_volumes kv_at)\n  if(NOT kv_at EQUAL -1)\n    list(APPEND kv_locks ${KV_MOUNTED_VOLUME_WRITERS})\n  endif()\n")
  string(APPEND script "  if(kv_locks)\n    set_tests_properties(\"\${kv_test}\" PROPERTIES RESOURCE_LOCK \"\${kv_locks}\")\n  endif()\nendforeach()\n")
  set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
  file(GENERATE OUTPUT ${script_file} CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script_file})
endfunction()

# The test entries that scan through the application, which makes its work folders on every
# mounted volume it may use: a test that checks that a mounted image stays as it was (label
# lock_mounted_volumes) never runs beside them. Each takes a lock of its own
# (kv_writes_mounted_volumes), so that they do run beside each other.
set(KV_MOUNTED_VOLUME_WRITERS
    mounted_volumes:Pages.UnderXvfb mounted_volumes:Pages.ThreadsUnderXvfb mounted_volumes:Pages.MouseWalk
    mounted_volumes:Pages.MouseWalkGerman mounted_volumes:Pages.KeyboardWalk mounted_volumes:Pages.LayoutAt800x600
    mounted_volumes:Pages.LayoutAtScale2)

# kv_writes_mounted_volumes(<tests>...): gives each test its lock of KV_MOUNTED_VOLUME_WRITERS
# (a test not listed there stops the configure: the list is what the other tests wait for).
function(kv_writes_mounted_volumes)
  foreach(test IN LISTS ARGN)
    if(NOT "mounted_volumes:${test}" IN_LIST KV_MOUNTED_VOLUME_WRITERS)
      message(FATAL_ERROR "${test} writes to mounted volumes but is not in KV_MOUNTED_VOLUME_WRITERS")
    endif()
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK "mounted_volumes:${test}")
  endforeach()
endfunction()

# kv_labels_gtest_filter(<out> <label> <labels file>): a gtest filter that selects the tests
# the file's <label> lines name, for a program that runs as one CTest entry (under xvfb-run)
# and so cannot carry labels per test. Only the forms "^Suite\." and "^Suite\.Test$" can be
# written as a filter; any other expression stops the configure.
function(kv_labels_gtest_filter out label labels_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${labels_file})
  file(STRINGS ${labels_file} lines)
  set(filters "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT line MATCHES "^${label}[ \t]+(.+)$")
      continue()
    endif()
    set(pattern "${CMAKE_MATCH_1}")
    if(pattern MATCHES "^\\^([A-Za-z0-9_]+)\\\\\\.$")
      list(APPEND filters "${CMAKE_MATCH_1}.*")
    elseif(pattern MATCHES "^\\^([A-Za-z0-9_]+)\\\\\\.([A-Za-z0-9_]+)\\$$")
      list(APPEND filters "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
    else()
      message(FATAL_ERROR "${labels_file}: '${pattern}' cannot be written as a gtest filter")
    endif()
  endforeach()
  if(NOT filters)
    message(FATAL_ERROR "${labels_file}: no ${label} line")
  endif()
  string(REPLACE ";" ":" filter "${filters}")
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# kv_extra(<targets>...): programs no test runs (benchmarks, screenshot galleries). They are
# part of `all` as any other, and the target kv_extras builds them alone; kv_tests (below)
# leaves them out.
function(kv_extra)
  set_property(GLOBAL APPEND PROPERTY KV_EXTRA_TARGETS ${ARGN})
endfunction()

# Every build-system target of <dir> and the folders below it.
function(kv_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kv_targets_below(${subdir} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# After every subsystem: the target kv_tests, which builds what the tests need (every program
# and shared library of `all` except those given to kv_extra: the test programs and the
# programs and data they run), and kv_tests_<label> targets that build the programs holding
# tests with that label (what the sanitizer builds of test.sh build).
function(kv_label_targets)
  get_property(extras GLOBAL PROPERTY KV_EXTRA_TARGETS)
  kv_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(needed "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded OR target IN_LIST extras OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY)$")
      continue()
    endif()
    list(APPEND needed ${target})
  endforeach()
  add_custom_target(kv_tests)
  add_dependencies(kv_tests ${needed} branding_file translation_folder)
  add_custom_target(kv_extras)
  if(extras)
    add_dependencies(kv_extras ${extras})
  endif()

  get_property(labels GLOBAL PROPERTY KV_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(programs GLOBAL PROPERTY KV_LABEL_PROGRAMS_${label})
    list(REMOVE_DUPLICATES programs)
    add_custom_target(kv_tests_${label})
    add_dependencies(kv_tests_${label} ${programs})
  endforeach()
endfunction()

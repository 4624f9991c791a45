# Build speed: unity batches, the optimisation of test code and the shared precompiled
# headers. None of it changes what the code does; cmake/README.md explains it.

# Unity builds (batched) and precompiled headers. Neither changes what the code does or
# which warnings it gets; KV_UNITY_BUILD=OFF and KV_PCH=OFF turn them off for a build folder
# (e.g. to check that every file includes what it uses). A source that does not build in a
# batch with others is marked in its folder's CMakeLists.txt with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
find_package(Python3 COMPONENTS Interpreter)
option(KV_UNITY_BUILD "Compile libraries and test programs in unity batches" ON)
option(KV_PCH "Precompile the standard library and gtest headers" ON)
# Files of a target share headers and the inline code and templates they instantiate, which a
# group compiles once: groups of up to 32 files compile engine_tests at -Og in 45 % less
# processor time than groups of 8. Larger groups cost more to recompile after a change to one
# file; -DKV_UNITY_BATCH_SIZE=8 gives smaller ones.
set(KV_UNITY_BATCH_SIZE 32 CACHE STRING "Source files per unity group at most")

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
    # Code (not test code, whose assertions print the names they compare) renames the
    # constants its files each declare for themselves, such as kLogTag, so that they batch.
    set(rename "")
    if(NOT FB_TEST)
      set(rename --rename --headers ${PROJECT_SOURCE_DIR} --headers ${PROJECT_BINARY_DIR}/generated
                 --cache ${PROJECT_BINARY_DIR}/unity-system-constants.txt)
    endif()
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py ${rename} ${KV_UNITY_BATCH_SIZE} ${cpp_sources}
      OUTPUT_VARIABLE assignments
      RESULT_VARIABLE failed)
    if(NOT failed)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      string(REPLACE "\n" ";" assignments "${assignments}")
      foreach(line IN LISTS assignments)
        if(line MATCHES "^=\\|(.+)$")
          kv_unity_rename(${target} ${CMAKE_MATCH_1})
        elseif(line MATCHES "^([0-9]+)\\|(.+)$")
          set_source_files_properties(${CMAKE_MATCH_2} TARGET_DIRECTORY ${target}
                                      PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_1})
        elseif(line MATCHES "^-\\|(.+)$")
          set_source_files_properties(${CMAKE_MATCH_1} TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endif()
  kv_position_independent_executable(${target})
  if(FB_TEST)
    kv_test_code_optimisation(${target})
  elseif(FB_WX)
    kv_toolkit_code_optimisation(${target})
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

# Code on the GUI toolkit (windows, pages, the image kit's glue, the programs' frames) is
# there in the sanitizer builds only for the window tests that run under them, which wait on
# the X server and the branded scroll speed rather than on this code; the toolkit does the
# decoding and drawing in its own uninstrumented libraries. It compiles at -O0 there, as test
# code does: under instrumentation that takes about half the compile time of -O1 (about a
# sixth of the ASan build's processor time went to it), and -O0 hides no error from the
# sanitizers. The owner of the toolkit's precompiled header compiles at the same level.
function(kv_toolkit_code_optimisation target)
  if(KV_SANITIZE OR KV_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The static libraries are linked only into this project's programs, which are position-
# independent executables (PIE): they compile as such code too (-fPIE), not as code for a
# shared library (-fPIC, CMake's choice for a library under CMAKE_POSITION_INDEPENDENT_CODE).
# A library and a program then compile with the same code model and share one precompiled
# header (GCC refuses a header precompiled with the other one). A static library that a
# shared library links must not take this.
function(kv_position_independent_executable target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
endfunction()

# One precompiled header per kind of target instead of one per target: a small owner target
# of each kind (code, test code) compiles it and every library and program of that kind reuses
# it. Libraries and programs share one, as both compile as position-independent executable
# code (kv_position_independent_executable); test code also precompiles gtest and gmock. The
# owner has no definitions of its own, because GCC refuses a precompiled header made with a
# macro that the file using it does not define (a target may add its own). Targets on the GUI
# toolkit (kv_fast_build ... WX) have kinds of their own that also precompile <wx/wx.h> with
# the toolkit's flags.
function(kv_precompile_headers target is_test is_wx)
  set(owner kv_pch)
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
    file(CONFIGURE OUTPUT ${source} CONTENT "// Owner of the shared precompiled header.\n")
    add_library(${owner} STATIC EXCLUDE_FROM_ALL ${source})
    kv_position_independent_executable(${owner})
    if(is_test)
      target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
      kv_test_code_optimisation(${owner})
      target_precompile_headers(${owner} PRIVATE ${headers} <gtest/gtest.h> <gmock/gmock.h>)
    else()
      target_precompile_headers(${owner} PRIVATE ${headers})
    endif()
    if(is_wx AND NOT is_test)
      kv_toolkit_code_optimisation(${owner})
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

# kv_unity_rename(<target> <names>): in the target's unity groups each file compiles with
# every one of the comma-separated names defined as a macro that appends the file's unity id
# (kLogTag becomes kLogTag_unity_<hash of the file>), and undefined after it. Files that each
# declare a constant of that name for themselves then share a group, each using its own, as
# when compiled alone; unity_groups.py chooses names that no header spells. Outside a unity
# build the names stand as written.
function(kv_unity_rename target names)
  string(REPLACE "," ";" names "${names}")
  set(before "#define KV_UNITY_JOIN_(name, id) name##_##id\n#define KV_UNITY_JOIN(name, id) KV_UNITY_JOIN_(name, id)")
  set(after "")
  foreach(name IN LISTS names)
    string(APPEND before "\n#define ${name} KV_UNITY_JOIN(${name}, KV_UNITY_ID)")
    string(APPEND after "#undef ${name}\n")
  endforeach()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD_UNIQUE_ID KV_UNITY_ID
    UNITY_BUILD_CODE_BEFORE_INCLUDE "${before}"
    UNITY_BUILD_CODE_AFTER_INCLUDE "${after}")
endfunction()

# kv_unity_exclude(<target> <files>...): sources of the target that are compiled on their own,
# outside the unity batches (usually because they define a helper under the same name as
# another file in an anonymous namespace). Paths are relative to the current source folder.
function(kv_unity_exclude target)
  foreach(file IN LISTS ARGN)
    set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

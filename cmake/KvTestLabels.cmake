# Test labels and variants: the window programs' single entries under xvfb-run, the test
# files a sanitizer build compiles, the definitions of every test program, labels and
# resource locks by test name (<subsystem>/tests/labels.txt), and the targets each variant
# builds (kv_tests, kv_tests_<label>, kv_extras). cmake/README.md explains them.

# The command prefix that runs a program on its X server under a window manager (openbox),
# as on every desktop: scripts/with-window-manager.sh.
set(KV_WITH_WINDOW_MANAGER ${PROJECT_SOURCE_DIR}/scripts/with-window-manager.sh)

# kv_xvfb_test(<test program> <label> [<gtest filter>]): one CTest test that runs the whole
# program on a virtual X server of 24-bit colour, managed by a window manager
# (KV_WITH_WINDOW_MANAGER). Without xvfb-run the program is started with --no-xvfb and
# reports the missing tool itself (a failure under CI=true).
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
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp" ${KV_WITH_WINDOW_MANAGER}
                     $<TARGET_FILE:${program}> ${filter})
  else()
    add_test(NAME ${test_name} COMMAND $<TARGET_FILE:${program}> --no-xvfb ${filter})
  endif()
  set(labels ${label} gui)
  list(REMOVE_DUPLICATES labels)
  # Started first: a whole program on one X server is among the longest entries (the pages'
  # took three minutes, and five on a machine loaded three tests a core and more).
  set_tests_properties(${test_name} PROPERTIES LABELS "${labels}" TIMEOUT 900 COST 10000)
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
#            compare the system's device list)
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
  string(APPEND script "  if(kv_locks)\n    set_tests_properties(\"\${kv_test}\" PROPERTIES RESOURCE_LOCK \"\${kv_locks}\")\n  endif()\nendforeach()\n")
  set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
  file(GENERATE OUTPUT ${script_file} CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script_file})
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

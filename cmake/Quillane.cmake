# Helpers shared by every folder. Each source folder owns one library target;
# a folder that is still empty simply contributes nothing.

set(QUILLANE_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations)

function(quillane_apply_options target)
  target_compile_options(${target} PRIVATE ${QUILLANE_WARNINGS})
  if(QUILLANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# quillane_add_library(<target> [DEPS ...])
# Builds every .cpp below the current folder into <target>; headers are included
# from the src/ root, so code writes #include "models/JsonCoding.h".
function(quillane_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  quillane_apply_options(${target})
  if(QUILLANE_SANITIZE)
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# Every test runs through this script, which gives it a stand-in for the
# developer's home, runtime and temporary folders and fails it on anything it
# leaves there: the first word of each add_test COMMAND.
get_filename_component(QUILLANE_TEST_CHECK ${CMAKE_CURRENT_LIST_DIR}/../tests/support/check-leaves-nothing.sh ABSOLUTE)

# Desktop tests (label x11) bring up an X server, a window manager, an
# accessibility bus and real applications of their own, and several side by
# side load the machine in bursts. Each holds one of these slots; a test that
# holds the product to its own insertion timings (a late write's 500 ms, a
# paste's 3 s) holds them all, so that it never runs beside another desktop
# test, while tests without a desktop still run beside it. As many slots as a
# large machine runs tests at once, so desktop tests among themselves are not
# held back.
set(QUILLANE_DESKTOP_SLOTS desktop-1 desktop-2 desktop-3 desktop-4 desktop-5 desktop-6 desktop-7 desktop-8)

# quillane_desktop_test(<test> [ALONE])
# Gives a registered desktop test its slot, or with ALONE all of them. An ALONE
# test is started first (its COST): left to wait for a moment when no desktop
# test runs, it would run at the very end, with the machine's other cores idle.
function(quillane_desktop_test test)
  cmake_parse_arguments(ARG "ALONE" "" "" ${ARGN})
  if(ARG_ALONE)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${QUILLANE_DESKTOP_SLOTS}" COST 100000)
    return()
  endif()
  get_property(count GLOBAL PROPERTY QUILLANE_DESKTOP_TEST_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  list(LENGTH QUILLANE_DESKTOP_SLOTS slots)
  math(EXPR index "${count} % ${slots}")
  list(GET QUILLANE_DESKTOP_SLOTS ${index} slot)
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${slot})
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY QUILLANE_DESKTOP_TEST_COUNT ${count})
endfunction()

# quillane_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [ENVIRONMENT ...] [WRAPPER script]
#                   [TIMEOUT seconds] [SHARDS n] [ALONE_ON_DESKTOP])
# One GoogleTest executable, registered with ctest as a single test so that
# the whole suite shows up in ctest's summary line. WRAPPER runs the binary
# inside a helper that brings up X11, the accessibility bus or a sound server.
# SHARDS n registers it as n tests <name>_1 ... <name>_n, each running every
# n-th case: a long program then runs on several cores, and on a loaded
# machine no one part of it runs into the time limit. A desktop test (label
# x11) gets its slot; with ALONE_ON_DESKTOP it runs beside no other desktop
# test (quillane_desktop_test).
function(quillane_add_test name)
  cmake_parse_arguments(ARG "ALONE_ON_DESKTOP" "WRAPPER;TIMEOUT;SHARDS" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillane_testsupport ${ARG_DEPS})
  quillane_apply_options(${name})
  # Leaks fail the test. The suppressions name third-party leaks only; the
  # same options reach every child the test starts (wrappers, re-runs of
  # itself), and programs built without the sanitizer ignore them.
  # The leak check does not walk the dynamic TLS of libraries loaded at run time
  # (enchant's providers, Qt's plugins): on a busy machine it found a block of
  # it half set up and crashed after every test had passed.
  set(env "QUILLANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QUILLANE_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          ${ARG_ENVIRONMENT})
  if(NOT ARG_WRAPPER)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  if(ARG_SHARDS AND ARG_SHARDS GREATER 1)
    set(tests "")
    foreach(index RANGE 1 ${ARG_SHARDS})
      math(EXPR shard "${index} - 1")
      list(APPEND tests "${name}_${index}")
      set(env_${name}_${index} ${env} "GTEST_TOTAL_SHARDS=${ARG_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    set(tests ${name})
    set(env_${name} ${env})
  endif()
  foreach(test ${tests})
    if(ARG_WRAPPER)
      add_test(NAME ${test} COMMAND ${QUILLANE_TEST_CHECK} ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
      # A session helper that cannot bring up its peer here says so and skips.
      set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
    else()
      add_test(NAME ${test} COMMAND ${QUILLANE_TEST_CHECK} $<TARGET_FILE:${name}>)
    endif()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env_${test}}" TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if("x11" IN_LIST ARG_LABELS)
      if(ARG_ALONE_ON_DESKTOP)
        quillane_desktop_test(${test} ALONE)
      else()
        quillane_desktop_test(${test})
      endif()
    endif()
  endforeach()
endfunction()

# quillane_add_bench(<name> SOURCES ... DEPS ...)
# The shared main (bench/support/BenchMain.cpp) comes from a static library, so
# a program that defines its own main() simply keeps it.
# With WIDGETS the program runs under the shared QApplication main of the
# benchmarks that draw windows (offscreen unless QT_QPA_PLATFORM says otherwise).
function(quillane_add_bench name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE quillane_bench_widgets_main)
  endif()
  target_link_libraries(${name} PRIVATE quillane_bench_main benchmark::benchmark ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  quillane_apply_options(${name})
endfunction()

# Adds every immediate subfolder that carries its own CMakeLists.txt.
macro(quillane_add_subfolders)
  file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# quillane_add_test_folder(<name> DEPS ... [LABELS ...] [WRAPPER script] [ENVIRONMENT ...]
#                          [TIMEOUT seconds] [SHARDS n] [ALONE_ON_DESKTOP])
# One test program from every .cpp in the current folder.
function(quillane_add_test_folder name)
  cmake_parse_arguments(ARG "ALONE_ON_DESKTOP" "WRAPPER;TIMEOUT;SHARDS" "DEPS;LABELS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(extra "")
  if(ARG_WRAPPER)
    list(APPEND extra WRAPPER ${ARG_WRAPPER})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND extra TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_SHARDS)
    list(APPEND extra SHARDS ${ARG_SHARDS})
  endif()
  if(ARG_ALONE_ON_DESKTOP)
    list(APPEND extra ALONE_ON_DESKTOP)
  endif()
  quillane_add_test(${name} SOURCES ${sources} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS} ENVIRONMENT ${ARG_ENVIRONMENT} ${extra})
endfunction()

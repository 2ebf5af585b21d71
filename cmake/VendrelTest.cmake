# vendrel_test(NAME SOURCES src... LIBS lib... [UNSANITIZED] [WINDOWS_DISPLAY] [DEV_SERVICE])
# Linux: one ctest entry per GoogleTest case. Windows: one entry per test binary, run under
# Wine through CMAKE_CROSSCOMPILING_EMULATOR; WINDOWS_DISPLAY runs it on an X display of its
# own (xvfb-run), for a binary that opens windows, which Wine makes only on a display.
#
# Every test runs again in the sanitizer builds (scripts/sanitize) unless it carries the label
# "unsanitized": UNSANITIZED marks a binary whose reports would mean nothing there (a child
# killed on purpose mid-write, a message box on a display).
#
# DEV_SERVICE marks a binary whose engine talks to the development build's service host
# (localhost:8443), which the window tests serve while they run: such tests hold the resource
# lock VENDREL_DEV_SERVICE_LOCK, so none of them meets another's service.
include(GoogleTest)
set(VENDREL_UNSANITIZED_LABEL unsanitized)
set(VENDREL_DEV_SERVICE_LOCK dev-service-localhost-8443)

# vendrel_sanitized_test_target(TARGET): a test binary the sanitizer builds run. They build only
# these and what they depend on (target vendrel_sanitized_tests, made at the end of the top
# CMakeLists.txt), not the packages, the benchmarks or the binaries of unsanitized tests.
function(vendrel_sanitized_test_target target)
  set_property(GLOBAL APPEND PROPERTY VENDREL_SANITIZED_TEST_TARGETS ${target})
endfunction()

# vendrel_wine_test_environment(TEST [NAME=VALUE...]): what every Wine program of a test runs
# with: a home folder of the test's own (a prefix made on first use links its Desktop and
# document folders into the home) and its cache folder (the GL library's shader cache goes by
# XDG_CACHE_HOME, else the account's home, never by HOME), no menu builder (it writes a .desktop file into the home for
# every shortcut a program makes), no Mono or Gecko installer dialogs, and Wine's own messages
# off.
function(vendrel_wine_test_environment test)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(home ${CMAKE_CURRENT_BINARY_DIR}/${test}.home)
  file(MAKE_DIRECTORY ${home})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "WINEDEBUG=-all" "HOME=${home}"
               "XDG_CACHE_HOME=${home}/.cache"
               "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d" ${ARGN})
endfunction()
function(vendrel_test name)
  cmake_parse_arguments(T "UNSANITIZED;WINDOWS_DISPLAY;DEV_SERVICE" "" "SOURCES;LIBS" ${ARGN})
  set(lock "")
  if(T_DEV_SERVICE)
    set(lock ${VENDREL_DEV_SERVICE_LOCK})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vendrel_testing vendrel_gtest_main)
  # One label only: gtest_discover_tests would split a list into separate property arguments.
  set(labels tests)
  if(T_UNSANITIZED)
    set(labels ${VENDREL_UNSANITIZED_LABEL})
  else()
    vendrel_sanitized_test_target(${name})
  endif()
  if(WIN32)
    if(T_WINDOWS_DISPLAY AND CMAKE_CROSSCOMPILING)
      find_program(VENDREL_XVFB_RUN xvfb-run REQUIRED)
      add_test(NAME ${name}
               COMMAND ${VENDREL_XVFB_RUN} -a -s "-screen 0 1280x800x24"
                       ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    # A whole binary is one entry, so its time-out covers every case in it; a hung Wine
    # program must still end the run.
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "${labels}" RESOURCE_LOCK "${lock}")
    vendrel_wine_test_environment(${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VENDREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                    LABELS "${labels}" RESOURCE_LOCK "${lock}")
    # A launcher a test starts logs under XDG_STATE_HOME: inside the build tree, never the
    # account's own ~/.local/state. Set once the cases are known, as gtest_discover_tests would
    # split a list of variables into separate property arguments.
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(WRITE ${environment_file}
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\${test} PROPERTIES ENVIRONMENT \"VENDREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.state\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endif()
endfunction()

# vendrel_test(NAME SOURCES src... LIBS lib...)
# Linux: one ctest entry per GoogleTest case. Windows: one entry per test binary, run under
# Wine through CMAKE_CROSSCOMPILING_EMULATOR.
include(GoogleTest)
function(vendrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vendrel_testing vendrel_gtest_main)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
    # A whole binary is one entry, so its time-out covers every case in it; a hung Wine
    # program must still end the run.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VENDREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# Test harness: every test program is a Windows program run by CTest under
# Wine, in a prefix that belongs to this build folder.
set(LUMAVOX_WINE_RUN "${CMAKE_BINARY_DIR}/wine_run.sh")
lumavox_wine_scripts(${CMAKE_BINARY_DIR} "${CMAKE_BINARY_DIR}/wine")
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMAVOX_WINE_RUN})

add_test(NAME wine_setup COMMAND ${CMAKE_BINARY_DIR}/wine_env.sh start)
set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
add_test(NAME wine_teardown COMMAND ${CMAKE_BINARY_DIR}/wine_env.sh stop)
set_tests_properties(wine_teardown PROPERTIES FIXTURES_CLEANUP wine)

# lumavox_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...] [WRAPPER cmd ...] [TIMEOUT s]
#                  [OWN_DISPLAY])
# Builds <name>.exe from the sources with GoogleTest and registers it as one
# CTest entry. WRAPPER puts a command in front (for example one that starts a
# local server); it receives the wine runner and the program as its last
# arguments. DEPENDS names targets (fixture programs) the test needs built.
# OWN_DISPLAY runs it in the GUI tests' prefix, whose display no other test
# program uses at the same time: for checks of what the screen shows or of
# the real pointer, which windows of tests running beside it would cover.
function(lumavox_add_test name)
  cmake_parse_arguments(T "OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS;DEPENDS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(_fixture wine)
  if(T_OWN_DISPLAY)
    add_test(NAME ${name} COMMAND ${CMAKE_BINARY_DIR}/tests/gui/wine_run.sh $<TARGET_FILE:${name}>)
    set(_fixture gui)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK gui)
  elseif(T_WRAPPER)
    add_test(NAME ${name} COMMAND ${T_WRAPPER} ${LUMAVOX_WINE_RUN} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${_fixture} TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "LUMAVOX_BUILD_DIR=${CMAKE_BINARY_DIR};LUMAVOX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Small helpers so every library, collector and test is declared the same way.

# sagrin_shared_library(<target> SOURCES ... [LINKS ...])
# A shared library named lib<target>.so; headers are included as "<module>/<file>.hpp" from src/.
function(sagrin_shared_library target)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_LINKS})
  # The libraries it links stand beside it, in the build tree as installed.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${SAGRIN_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY SAGRIN_INSTALLED_TARGETS ${target})
endfunction()

# sagrin_install_program(<target>)
# Installs the program <target> as <prefix>/bin/<target>. Its search path there,
# $ORIGIN/../lib/sagrin, is longer than the built file's; the install step rewrites a search
# path only in place, and to make room it would pad the built one with empty entries, which the
# loader reads as the working folder. So the installed copy is linked a second time from the
# same sources, into installed/bin/.
function(sagrin_install_program target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(links ${target} LINK_LIBRARIES)
  add_executable(${target}.installed ${sources})
  target_link_libraries(${target}.installed PRIVATE ${links})
  set_target_properties(${target}.installed PROPERTIES
    OUTPUT_NAME ${target}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed/bin
    INSTALL_RPATH "\$ORIGIN/../${SAGRIN_INSTALL_LIBDIR}")
  install(TARGETS ${target}.installed RUNTIME DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY SAGRIN_INSTALLED_TARGETS ${target}.installed)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/SagrinCatalog.cmake)

# sagrin_collector(<name> SOURCES ... [LINKS ...])
# The collector's shared library sagrin_<name> plus its run-by-itself program sagrin-<name>
# built from main.cpp in the calling folder.
function(sagrin_collector name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  sagrin_shared_library(sagrin_${name} SOURCES ${A_SOURCES} LINKS sagrin_collector_contract ${A_LINKS})
  add_executable(sagrin-${name} main.cpp)
  target_link_libraries(sagrin-${name} PRIVATE sagrin_${name})
  sagrin_install_program(sagrin-${name})
endfunction()

# sagrin_test(<target> SOURCES ... [LINKS ...] [PROPERTIES <name> <value> ...])
# A GoogleTest program registered with CTest; tests are listed when CTest runs, not at build time.
# PROPERTIES are set on each of its tests (RESOURCE_LOCK, to keep them from running at once).
# The program is named <module>_test (or <module>_<part>_test), <module> being the name of its
# folder, and each of its tests is named <module>.<Suite>.<Test>, so `ctest -R '^<module>\.'`
# selects one module.
function(sagrin_test target)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;PROPERTIES" ${ARGN})
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT target MATCHES "^${module}(_[a-z0-9]+)?_test$")
    message(FATAL_ERROR "test program ${target} in tests/.../${module}/ is not named ${module}_test")
  endif()
  add_executable(${target} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/signal_defaults.cpp)
  target_link_libraries(${target} PRIVATE ${A_LINKS} sagrin_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM sagrin_test_pch)
  # Captured output lives in fixtures/ beside the tests (support/fixtures.hpp).
  target_compile_definitions(${target} PRIVATE SAGRIN_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  # A parameterised case is named by its test's name generator, never by a print of its value.
  if(A_PROPERTIES)
    set(properties PROPERTIES ${A_PROPERTIES})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${module}." NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${properties})
endfunction()

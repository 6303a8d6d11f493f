include(GoogleTest)
# worker_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2)
# Tests find the repository and the programs of their own build through
# LORVANE_SOURCE_DIR and LORVANE_BIN_DIR, compiled in. A parameterised case is
# named by its table's name generator alone (NO_PRETTY_VALUES): a printed
# value may hold heap bytes, and names must not change from build to build.
function(worker_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main worker_options)
  target_compile_definitions(${name} PRIVATE
    LORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LORVANE_BIN_DIR="${LORVANE_PROGRAM_DIR}")
  # The tools read the installed environment file (/etc/lorvane/worker.env)
  # by default; the tests point them at a file that never exists, so a
  # machine with the package installed runs them as any other. Each test is
  # labelled with its executable's name (ctest -L / -LE choose by it).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "TEST_LORVANE_INSTALLED_ENV_FILE=${CMAKE_BINARY_DIR}/tests/no-installed-worker.env"
               LABELS ${name})
endfunction()

# Window probe: appResponds on a desktop of 500 other windows against a bare ping of the same
# window, and how soon a stopped and a busy client are given up at the real limit.
add_executable(probe_bench ${CMAKE_CURRENT_LIST_DIR}/probe_bench.cpp)
if(NOT TARGET probe_testclient)
  # The tests are off: build the client the benchmark drives, outside bench/ (every program
  # there is run as a benchmark).
  add_executable(probe_testclient ${PROJECT_SOURCE_DIR}/tests/probe/testclient.cpp)
  find_package(Threads REQUIRED)
  target_link_libraries(probe_testclient PRIVATE PkgConfig::XCB Threads::Threads)
  set_target_properties(probe_testclient PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/probe)
endif()
if(TARGET tendelo_testsupport)
  target_link_libraries(probe_bench PRIVATE tendelo_testsupport)
else()
  target_sources(probe_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/XServer.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/Wait.cpp)
  target_include_directories(probe_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
target_link_libraries(probe_bench PRIVATE tendelo_core benchmark::benchmark PkgConfig::XCB)
target_compile_definitions(probe_bench PRIVATE TENDELO_TESTCLIENT="$<TARGET_FILE:probe_testclient>")
add_dependencies(probe_bench probe_testclient)

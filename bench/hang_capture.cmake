# Stack capture: how long the report of a hung program takes, for our client with 1 and 100
# threads, zenity (GTK), and any running process named by TENDELO_BENCH_HANG_PID.
add_executable(hang_capture_bench ${CMAKE_CURRENT_LIST_DIR}/hang_capture_bench.cpp)
if(TARGET tendelo_testsupport)
  target_link_libraries(hang_capture_bench PRIVATE tendelo_testsupport)
else()
  target_sources(hang_capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/XServer.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/Wait.cpp)
  target_include_directories(hang_capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(hang_capture_bench PRIVATE PkgConfig::XCB)
endif()
target_link_libraries(hang_capture_bench PRIVATE tendelo_core benchmark::benchmark)
target_compile_definitions(hang_capture_bench PRIVATE TENDELO_TESTCLIENT="$<TARGET_FILE:probe_testclient>")
add_dependencies(hang_capture_bench probe_testclient)

# Profile files: a new entry in a year-long event log against one in an empty log, and a settings read.
add_executable(profile_bench ${CMAKE_CURRENT_LIST_DIR}/profile_bench.cpp)
target_link_libraries(profile_bench PRIVATE tendelo_core benchmark::benchmark)

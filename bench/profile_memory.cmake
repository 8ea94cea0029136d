# Resident memory of a new event-log entry against the size of the log (not a Google Benchmark:
# each size is measured in a process of its own).
add_executable(profile_memory ${CMAKE_CURRENT_LIST_DIR}/profile_memory.cpp)
target_link_libraries(profile_memory PRIVATE tendelo_core)

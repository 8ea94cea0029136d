# The update transfer: a 10 MB archive from a server on 127.0.0.1 into a file.
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(download_bench PRIVATE tendelo_core benchmark::benchmark)

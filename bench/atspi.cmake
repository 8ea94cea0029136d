# Accessibility-bus probe: finding the answering window among 30 other applications on the bus
# of a private weston, the first time and when remembered, against one bare call.
find_package(Qt6 REQUIRED COMPONENTS DBus)
add_executable(atspi_bench ${CMAKE_CURRENT_LIST_DIR}/atspi_bench.cpp)
if(TARGET tendelo_atspi_desktop)
  target_link_libraries(atspi_bench PRIVATE tendelo_atspi_desktop)
else()
  # The tests are off: build the desktop helper here (it only needs the GTK client script).
  target_sources(atspi_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/atspi/AtspiDesktop.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/Wait.cpp)
  target_include_directories(atspi_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/atspi
    ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(atspi_bench PRIVATE
    TENDELO_ATSPI_GTK_CLIENT="${PROJECT_SOURCE_DIR}/tests/atspi/gtk_client.py"
    TENDELO_ATSPI_QT_CLIENT="")
endif()
target_link_libraries(atspi_bench PRIVATE tendelo_core Qt6::DBus benchmark::benchmark)

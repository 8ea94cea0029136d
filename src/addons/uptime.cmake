# The uptime window: the text (no window needed) in the core, the window in the GUI library.
target_sources(tendelo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UptimeText.cpp)
target_sources(tendelo_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TForm7.cpp)

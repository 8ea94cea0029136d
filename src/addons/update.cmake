# The update check: transfers and version reading in the core, the window in the GUI library.
target_sources(tendelo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Downloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck.cpp
)
target_sources(tendelo_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TForm9.cpp
)

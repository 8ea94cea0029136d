# The update check: transfers and version reading in the core, the window in the GUI library.
# Transfers go through libcurl (Debian's libcurl4-openssl-dev); 7.85 for the protocol lists by name.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl>=7.85)
target_sources(tendelo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Downloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck.cpp
)
target_link_libraries(tendelo_core PRIVATE PkgConfig::CURL)
target_sources(tendelo_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TForm9.cpp
)

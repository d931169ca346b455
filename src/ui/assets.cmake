# The menu's assets (fonts, sprite pictures and sheets) are compiled into the ui library.
set(ui_asset_files
  ${PROJECT_SOURCE_DIR}/assets/ui/BarlowCondensed-Medium.ttf
  ${PROJECT_SOURCE_DIR}/assets/ui/BarlowCondensed-SemiBold.ttf
  ${PROJECT_SOURCE_DIR}/assets/ui/BarlowCondensed-BoldItalic.ttf
  ${PROJECT_SOURCE_DIR}/assets/ui/flags.png
  ${PROJECT_SOURCE_DIR}/assets/ui/platforms.png
  ${PROJECT_SOURCE_DIR}/assets/ui/icon.png
  ${PROJECT_SOURCE_DIR}/assets/ui/flags.rcss
  ${PROJECT_SOURCE_DIR}/assets/ui/platforms.rcss)
set(ui_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/ui_assets.cpp)
string(REPLACE ";" "\\;" ui_asset_list "${ui_asset_files}")
add_custom_command(OUTPUT ${ui_assets_cpp}
  COMMAND ${CMAKE_COMMAND} "-DFILES=${ui_asset_list}" -DOUT=${ui_assets_cpp} -P ${PROJECT_SOURCE_DIR}/assets/ui/embed.cmake
  DEPENDS ${ui_asset_files} ${PROJECT_SOURCE_DIR}/assets/ui/embed.cmake
  COMMENT "Embedding the menu's assets")
target_sources(${lib} PRIVATE ${ui_assets_cpp})

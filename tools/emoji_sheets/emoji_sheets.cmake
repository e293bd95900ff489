# The emoji sprite sheets of "UI/ui.dll" (data blocks 4101..4501), drawn at build time from the
# colour emoji font of the system; the font's licence is shipped beside ui.dll.

find_package(Freetype REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
set(TORVA_EMOJI_FONT /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf
    CACHE FILEPATH "Colour emoji font the emoji sprite sheets are drawn from")

add_executable(emoji_sheets ${CMAKE_CURRENT_LIST_DIR}/emoji_sheets.cpp
    ${CMAKE_SOURCE_DIR}/src/render/emoji_table.cpp)
target_include_directories(emoji_sheets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(emoji_sheets PRIVATE torva_platform Freetype::Freetype PkgConfig::HARFBUZZ
    PkgConfig::WEBP)
set_target_properties(emoji_sheets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(emoji_sheet_dir ${CMAKE_BINARY_DIR}/emoji)
set(emoji_sheet_files)
foreach(id 4101 4201 4301 4401 4501)
    list(APPEND emoji_sheet_files ${emoji_sheet_dir}/emoji_${id}.webp)
    set_property(GLOBAL APPEND PROPERTY TORVA_UI_DATA ${id} ${emoji_sheet_dir}/emoji_${id}.webp)
endforeach()
add_custom_command(OUTPUT ${emoji_sheet_files}
    COMMAND emoji_sheets ${TORVA_EMOJI_FONT} ${emoji_sheet_dir}
    DEPENDS emoji_sheets ${TORVA_EMOJI_FONT}
    COMMENT "Drawing the emoji sprite sheets"
    VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/data/emoji/NotoColorEmoji-OFL.txt
    ${TORVA_OUTPUT_DIR}/UI/NotoColorEmoji-OFL.txt COPYONLY)

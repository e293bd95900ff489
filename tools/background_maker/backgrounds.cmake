# The chat backgrounds beside the program: "UI/BG/001.jpg" (the default choice) and a few more.

add_executable(background_maker ${CMAKE_CURRENT_LIST_DIR}/background_maker.cpp)
target_link_libraries(background_maker PRIVATE Qt6::Gui)
set_target_properties(background_maker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(background_dir ${TORVA_OUTPUT_DIR}/UI/BG)
set(background_files)
foreach(n RANGE 1 6)
    list(APPEND background_files ${background_dir}/00${n}.jpg)
endforeach()
add_custom_command(OUTPUT ${background_files}
    COMMAND background_maker ${background_dir}
    DEPENDS background_maker
    COMMENT "Drawing the chat backgrounds"
    VERBATIM)
add_custom_target(chat_backgrounds ALL DEPENDS ${background_files})
set_property(GLOBAL APPEND PROPERTY TORVA_DATA_TARGETS chat_backgrounds)

# The program's icon in the sizes of the desktop's icon theme, "UI/icons/<side>.png", which the
# program installs for its desktop entry.

set(program_icon_dir ${TORVA_OUTPUT_DIR}/UI/icons)
set(program_icon_source ${CMAKE_SOURCE_DIR}/data/skin/Velto/svg/logo.svg)
set(program_icons)
foreach(side 16 22 24 32 48 64 128 256)
    set(output ${program_icon_dir}/${side}.png)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${program_icon_dir}
        COMMAND logo_builder ${program_icon_source} ${side} ${side} ${output}
        DEPENDS logo_builder ${program_icon_source}
        COMMENT "Rendering the program's icon at ${side} pixels"
        VERBATIM)
    list(APPEND program_icons ${output})
endforeach()
add_custom_target(program_icons ALL DEPENDS ${program_icons})
set_property(GLOBAL APPEND PROPERTY TORVA_DATA_TARGETS program_icons)

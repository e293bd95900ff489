# The logos of the sign-in pages (data blocks 2101 and 2102 of ui.dll, plus 100 per DPI step),
# rendered from their SVG sources at the size of each step.

add_executable(logo_builder ${CMAKE_CURRENT_LIST_DIR}/logo_builder.cpp)
target_link_libraries(logo_builder PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(logo_builder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(logo_dir ${CMAKE_BINARY_DIR}/logos)
file(MAKE_DIRECTORY ${logo_dir})
# Step 0 up to 96 DPI, then 120, 144 and above: 1, 1.25, 1.5 and 2 times the 120 x 30 design.
set(logo_sizes "120 30" "150 38" "180 45" "240 60")
foreach(step RANGE 3)
    list(GET logo_sizes ${step} size)
    separate_arguments(size)
    list(GET size 0 width)
    list(GET size 1 height)
    foreach(alt 0 1)
        if(alt)
            set(source ${CMAKE_SOURCE_DIR}/data/logo/logo_alt.svg)
        else()
            set(source ${CMAKE_SOURCE_DIR}/data/logo/logo.svg)
        endif()
        math(EXPR id "2101 + 100 * ${step} + ${alt}")
        set(output ${logo_dir}/logo_${id}.png)
        add_custom_command(OUTPUT ${output}
            COMMAND logo_builder ${source} ${width} ${height} ${output}
            DEPENDS logo_builder ${source}
            COMMENT "Rendering logo ${id}"
            VERBATIM)
        set_property(GLOBAL APPEND PROPERTY TORVA_UI_DATA ${id} ${output})
    endforeach()
endforeach()

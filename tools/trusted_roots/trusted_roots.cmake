# The trusted roots of "UI/ui.dll" (data block 1001), taken at build time from the system's CA
# bundle: the program trusts these and nothing else.

set(TORVA_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt
    CACHE FILEPATH "PEM bundle the trusted roots of ui.dll are built from")

add_executable(trusted_roots ${CMAKE_CURRENT_LIST_DIR}/trusted_roots.cpp)
target_link_libraries(trusted_roots PRIVATE torva_platform)
set_target_properties(trusted_roots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(trusted_roots_dir ${CMAKE_BINARY_DIR}/trusted_roots)
file(MAKE_DIRECTORY ${trusted_roots_dir})
# torva_roots_block(<id> <bundle> <comment>): data block <id> of ui.dll made from a PEM bundle.
function(torva_roots_block id bundle comment)
    set(output ${trusted_roots_dir}/roots_${id}.bin)
    add_custom_command(OUTPUT ${output}
        COMMAND trusted_roots ${bundle} ${output}
        DEPENDS trusted_roots ${bundle}
        COMMENT ${comment}
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY TORVA_UI_DATA ${id} ${output})
endfunction()
torva_roots_block(1001 ${TORVA_CA_BUNDLE} "Packing the trusted roots")

# The update-signing authorities (data block 1002): installers must chain to one of these, never
# to the public roots above. Without them no installer is trusted and updates are never run.
set(TORVA_UPDATE_ANCHORS "" CACHE FILEPATH "PEM file of the authorities that sign installers")
if(TORVA_UPDATE_ANCHORS)
    torva_roots_block(1002 ${TORVA_UPDATE_ANCHORS} "Packing the update-signing authorities")
endif()

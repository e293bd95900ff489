# The trusted roots of "UI/ui.dll" (data block 1001), taken at build time from the system's CA
# bundle: the program trusts these and nothing else.

set(TORVA_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt
    CACHE FILEPATH "PEM bundle the trusted roots of ui.dll are built from")

add_executable(trusted_roots ${CMAKE_CURRENT_LIST_DIR}/trusted_roots.cpp)
target_link_libraries(trusted_roots PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
set_target_properties(trusted_roots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(trusted_roots_dir ${CMAKE_BINARY_DIR}/trusted_roots)
file(MAKE_DIRECTORY ${trusted_roots_dir})
set(trusted_roots_file ${trusted_roots_dir}/roots_1001.bin)
add_custom_command(OUTPUT ${trusted_roots_file}
    COMMAND trusted_roots ${TORVA_CA_BUNDLE} ${trusted_roots_file}
    DEPENDS trusted_roots ${TORVA_CA_BUNDLE}
    COMMENT "Packing the trusted roots"
    VERBATIM)
set_property(GLOBAL APPEND PROPERTY TORVA_UI_DATA 1001 ${trusted_roots_file})

# The update-signing authorities (data block 1002): installers must chain to one of these, never
# to the public roots above. Without them no installer is trusted and updates are never run.
set(TORVA_UPDATE_ANCHORS "" CACHE FILEPATH "PEM file of the authorities that sign installers")
if(TORVA_UPDATE_ANCHORS)
    set(update_anchors_file ${trusted_roots_dir}/anchors_1002.bin)
    add_custom_command(OUTPUT ${update_anchors_file}
        COMMAND trusted_roots ${TORVA_UPDATE_ANCHORS} ${update_anchors_file}
        DEPENDS trusted_roots ${TORVA_UPDATE_ANCHORS}
        COMMENT "Packing the update-signing authorities"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY TORVA_UI_DATA 1002 ${update_anchors_file})
endif()

# The notification sound beside the program: "UI/SN/toast.wav".

add_executable(sound_maker ${CMAKE_CURRENT_LIST_DIR}/sound_maker.cpp)
set_target_properties(sound_maker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(toast_sound ${TORVA_OUTPUT_DIR}/UI/SN/toast.wav)
add_custom_command(OUTPUT ${toast_sound}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TORVA_OUTPUT_DIR}/UI/SN
    COMMAND sound_maker ${toast_sound}
    DEPENDS sound_maker
    COMMENT "Making the notification sound"
    VERBATIM)
add_custom_target(notification_sound ALL DEPENDS ${toast_sound})
set_property(GLOBAL APPEND PROPERTY TORVA_DATA_TARGETS notification_sound)

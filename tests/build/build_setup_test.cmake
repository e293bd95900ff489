# Configures the source tree afresh, the way a new clone is built, and checks the build it gets:
# the registered application's values given at configure time reach the compiler, and building
# the program alone also builds every data file it reads at start.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<empty folder> -P build_setup_test.cmake

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja
        -DTORVA_APP_ID=51234567 -DTORVA_CLIENT_SECRET=s3cr3t+value -DTORVA_COMMUNITY_ID=7654321
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure failed: ${errors}")
endif()

file(READ ${WORK_DIR}/compile_commands.json commands)
# "s3cr3t+value" in Base64.
foreach(expected "-DTORVA_APP_ID=51234567" "czNjcjN0K3ZhbHVl" "-DTORVA_COMMUNITY_ID=7654321")
    string(FIND "${commands}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the compiler is not given ${expected}")
    endif()
endforeach()

execute_process(COMMAND ninja -C ${WORK_DIR} -t commands torva
    RESULT_VARIABLE result OUTPUT_VARIABLE steps ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ninja can't list the program's steps: ${errors}")
endif()
foreach(data "UI/ui.dll" "UI/en.uil" "UI/ru.uil" ".uis" "Libs/tools/imgdec.dll")
    string(FIND "${steps}" "${data}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "building the program does not make ${data}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

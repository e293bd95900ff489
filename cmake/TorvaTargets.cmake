# One static library per source folder, one test binary per test folder. Sources are globbed so
# that adding a component is adding its file pair.

set(TORVA_PCH_HEADERS
    <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash>
    <algorithm> <cstdint> <functional> <memory> <mutex> <string> <vector>)

function(torva_layer name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
    set(target torva_${name})
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${ARGN})
        target_precompile_headers(${target} PRIVATE ${TORVA_PCH_HEADERS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARGN})
    endif()
endfunction()

function(torva_test_folder name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
    if(NOT sources)
        return()
    endif()
    set(target ${name}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE torva_${name} torva_test_support)
    # Fixtures are found from here: with a shared compiler cache __FILE__ is a relative path.
    target_compile_definitions(${target} PRIVATE TORVA_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> ${TORVA_PCH_HEADERS})
    gtest_discover_tests(${target}
        WORKING_DIRECTORY ${TORVA_OUTPUT_DIR}
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        DISCOVERY_TIMEOUT 60)
endfunction()

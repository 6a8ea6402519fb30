# What the Windows build needs besides the compiler. A native build finds the packages; a cross
# build from Debian takes the header-only JSON library and GoogleTest's sources from the host.
set(SORVANEL_HOST_JSON_HEADERS /usr/include/nlohmann CACHE PATH
    "The nlohmann folder of the host's JSON headers, for cross builds")
set(SORVANEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target in cross builds")

find_package(nlohmann_json 3.11 QUIET)
if(NOT nlohmann_json_FOUND)
    # A folder that holds only the library: the host's whole /usr/include would shadow the
    # target's own C headers.
    set(staged ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK ${SORVANEL_HOST_JSON_HEADERS} ${staged}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${staged})
endif()

if(SORVANEL_TESTS)
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(${SORVANEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
endif()

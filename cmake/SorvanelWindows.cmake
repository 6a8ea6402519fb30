# What the Windows build needs besides the compiler. A native build finds the packages; a cross
# build from Debian takes the header-only libraries (JSON, Boost) and GoogleTest's sources from
# the host.
set(SORVANEL_HOST_JSON_HEADERS /usr/include/nlohmann CACHE PATH
    "The nlohmann folder of the host's JSON headers, for cross builds")
set(SORVANEL_HOST_BOOST_HEADERS /usr/include/boost CACHE PATH
    "The boost folder of the host's Boost headers, for cross builds")
set(SORVANEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target in cross builds")

# The C runtime's thread-safe time conversions (localtime_r, gmtime_r) under their POSIX names.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)

# A folder that holds only the host's header-only libraries: the host's whole /usr/include would
# shadow the target's own C headers.
function(sorvanel_host_headers target folder)
    set(staged ${CMAKE_BINARY_DIR}/host-headers)
    get_filename_component(name ${folder} NAME)
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK ${folder} ${staged}/${name} SYMBOLIC)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()

find_package(nlohmann_json 3.11 QUIET)
if(NOT nlohmann_json_FOUND)
    sorvanel_host_headers(nlohmann_json::nlohmann_json ${SORVANEL_HOST_JSON_HEADERS})
endif()
find_package(Boost 1.74 QUIET)
if(NOT Boost_FOUND)
    sorvanel_host_headers(Boost::headers ${SORVANEL_HOST_BOOST_HEADERS})
endif()

if(SORVANEL_TESTS)
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(${SORVANEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
endif()

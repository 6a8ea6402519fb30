# sorvanel_unit_tests(<target> SOURCES <files...> LIBS <libraries...> [TSAN] [NOT_UNDER_WINE])
# One GoogleTest executable per module, labelled "unit"; TSAN marks one whose module shares
# state between threads: the ThreadSanitizer build (SORVANEL_TSAN) builds it with the target
# tsan_tests and labels it "tsan". NOT_UNDER_WINE builds one in the Windows cross build without
# running it there. The target unit_tests builds them all.
add_custom_target(tsan_tests)
add_custom_target(unit_tests)

function(sorvanel_unit_tests target)
    cmake_parse_arguments(ARG "TSAN;NOT_UNDER_WINE" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    add_dependencies(unit_tests ${target})
    set(label unit)
    if(ARG_TSAN)
        add_dependencies(tsan_tests ${target})
        if(SORVANEL_TSAN)
            set(label tsan)
        endif()
    endif()
    if(ARG_NOT_UNDER_WINE AND CMAKE_CROSSCOMPILING AND WIN32)
        return()
    endif()
    sorvanel_register_tests(${target} ${label})
endfunction()

# Registers a GoogleTest executable's tests with CTest. A cross build cannot list them while it
# builds: there the whole executable is one test, which CTest runs through the emulator.
function(sorvanel_register_tests target label)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${target} COMMAND ${target})
        set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 300)
    else()
        # A hung test fails after TIMEOUT seconds instead of holding the whole run.
        gtest_discover_tests(${target} PROPERTIES LABELS ${label} TIMEOUT 300
                             DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# sorvanel_e2e_tests(<target> SOURCES <files...> [LIBS <libraries...>])
# Tests of the real program from outside, labelled "e2e"; SORVANEL_BINARY names the program.
function(sorvanel_e2e_tests target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE SORVANEL_BINARY="$<TARGET_FILE:sorvanel>"
                                                 SORVANEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main
                                            Threads::Threads)
    add_dependencies(${target} sorvanel)
    gtest_discover_tests(${target} PROPERTIES LABELS e2e TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endfunction()

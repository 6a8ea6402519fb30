# SORVANEL_ASAN: everything built with AddressSanitizer and UndefinedBehaviorSanitizer; undefined
# behaviour aborts, so a test that meets it fails instead of printing a line nobody reads.
# SORVANEL_FUZZ: the libFuzzer targets of tests/fuzz as well, in the same tree: the libraries
# carry libFuzzer's coverage hooks (fuzzer-no-link), which the sanitizer runtime answers in the
# unit tests, so one build serves both.
if(SORVANEL_FUZZ)
    set(SORVANEL_ASAN ON)
endif()
if(NOT SORVANEL_ASAN)
    return()
endif()
if(SORVANEL_TSAN)
    message(FATAL_ERROR "SORVANEL_TSAN and SORVANEL_ASAN need separate build folders")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The sanitizer and fuzzing builds need clang: configure a new build "
                        "folder with -DCMAKE_CXX_COMPILER=clang++")
endif()

add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
if(SORVANEL_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

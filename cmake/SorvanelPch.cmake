# Precompiled headers. Most of the time a source file spends in the compiler's front end goes to
# the standard library and the JSON library (and GoogleTest in the tests, Qt in the windows); a
# target parses them once into a precompiled header that all of its sources load. A target with
# fewer than three sources gains nothing, since building the header costs about as much as two
# sources parse. Clang's precompiled header also instantiates the common templates once and is
# read lazily; GCC reads its whole, much larger one into every source, and the MinGW tree built
# slower with it (131 s against 109 s), so only clang builds use them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(pch_pays_off ON)
else()
    set(pch_pays_off OFF)
endif()
option(SORVANEL_PCH "Precompile the heavy third-party headers of each library and test"
       ${pch_pays_off})

set(SORVANEL_PCH_STANDARD
    <algorithm> <atomic> <chrono> <cstdint> <deque> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <utility> <vector>
    <nlohmann/json.hpp>)
set(SORVANEL_PCH_TESTS <gmock/gmock.h> <gtest/gtest.h>)
set(SORVANEL_PCH_QT <QApplication> <QColor> <QLabel> <QPainter> <QPointer> <QString> <QTimer>
                    <QWidget>)

set(SORVANEL_PCH_MIN_SOURCES 3)

# Without the files' times, a header rebuilt from the same sources is the same bytes, so ccache
# still finds every source that loads it; a fresh checkout's new times invalidate nothing either.
# The header does hold the folder it was built in, so only checkouts at the same path share the
# sources that load one.
if(SORVANEL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

function(sorvanel_precompile_target target)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS SORVANEL_PCH_MIN_SOURCES)
        return()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    set(headers ${SORVANEL_PCH_STANDARD})
    if("GTest::gtest_main" IN_LIST links)
        list(APPEND headers ${SORVANEL_PCH_TESTS})
    endif()
    if("Qt6::Widgets" IN_LIST links)
        list(APPEND headers ${SORVANEL_PCH_QT})
    endif()
    # C++ headers only: the C sources generated from the Wayland protocols have none to share.
    set(cxx_headers)
    foreach(header IN LISTS headers)
        string(REPLACE ">" "$<ANGLE-R>" header "${header}")
        list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    target_precompile_headers(${target} PRIVATE ${cxx_headers})
endfunction()

# Walks every folder below `directory` and gives each C++ target its precompiled header. Called
# once the whole build is declared, so that sources added late to a target count too.
function(sorvanel_precompile_headers directory)
    if(NOT SORVANEL_PCH)
        return()
    endif()
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        sorvanel_precompile_target(${target})
    endforeach()
    get_property(folders DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        sorvanel_precompile_headers(${folder})
    endforeach()
endfunction()

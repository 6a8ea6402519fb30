# The Debian package, made by CPack from a build: the program in /usr/bin, the phone application
# in /usr/share/sorvanel/web (where the program looks from ../share beside its folder), the
# desktop entry and the icons. Build it from a release build (-DSORVANEL_RELEASE=ON), so that
# the installed program registers its start at log-in: scripts/test-package does.

set(SORVANEL_MAINTAINER "Sorvanel <contact@sorvanel.app>"
    CACHE STRING "Maintainer named in the Debian package")

install(TARGETS sorvanel RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_BINARY_DIR}/web/ DESTINATION share/sorvanel/web)
install(FILES packaging/sorvanel.desktop DESTINATION share/applications)
foreach(size 192 512)
    install(FILES web/static/icon-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME sorvanel.png)
endforeach()
install(FILES packaging/copyright DESTINATION share/doc/sorvanel)

# Debian wants its changelog and manual page compressed at the highest level and without a
# time stamp.
set(SORVANEL_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(SORVANEL_MANPAGE ${CMAKE_BINARY_DIR}/packaging/sorvanel.1.gz)
foreach(pair "changelog;${SORVANEL_CHANGELOG}" "sorvanel.1;${SORVANEL_MANPAGE}")
    list(GET pair 0 source)
    list(GET pair 1 compressed)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/${source} > ${compressed}
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${source})
endforeach()
add_custom_target(sorvanel_package_docs DEPENDS ${SORVANEL_CHANGELOG} ${SORVANEL_MANPAGE})
add_dependencies(sorvanel sorvanel_package_docs)
install(FILES ${SORVANEL_CHANGELOG} DESTINATION share/doc/sorvanel)
install(FILES ${SORVANEL_MANPAGE} DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORVANEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phone as the mouse and keyboard of this computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorvanel turns a phone into the mouse and keyboard of the computer it runs\n"
    "on. The phone opens a web application served by Sorvanel, pairs once with a\n"
    "six-digit code shown on the screen, then drives the pointer, the wheel, the\n"
    "keys and the windows over the local network, an end-to-end encrypted relay or\n"
    "a direct WebRTC link.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GStreamer's WebRTC and ICE elements are loaded at run time, where the library scan cannot
# see them.
if(TARGET sorvanel_rtc)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-bad, gstreamer1.0-nice")
endif()
include(CPack)

# Installed files and the two Debian packages (cpack -G DEB):
#   vornbd-cli  the command-line tool, its manual page and bash completion, the working file;
#               needs only the C++ runtime and libcrypto
#   vornbd      the window, desktop entry, icons, AppStream metadata and manual page; needs
#               vornbd-cli and Qt 6 Widgets
# Both carry /usr/share/doc/<package>/copyright and changelog.gz. The version is the project's.

include(GNUInstallDirs)

set(VORNBD_HOMEPAGE "https://vornbd.example.org" CACHE STRING "Project home page (packages, metadata)")
set(VORNBD_MAINTAINER "VornBD maintainers <maintainers@vornbd.example.org>"
    CACHE STRING "Package maintainer, as Name <address>")

find_program(VORNBD_HELP2MAN help2man)
find_program(VORNBD_GZIP gzip)
if(NOT VORNBD_HELP2MAN OR NOT VORNBD_GZIP)
    message(FATAL_ERROR "help2man and gzip are needed for the manual pages (Debian packages "
                        "help2man, gzip): run scripts/install-deps.sh")
endif()

set(pkgOut ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkgOut})

# gzip -9n: what Debian expects of manual pages and changelogs (no name, no time stamp).
function(vornbdGzip in out)
    add_custom_command(OUTPUT ${out} COMMAND ${VORNBD_GZIP} -9nc ${in} > ${out}
                       DEPENDS ${in} VERBATIM)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${pkgOut}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${pkgOut}/copyright @ONLY)
vornbdGzip(${pkgOut}/changelog ${pkgOut}/changelog.gz)

# vornbd-cli.1 from the program's own help texts.
add_custom_command(
    OUTPUT ${pkgOut}/vornbd-cli.1
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:vornbd-cli> -DHELP2MAN=${VORNBD_HELP2MAN}
            -DVERSION=${PROJECT_VERSION} -DINCLUDE=${PROJECT_SOURCE_DIR}/cli/vornbd-cli.h2m
            -DWORK=${pkgOut}/vornbd-cli.h2m -DOUT=${pkgOut}/vornbd-cli.1
            -P ${PROJECT_SOURCE_DIR}/cmake/cli-manpage.cmake
    DEPENDS vornbd-cli ${PROJECT_SOURCE_DIR}/cli/vornbd-cli.h2m
            ${PROJECT_SOURCE_DIR}/cmake/cli-manpage.cmake
    COMMENT "Writing the manual page vornbd-cli.1" VERBATIM)
vornbdGzip(${pkgOut}/vornbd-cli.1 ${pkgOut}/vornbd-cli.1.gz)
add_custom_target(vornbd-cli-data ALL DEPENDS ${pkgOut}/vornbd-cli.1.gz ${pkgOut}/changelog.gz)

install(FILES ${pkgOut}/vornbd-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/cli/vornbd-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vornbd-cli COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/data/VornCfg.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/vornbd
        COMPONENT cli)
install(FILES ${pkgOut}/copyright ${pkgOut}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vornbd-cli COMPONENT cli)

set(components cli)
if(TARGET vornbd)
    find_program(VORNBD_RSVG_CONVERT rsvg-convert)
    if(NOT VORNBD_RSVG_CONVERT)
        message(FATAL_ERROR "rsvg-convert is needed for the window's icons (Debian package "
                            "librsvg2-bin): run scripts/install-deps.sh")
    endif()
    set(iconPngs)
    foreach(size 16 22 24 32 48 64 128 256)
        set(png ${pkgOut}/icons/${size}x${size}/vornbd.png)
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgOut}/icons/${size}x${size}
            COMMAND ${VORNBD_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
                    ${PROJECT_SOURCE_DIR}/data/vornbd.svg
            DEPENDS ${PROJECT_SOURCE_DIR}/data/vornbd.svg VERBATIM)
        list(APPEND iconPngs ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT window)
    endforeach()
    vornbdGzip(${PROJECT_SOURCE_DIR}/data/vornbd.1 ${pkgOut}/vornbd.1.gz)
    add_custom_target(vornbd-data ALL DEPENDS ${iconPngs} ${pkgOut}/vornbd.1.gz)

    configure_file(${PROJECT_SOURCE_DIR}/data/vornbd.metainfo.xml.in
                   ${pkgOut}/org.vornbd.vornbd.metainfo.xml @ONLY)
    install(FILES ${PROJECT_SOURCE_DIR}/data/vornbd.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
    install(FILES ${PROJECT_SOURCE_DIR}/data/vornbd.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
    install(FILES ${pkgOut}/org.vornbd.vornbd.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
    install(FILES ${pkgOut}/vornbd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
    install(FILES ${pkgOut}/copyright ${pkgOut}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vornbd COMPONENT window)
    list(APPEND components window)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornbd)
set(CPACK_PACKAGE_VENDOR "The VornBD authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORNBD_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VORNBD_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME vornbd-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "command-line tool for Vorn wireless IP phone configurations
vornbd-cli reads, checks, edits and exports the configuration files of Vorn
wireless IP phones from scripts: plain XML, password-protected documents and
the encrypted files the phones load. It writes one default configuration or
one file per phone from a CSV list, with the same bytes as the VornBD window.
.
This package needs no graphical libraries: it suits a provisioning server.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME vornbd)
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "bulk deployment tool for Vorn wireless IP phones
VornBD edits one phone configuration (WLAN profiles, keys, power tables,
network, syslog, USB and agent settings) in a form generated from a built-in
schema, keeps it as a password-protected encrypted document, and exports it
in the encrypted form the phones load: one default file, or one file per
phone from a CSV list.
.
This package holds the window (Qt 6); the command-line tool is vornbd-cli.")

include(CPack)

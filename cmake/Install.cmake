# Included from the top CMakeLists.txt, so relative paths and CMAKE_CURRENT_SOURCE_DIR and
# CMAKE_CURRENT_BINARY_DIR name the top folders, as tools/debian/build-deb.sh and the tests expect.
#
# cmake --install: the programs, the udev rule that opens the bootloader's hidraw node to the
# logged-in user, a desktop entry and its icon, the AppStream metainfo, the manual pages and the
# bash completion.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(GNUInstallDirs)

    # Folders 0755 whatever the umask, as a package needs them.
    set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

    install(PROGRAMS $<TARGET_FILE:QHZELUpdater>
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME qh-zel-updater)
    # Renamed programs are not stripped by install/strip or cpack; targets are.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qh-zel-updater\")
    endif()")
    install(TARGETS zel-flash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES dist/linux/70-qh-zel-bootloader.rules DESTINATION lib/udev/rules.d)
    install(FILES resources/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME qh-zel-updater.png)

    # A software centre finds the updater by its metainfo, whose id names the desktop entry, and
    # offers it when a bootloader with the ids in its modalias is plugged in.
    set(QHZEL_APPSTREAM_ID example.quorvenhall.ZelUpdater)
    # The release's date is the commit's: string(TIMESTAMP) takes SOURCE_DATE_EPOCH, which the
    # build scripts set from the last commit (a plain build without it dates itself now).
    string(TIMESTAMP QHZEL_RELEASE_DATE "%Y-%m-%d" UTC)
    string(TIMESTAMP QHZEL_RELEASE_TIME_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(dist/linux/${QHZEL_APPSTREAM_ID}.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${QHZEL_APPSTREAM_ID}.metainfo.xml @ONLY)
    install(FILES dist/linux/${QHZEL_APPSTREAM_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QHZEL_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # Manual pages, compressed as Debian installs them.
    set(QHZEL_MAN_PAGES)
    foreach(page IN ITEMS qh-zel-updater.1 zel-flash.1)
        add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
            COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/dist/linux/man/${page} > ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
            DEPENDS dist/linux/man/${page}
            VERBATIM)
        list(APPEND QHZEL_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    endforeach()
    add_custom_target(qhzel_man_pages ALL DEPENDS ${QHZEL_MAN_PAGES})
    install(FILES ${QHZEL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # Loaded by bash-completion the first time zel-flash is completed.
    install(FILES dist/linux/bash-completion/zel-flash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

    # The Debian package (tools/debian/build-deb.sh): what cmake --install puts in place, plus the
    # copyright and the compressed changelog Debian asks for in the package's doc folder.
    set(QHZEL_DEB_NAME qh-zel-updater)
    set(QHZEL_DEB_DOC ${CMAKE_INSTALL_DATADIR}/doc/${QHZEL_DEB_NAME})
    configure_file(dist/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog > ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
        VERBATIM)
    add_custom_target(qhzel_deb_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
    install(FILES dist/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz DESTINATION ${QHZEL_DEB_DOC})

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME ${QHZEL_DEB_NAME})
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_VENDOR Quorvenhall)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Quorvenhall ZEL")
    set(CPACK_PACKAGE_DESCRIPTION "QH ZEL Updater writes new firmware to a Quorvenhall ZEL over USB.\n"
        "It holds the updater window (qh-zel-updater) and zel-flash, the same update\n"
        "from a terminal for one, a chosen or every connected ZEL, with a trace.\n"
        "A udev rule gives the logged-in user access to the ZEL's bootloader.")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvenhall <support@quorvenhall.example>")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvenhall.example/zel-updater")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # dpkg-shlibdeps finds hidapi, FreeType and the rest; JUCE opens the X libraries at run time,
    # where it cannot see them.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    include(CPack)
endif()

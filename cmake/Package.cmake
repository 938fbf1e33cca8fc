# The Debian package that scripts/package builds: CPack's DEB generator over the install rules, with
# the files a Debian package carries besides (metainfo, copyright, changelog). lintian has nothing
# to say about it, so it carries no lintian overrides either.
include(GNUInstallDirs)

# The project's web address: the package's Homepage, and where the metainfo's screenshots (the
# pictures of scripts/screenshot, which scripts/package puts beside the package) are published.
set(TAVORLIN_HOMEPAGE "https://tavorlin.example/" CACHE STRING "The project's web address")
set(tavorlin_metainfo_id example.tavorlin.tavorlin)
set(tavorlin_package_files ${CMAKE_SOURCE_DIR}/resources/debian)

# The newest release of the metainfo and the changelog is the one being built: the version stands
# once, in project() above, and a release whose notes were not written stops the configure.
file(READ ${tavorlin_package_files}/changelog tavorlin_changelog LIMIT 200)
if(NOT tavorlin_changelog MATCHES "^tavorlin \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "resources/debian/changelog does not start with the entry of tavorlin ${PROJECT_VERSION}")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/metainfo/tavorlin.metainfo.xml.in tavorlin_releases REGEX "<release ")
list(GET tavorlin_releases 0 tavorlin_newest_release)
if(NOT tavorlin_newest_release MATCHES "version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "the newest release of resources/metainfo/tavorlin.metainfo.xml.in is not ${PROJECT_VERSION}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/resources/metainfo/tavorlin.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/package/${tavorlin_metainfo_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/${tavorlin_metainfo_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavorlin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavorlin developers <developers@tavorlin.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack stages the install under DESTDIR, where the install rules leave the capability to the
# postinst: a staged file's capability would not reach the package anyway.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVORLIN_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "move the project of an operator terminal between a PC and the terminal
Tavorlin sends the project of a networked operator terminal (an HMI panel
with an FTP and a Telnet server) to the terminal and fetches it back: a
window (tavorlin) and a command line (tavorlin-cli) that verify every
transfer, back up the terminal's files before each download, restore a
backup, and roll a project out to many terminals.")
# The libraries come from the binaries; setcap is what the postinst runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tavorlin_package_files}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped binaries, compressed manual pages and changelog, as Debian has them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageFinish.cmake)

install(FILES ${tavorlin_package_files}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavorlin)
install(FILES ${tavorlin_package_files}/changelog DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavorlin)
include(CPack)

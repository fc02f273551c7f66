# The Debian package of a site, made by CPack from a build configured for installing:
#
#   cmake -S . -B build/package -DTV_BUILD_TESTS=OFF -DTV_BUILD_BENCH=OFF \
#         -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build/package -j2
#   cd build/package && cpack -G DEB
#
# gives orda-servers_VERSION-1_ARCH.deb: the programs in /usr/bin, the servers' modules, the
# systemd units, the sysusers.d and tmpfiles.d files of the user orda, the deploy and site
# examples in /usr/share/tv, the manual pages (gzipped), the copyright file and
# changelog.Debian.gz. Its Depends are computed by dpkg-shlibdeps (dpkg-dev). The maintainer
# scripts (deploy/debian) make the user orda and its directories, enable and start nothing,
# and remove the user's state on purge only. Nothing is installed under /etc: the site copies
# what it needs from /usr/share/tv/examples.
#
# The library (component "library": headers, static and shared library, CMake and pkg-config
# files) is not packaged: its shared object has no SONAME yet, which a Debian library package
# needs, and the CMake package names both forms, so it cannot ship without it.
if(TV_BUILD_TESTS)
  return() # a build with tests does not install (cmake/Install.cmake)
endif()

set(TV_PACKAGE_NAME orda-servers)
set(TV_PACKAGE_MAINTAINER "ORDA developers <orda-dev@example.org>")

# The copyright file: the project's terms, then those of what is built into the programs (the
# page's map library of orda-http, when the build found it).
string(TIMESTAMP TV_COPYRIGHT_YEARS "%Y" UTC)
configure_file(${PROJECT_SOURCE_DIR}/deploy/debian/copyright.in
               ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
set(TV_LEAFLET_DIR ${PROJECT_SOURCE_DIR}/web/node_modules/leaflet)
if(EXISTS ${TV_LEAFLET_DIR}/dist/leaflet.js AND EXISTS ${TV_LEAFLET_DIR}/LICENSE)
  file(READ ${TV_LEAFLET_DIR}/LICENSE license)
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REGEX MATCHALL "Copyright[^\n]*" holders "${license}")
  string(REPLACE ";" "\n " holders "${holders}")
  # DEP-5: every line of the text indented by one blank, an empty line written as " .".
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license "${license}")
  file(APPEND ${PROJECT_BINARY_DIR}/package/copyright
       "\nFiles: web/node_modules/leaflet/dist/*\n"
       "Comment: Leaflet, the map library of orda-http's page, built into orda-http.\n"
       "Copyright: ${holders}\n"
       "License: BSD-2-Clause\n ${license}\n")
endif()
install(FILES ${PROJECT_BINARY_DIR}/package/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TV_PACKAGE_NAME} COMPONENT programs)
# What lintian reports and is meant so, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${TV_PACKAGE_NAME}
        COMPONENT programs)

# One package of every install component but the library.
get_cmake_property(TV_COMPONENTS COMPONENTS)
list(REMOVE_ITEM TV_COMPONENTS library)
set(CPACK_COMPONENTS_ALL ${TV_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ORDA developers")
set(CPACK_PACKAGE_CONTACT ${TV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image-directory servers for MODIS and TMI swath data")
set(CPACK_DEBIAN_PACKAGE_NAME ${TV_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description (its first line comes from the summary above), lines within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "korvanix lists MODIS Level-1B granules kept as HDF4 files, pelixond TMI
swath files kept as netCDF, each started for one request of the ORDA protocol
with the client connection on its standard input and output. orda-launch
starts them under systemd socket activation (orda.socket, orda@.service) or
xinetd; orda-http serves the same listings as an HTTP catalogue
(orda-http.service); orda-list is the client; orda-check, orda-index and
orda-log check a site, keep its scan index and read its accounting log; and
make-sample-store writes a small sample store.
.
The services run as the system user orda, made when the package is
installed; none is enabled or started. Example site files are in
/usr/share/tv/examples.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst makes the user with systemd-sysusers where it is, else with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# Programs and modules without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Before the package is made from the staged files: manual pages gzipped (gzip -9n) and
# changelog.Debian.gz written, as Debian's policy wants (cmake/PackageStage.cmake).
string(TIMESTAMP TV_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStage.cmake)
set(CPACK_TV_PACKAGE_NAME ${TV_PACKAGE_NAME})
set(CPACK_TV_PACKAGE_MAINTAINER ${TV_PACKAGE_MAINTAINER})
set(CPACK_TV_PACKAGE_DATE ${TV_PACKAGE_DATE})
set(CPACK_TV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${TV_PACKAGE_NAME})

include(CPack)

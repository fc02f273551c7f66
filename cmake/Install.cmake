# The install rules of the whole project: servers, tools, their manual pages and the sample
# files' writers (component "programs"), the example site files (component "examples"), and
# the library, static and shared, with its headers, CMake package and pkg-config files
# (component "library"). cmake/Package.cmake makes the Debian package of them.
#
# A build with tests compiles the reset hooks of process-wide state (TV_TEST_HOOKS) and the
# servers' descriptor check into the library: such a build refuses to install. Configure with
# -DTV_BUILD_TESTS=OFF to install (tests/install does, into a temporary prefix).
if(TV_BUILD_TESTS)
  install(CODE [[
    message(FATAL_ERROR "this build has the test hooks compiled in (TV_BUILD_TESTS=ON): "
                        "configure a build with -DTV_BUILD_TESTS=OFF to install")
  ]] ALL_COMPONENTS)
  return()
endif()

set(TV_INSTALL_PROGRAMS "")
foreach(program orda-dispatch orda-launch orda-list orda-log orda-check orda-http orda-index
                make-sample-store korvanix pelixond)
  if(TARGET ${program})
    list(APPEND TV_INSTALL_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${TV_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT programs)
# The servers' examination modules, where the servers look for them (lib/tv beside bin).
foreach(module korvanix-hdf pelixond-netcdf)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tv COMPONENT programs)
  endif()
endforeach()
foreach(writer sample-modis-writer sample-tmi-writer)
  if(TARGET ${writer})
    install(TARGETS ${writer} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tv
            COMPONENT programs)
  endif()
endforeach()

# The manual pages the build wrote (tools/CMakeLists.txt: one per program of this build).
install(DIRECTORY ${PROJECT_BINARY_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}
        COMPONENT programs FILES_MATCHING PATTERN "*.1" PATTERN "*.8")

# The service-manager units go where systemd looks for a package's units under the prefix
# (lib/systemd/system), and the xinetd service file to share/tv/deploy, each with the bin and
# share directories of this install written into it: configured when installing, so that the
# prefix given to `cmake --install --prefix` is the one they name. The HAProxy and route-table
# examples are copied as they are.
foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TV_DEPLOY_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TV_DEPLOY_${dir} "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(TV_DEPLOY_BINDIR \"${TV_DEPLOY_BINDIR}\")
  set(TV_DEPLOY_DATADIR \"${TV_DEPLOY_DATADIR}\")
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(pair systemd/orda.socket.in:lib/systemd/system/orda.socket
               systemd/orda@.service.in:lib/systemd/system/orda@.service
               systemd/orda-http.service.in:lib/systemd/system/orda-http.service
               xinetd/orda.in:${CMAKE_INSTALL_DATADIR}/tv/deploy/xinetd-orda)
    string(REPLACE \":\" \";\" pair \"\${pair}\")
    list(GET pair 0 from)
    list(GET pair 1 to)
    message(STATUS \"Installing: \${root}/\${to}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/deploy/\${from}\" \"\${root}/\${to}\" @ONLY)
  endforeach()
" COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/haproxy/haproxy.cfg
              ${PROJECT_SOURCE_DIR}/deploy/routes.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tv/deploy COMPONENT programs)
# The system user orda the units run as, and its directories, for systemd-sysusers and
# systemd-tmpfiles (lib/sysusers.d and lib/tmpfiles.d under the prefix: /usr/lib for a
# package; an install elsewhere names the file: systemd-sysusers PREFIX/lib/sysusers.d/orda.conf).
install(FILES ${PROJECT_SOURCE_DIR}/deploy/sysusers.d/orda.conf DESTINATION lib/sysusers.d
        COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/tmpfiles.d/orda.conf DESTINATION lib/tmpfiles.d
        COMPONENT programs)

# The example site files (share/tv/examples): RESOLV.SRV, LWPATH.NAM, access lists and the
# units' drop-ins, copied by a site to /etc/orda and /etc/systemd/system.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/tv/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tv/examples
        COMPONENT examples)

install(TARGETS tv tv_shared EXPORT tvTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT library FILES_MATCHING PATTERN "*.h")
install(EXPORT tvTargets NAMESPACE tv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tv
        COMPONENT library)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tvConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tvConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tv)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvConfig.cmake ${PROJECT_BINARY_DIR}/tvConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tv COMPONENT library)

# The pkg-config file finds its prefix from where it lies, so it holds whatever prefix the
# install step is given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TV_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" TV_PC_UP "${TV_PC_UP}")
  set(TV_PC_PREFIX "\${pcfiledir}/${TV_PC_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tv.pc.in ${PROJECT_BINARY_DIR}/tv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)

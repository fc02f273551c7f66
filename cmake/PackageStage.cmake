# Run by cpack (CPACK_PRE_BUILD_SCRIPTS of cmake/Package.cmake) once the package's files are
# staged under CPACK_TEMPORARY_DIRECTORY and before the package is made from them: the manual
# pages are compressed with gzip -9n (no name or time stored, so the same page gives the same
# bytes) and changelog.Debian.gz is written beside the copyright file, as Debian's policy wants.
function(gzip_n path)
  execute_process(COMMAND gzip -9nf ${path} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${path} failed (${rc})")
  endif()
endfunction()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(copyright "")
foreach(path ${staged})
  if(path MATCHES "/share/man/man[^/]+/[^/]+$" AND NOT path MATCHES "\\.gz$" AND
     NOT IS_SYMLINK ${path})
    gzip_n(${path})
  elseif(path MATCHES "/share/doc/${CPACK_TV_PACKAGE_NAME}/copyright$")
    list(APPEND copyright ${path})
  endif()
endforeach()
list(LENGTH copyright n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "the staged copyright file of ${CPACK_TV_PACKAGE_NAME} is not found once: "
                      "${copyright}")
endif()
get_filename_component(docdir ${copyright} DIRECTORY)
file(WRITE ${docdir}/changelog.Debian
     "${CPACK_TV_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) "
     "unstable; urgency=medium\n\n"
     "  * Package of the ORDA servers ${CPACK_PACKAGE_VERSION}, made by cpack -G DEB from\n"
     "    the project's source tree.\n\n"
     " -- ${CPACK_TV_PACKAGE_MAINTAINER}  ${CPACK_TV_PACKAGE_DATE}\n")
gzip_n(${docdir}/changelog.Debian)

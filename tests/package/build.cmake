# Makes the Debian package for tests/package: configures WORK/build for installing (Release,
# prefix /usr, no tests), builds it, and runs cpack -G DEB into WORK/out (made afresh). The
# build tree is kept between runs; with the shared compiler cache a fresh one takes a few
# minutes on two cores. Every step's failure ends the script with its output.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/run_step.cmake)

string(TIMESTAMP begin "%s")
set(launch "")
if(LAUNCHER)
  set(launch -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DTV_BUILD_TESTS=OFF -DTV_BUILD_BENCH=OFF
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr ${launch})
run(${CMAKE_COMMAND} --build ${WORK}/build -j2)
string(TIMESTAMP built "%s")

file(REMOVE_RECURSE ${WORK}/out)
get_filename_component(bindir ${CMAKE_COMMAND} DIRECTORY)
find_program(CPACK cpack HINTS ${bindir} REQUIRED)
run(${CPACK} -G DEB -B ${WORK}/out --config ${WORK}/build/CPackConfig.cmake)
file(GLOB debs ${WORK}/out/*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "cpack made ${n} packages in ${WORK}/out, not one: ${debs}")
endif()
string(TIMESTAMP done "%s")
math(EXPR build_seconds "${built} - ${begin}")
math(EXPR pack_seconds "${done} - ${built}")
message(STATUS "package ${debs}: build ${build_seconds} s, cpack ${pack_seconds} s")

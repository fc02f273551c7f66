# Builds and installs the library into WORK/prefix, then builds and runs the C consumer (see
# CMakeLists.txt here). Every step's failure ends the script with its output.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/run_step.cmake)

# The library's build is kept between runs (it is only brought up to date); what is installed
# and built from it is made afresh.
file(REMOVE_RECURSE ${WORK}/prefix ${WORK}/consumer)
set(prefix ${WORK}/prefix)
set(launch "")
if(LAUNCHER)
  set(launch -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/lib -DTV_BUILD_TESTS=OFF
    -DTV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=${prefix} ${launch})
run(${CMAKE_COMMAND} --build ${WORK}/lib --target tv tv_shared -j2)
run(${CMAKE_COMMAND} --install ${WORK}/lib --component library)

# A CMake project in C: find_package(tv) and the static tv::tv.
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${WORK}/consumer/consumer)
message(STATUS "find_package(tv), static: ${run_out}")

# pkg-config, without and with --static (the latter linked as a static program).
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is missing")
endif()
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
foreach(kind shared static)
  if(kind STREQUAL "static")
    run(${PKG_CONFIG} --static --cflags --libs tv)
    set(extra -static)
  else()
    run(${PKG_CONFIG} --cflags --libs tv)
    set(extra "")
  endif()
  string(STRIP "${run_out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} ${extra} -o ${WORK}/consumer_${kind} ${CMAKE_CURRENT_LIST_DIR}/consumer/main.c
      ${flags})
  file(GLOB libdir LIST_DIRECTORIES true ${prefix}/lib*)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  run(${WORK}/consumer_${kind})
  message(STATUS "pkg-config ${kind}: ${run_out}")
endforeach()

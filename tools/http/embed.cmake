# Writes OUT, a C++ unit defining the text http_assets::NAME with the contents of IN (CR LF
# line ends made LF). With OUTLINE set, IN is first made by the Generic Mapping Tools program
# OUTLINE: the GSHHG crude shorelines of land areas above 20000 km2 (an empty text when the
# program fails).
#   cmake -DIN=... -DOUT=... -DNAME=... [-DOUTLINE=/usr/bin/gmt -DSCRATCH=dir] -P embed.cmake
if(OUTLINE)
  file(MAKE_DIRECTORY ${SCRATCH})
  # The mapping tools keep their user files under HOME: a scratch directory of the build.
  set(ENV{HOME} ${SCRATCH})
  set(ENV{GMT_USERDIR} ${SCRATCH})
  execute_process(COMMAND ${OUTLINE} coast -Rd -Dc -A20000/1/1 -W -M
                  WORKING_DIRECTORY ${SCRATCH} OUTPUT_FILE ${IN} RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    file(WRITE ${IN} "")
  endif()
endif()
file(READ ${IN} content)
# Line ends are LF in the program whatever they are in IN (the compiler reads a CR LF in the
# raw string as LF anyway): one form, stated here.
string(REPLACE "\r\n" "\n" content "${content}")
string(FIND "${content}" ")orda_asset\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the end mark of the embedded text")
endif()
file(WRITE ${OUT}.tmp "// Made from ${IN} by embed.cmake; do not edit.\n"
                      "#include \"http_assets.h\"\n"
                      "namespace http_assets {\n"
                      "extern const char ${NAME}[] = R\"orda_asset(${content})orda_asset\";\n"
                      "}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)

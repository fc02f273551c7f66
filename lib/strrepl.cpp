// strrepl.cpp - "#" reference substitution (being built: the text is copied unchanged).
#include "tv/strrepl.h"

#include "fixedfield.h"

extern "C" int lbrepl_(const char *marker, const char *text, char *dst, long lmarker, long ltext,
                       long ldst) {
  if (lmarker != 1 || marker == nullptr || marker[0] != '#')
    return -3;
  T0fsput(dst, ldst, T0fsview(text, ltext));
  return 0;
}

// lock.cpp - advisory whole-file locks on named files (being built: no lock is taken).
#include "tv/shared.h"

extern "C" int T0lock(const char *name) { return name ? 0 : -1; }
extern "C" int T0unlock(const char *name) { return name ? 0 : -1; }

// tmiexam.h - the entry points of pelixond's netCDF code (tmiscan.cpp) as the examination
// child reaches them: linked into the program, or from the module pelixond-netcdf.so that the
// server loads only when a file has to be examined (examiner.h).
#ifndef PELIXOND_TMIEXAM_H
#define PELIXOND_TMIEXAM_H

#include "tmidir.h"
#include "tmitable.h"

struct TmiExaminer {
  int (*examine)(const char *path, TmiEntry *entry);                     // TmiExamineFile
  int (*read)(const char *path, const TmiEntry &entry, TmiImage *image); // TmiReadFile
  int (*examineKeep)(const char *path, TmiEntry *entry);                 // TmiExamineKeep
  int (*readKept)(TmiEntry *entry, TmiImage *image);                     // TmiReadKept
};

// The table (a const TmiExaminer *), under the name the module is asked for.
extern "C" const void *pelixond_tmi_examiner();

#endif

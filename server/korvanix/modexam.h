// modexam.h - the entry point of korvanix's HDF code (modscan.cpp) as the scanning child
// reaches it: linked into the program, or from the module korvanix-hdf.so that the server
// loads only when a granule has to be scanned (examiner.h).
#ifndef KORVANIX_MODEXAM_H
#define KORVANIX_MODEXAM_H

#include <cstdint>

#include "moddir.h"

struct GranuleExaminer {
  // Opens path (ModsFile::Open's result in *open), scans it when it opened (ModsFile::Scan's
  // result in *scan, the values in *values) and closes it, tracing as ModsFile does.
  void (*examine)(const char *self, const char *path, int32_t *open, int32_t *scan,
                  GranuleScan *values);
};

// The table (a const GranuleExaminer *), under the name the module is asked for.
extern "C" const void *korvanix_granule_examiner();

#endif

// modexam.cpp - the table of korvanix's HDF entry point (modexam.h).
#include "modexam.h"

#include "modscan.h"

namespace {

void ExamineGranule(const char *self, const char *path, int32_t *open, int32_t *scan,
                    GranuleScan *values) {
  ModsFile file;
  *open = file.Open(self, path);
  if (*open == 0)
    *scan = file.Scan(self, path, values);
  file.Close();
}

} // namespace

extern "C" const void *korvanix_granule_examiner() {
  static const GranuleExaminer table{ExamineGranule};
  return &table;
}

// modscan.h - what korvanix reads from a granule's HDF file (the values of moddir.h).
//
// The HDF4 library itself stays inside modscan.cpp: this header names no HDF4 type, so the
// driver and the tests need not see the library's headers.
#ifndef KORVANIX_MODSCAN_H
#define KORVANIX_MODSCAN_H

#include <cstdint>

#include "moddir.h"

// One granule file opened read-only through the HDF4 scientific-data interface; closed when
// the object goes.
class ModsFile {
public:
  ModsFile() = default;
  ModsFile(const ModsFile &) = delete;
  ModsFile &operator=(const ModsFile &) = delete;
  ~ModsFile();

  // Opens path and counts its data sets. Returns 0; -1 when the file cannot be opened as HDF
  // ("START: FAILED" traced); -2 when its data sets cannot be counted ("FILEINFO FAILED"
  // traced; the file is closed again).
  [[nodiscard]] int Open(const char *self, const char *path);

  // Walks every data set once and fills scan (reset first). Every data-set id is released
  // before it returns. Returns 0, or kBadParameter when the file is not open.
  [[nodiscard]] int Scan(const char *self, const char *path, GranuleScan *scan);

  // Closes the file (also done by the destructor).
  void Close();

private:
  int32_t sd_ = -1;
  int32_t datasets_ = 0;
};

#endif

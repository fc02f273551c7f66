// modscan.h - what korvanix reads from a granule's HDF file, and the directory it fills.
//
// The HDF4 library itself stays inside modscan.cpp: this header names no HDF4 type, so the
// driver and the tests need not see the library's headers.
#ifndef KORVANIX_MODSCAN_H
#define KORVANIX_MODSCAN_H

#include <cstdint>

struct GranuleInfo;

// Band entries kept per granule; further band_names tokens are ignored (with a trace line).
constexpr int kModsMaxBands = 38;

// The values one scan of a granule's data sets yields. Everything is reset per granule:
// a value the file does not provide stays 0.
struct GranuleScan {
  int bands[kModsMaxBands]; // band numbers in the order found
  int nbands;               // entries used in bands
  int lines;                // dimension 1 of the first rank-3 "EV_" data set
  int elems;                // dimension 2 of that data set
  int bytesPerValue;        // 2 for uint16, 4 for float32, else 0
  float centreLat;          // centre sample of "Latitude"
  float centreLon;          // centre sample of "Longitude", sign inverted (positive west)
  int latLines;             // dimensions of the float "Latitude" data set
  int latElems;
  int latValueSize; // 4 when a float "Latitude" was read, else 0
};

// Clears every value of the scan.
void GranuleScanReset(GranuleScan *scan);

// Appends the band numbers listed in one "band_names" text (comma-separated tokens; 13lo,
// 13hi, 14lo and 14hi stand for 13, 37, 14 and 38) to the scan's list. A token that does not
// convert is counted as 0, traced as "BAND TOKEN FAILED" and ends this text's tokens. Entries
// beyond kModsMaxBands are dropped and traced. Returns 0, -1 after a failed token, -2 when
// entries were dropped.
int AddBandTokens(const char *self, const char *path, const char *text, GranuleScan *scan);

// Fills the 64 words of an image directory (host order, cleared first) for the granule at
// walk position p. Word 63 is left 0 for the card builder.
void FillModsDirectory(int32_t *words, int position, const GranuleInfo &info,
                       const GranuleScan &scan);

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

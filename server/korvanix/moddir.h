// moddir.h - what korvanix keeps of one granule's scan, the band list read from its
// "band_names" texts, and the directory filled from it. Names no HDF4 type: the HDF side
// (modscan.h) fills a GranuleScan, this unit and the card unit use it.
#ifndef KORVANIX_MODDIR_H
#define KORVANIX_MODDIR_H

#include <cstdint>

#include "../common/footprint.h"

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
  // The swath's outline from the whole "Latitude" and "Longitude" grids (east-positive, as the
  // file holds them); count 0 when the grids are missing, differ in shape, are too large or
  // give no usable outline. Last, so the values before it keep their places in the record.
  Outline outline;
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

#endif

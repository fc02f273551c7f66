// moddir.cpp - korvanix's band list and image directory (moddir.h): the band numbers of a
// "band_names" text and the directory words of a granule, placed by the directory both servers
// fill (directory.h). Exports GranuleScanReset, AddBandTokens and FillModsDirectory; no HDF4.
#include "moddir.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "directory.h"
#include "granule.h"
#include "tv/argconv.h"
#include "tv/driver.h"

namespace {

// Band-name tokens that stand for a band number of their own (first four characters).
struct SpecialBand {
  const char *token;
  int band;
};
constexpr SpecialBand kSpecialBands[] = {{"13lo", 13}, {"13hi", 37}, {"14lo", 14}, {"14hi", 38}};

// 2^(exponent) as an unsigned 32-bit value: 0 below 2^0, saturating at 4294967295.
uint32_t PowerOfTwo(int64_t exponent) {
  if (exponent < 0)
    return 0;
  if (exponent > 31)
    return std::numeric_limits<uint32_t>::max();
  return uint32_t{1} << exponent;
}

} // namespace

void GranuleScanReset(GranuleScan *scan) { *scan = GranuleScan{}; }

int AddBandTokens(const char *self, const char *path, const char *text, GranuleScan *scan) {
  int rc = 0;
  const char *p = text;
  while (*p != '\0') {
    if (*p == ',') { // an empty field between commas holds no token
      ++p;
      continue;
    }
    const char *end = std::strchr(p, ',');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (scan->nbands >= kModsMaxBands) {
      T0drvtrace("%s   BAND LIST FULL, further bands ignored for %s", self, path);
      return -2;
    }
    int band = 0;
    bool special = false;
    for (const auto &s : kSpecialBands)
      if (len >= 4 && std::strncmp(p, s.token, 4) == 0) {
        band = s.band;
        special = true;
        break;
      }
    bool failed = false;
    if (!special) {
      std::string token(p, len);
      int value = 0;
      if (Tvstrtoint(token.c_str(), &value) < 0) {
        failed = true;
        value = 0;
      }
      band = value;
    }
    scan->bands[scan->nbands++] = band;
    if (failed) {
      T0drvtrace("%s   BAND TOKEN FAILED for %s", self, path);
      rc = -1;
      break;
    }
    p += len;
  }
  return rc;
}

void FillModsDirectory(int32_t *words, int position, const GranuleInfo &info,
                       const GranuleScan &scan) {
  ImageFacts facts;
  facts.position = position;
  facts.satellite = info.satellite;
  facts.iyd = info.iyd;
  facts.hms = info.hms;
  facts.lines = scan.lines;
  facts.elements = scan.elems;
  facts.bytesPerValue = scan.bytesPerValue;
  facts.lineResolution = info.resFactor;
  facts.elementResolution = info.resFactor;
  facts.bands = scan.nbands;
  uint32_t low = 0;
  uint32_t high = 0;
  for (int i = 0; i < scan.nbands; ++i) {
    int b = scan.bands[i];
    if (b <= 32)
      low += PowerOfTwo(int64_t{b} - 1); // a band listed twice adds its bit twice
    else
      high += PowerOfTwo(int64_t{b} - 33);
  }
  facts.bandMapLow = static_cast<int32_t>(low);
  facts.bandMapHigh = static_cast<int32_t>(high);
  // Two 32-bit dimensions times the value size can pass 2^63: a grid no granule has
  // saturates, it never wraps.
  int64_t offset = 0;
  if (__builtin_mul_overflow(int64_t{scan.latLines} * scan.latElems, scan.latValueSize, &offset) ||
      __builtin_add_overflow(offset, 1280, &offset) || offset > std::numeric_limits<int32_t>::max())
    offset = std::numeric_limits<int32_t>::max();
  facts.word33 = static_cast<int32_t>(offset);
  facts.sourceType = "MODS";
  facts.smallConstant = 3;
  FillImageDirectory(words, facts);
}

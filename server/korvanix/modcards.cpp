// modcards.cpp - the comment cards of a MODIS image: centre and resolution, and with the
// auxiliary option the calibration units each band offers. Exports GetModsCards.
#include "modcards.h"

#include <cstdarg>
#include <cstdio>

#include "modscan.h"
#include "tv/reply.h"

namespace {

struct Unit {
  const char *code; // four characters
  const char *name;
};

constexpr Unit kReflectiveUnits[] = {{"RAW ", "SCALED INTEGERS"},
                                     {"REF ", "REFLECTANCE"},
                                     {"RERA", "REFLECTIVE RADIANCE"},
                                     {"BRIT", "BRIGHTNESS"}};
constexpr Unit kEmissiveUnits[] = {{"RAW ", "RAW"},
                                   {"RAD ", "RADIANCE"},
                                   {"RADN", "RADIANCE"},
                                   {"TEMP", "TEMPERATURE"},
                                   {"BRIT", "BRIGHTNESS"}};

// Bands 1-19 and 26 are reflective, and so are 37 and 38 (the high-gain halves of 13 and 14).
bool Reflective(int band) { return band <= 19 || band == 26 || band == 37 || band == 38; }

// Stores cards in the area, counting them; cards past the area's end are dropped.
struct CardWriter {
  char *area;
  int count = 0;
  void Add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

void CardWriter::Add(const char *fmt, ...) {
  if (count >= kModsMaxCards)
    return;
  char text[kModsCardLen + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap); // a longer text keeps its first 80 characters
  va_end(ap);
  if (AddCard(text, area, kModsCardLen, count) == 0)
    ++count;
}

} // namespace

int GetModsCards(int32_t *words, const int *bands, float centreLat, float centreLon, float latResKm,
                 float lonResKm, char *cards, int aux) {
  CardWriter w{cards};
  w.Add("Center latitude = %f", static_cast<double>(centreLat));
  w.Add("Computed Latitude resolution (km) = %f", static_cast<double>(latResKm));
  w.Add("Center longitude = %f", static_cast<double>(centreLon));
  w.Add("Computed Longitude resolution (km) = %f", static_cast<double>(lonResKm));
  w.Add("Latitude resolution (km) = %f", static_cast<double>(latResKm));
  w.Add("Longitude resolution (km) = %f", static_cast<double>(lonResKm));
  if (aux != 0) {
    int n = words[13]; // band count
    if (n > kModsMaxBands)
      n = kModsMaxBands;
    for (int i = 0; i < n; ++i) {
      const int b = bands[i];
      if (Reflective(b)) {
        for (const auto &u : kReflectiveUnits)
          w.Add("Valid calibration unit for band %d = %s \"%s\"", b, u.code, u.name);
      } else {
        for (const auto &u : kEmissiveUnits)
          w.Add("Valid calibration unit for band %d = %s \"%s\"", b, u.code, u.name);
      }
    }
  }
  words[kDirCardCount] += w.count;
  return 0;
}

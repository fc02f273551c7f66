// modcards.cpp - the comment cards of a MODIS image: centre and resolution, and with the
// auxiliary option the calibration units each band offers. Exports GetModsCards.
#include "modcards.h"

#include "modscan.h"
#include "tv/driver.h"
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

} // namespace

int GetModsCards(int32_t *words, const int *bands, float centreLat, float centreLon, float latResKm,
                 float lonResKm, char *cards, int aux) {
  int count = 0;
  T0drvcard(cards, kModsMaxCards, &count, "Center latitude = %f", static_cast<double>(centreLat));
  T0drvcard(cards, kModsMaxCards, &count, "Computed Latitude resolution (km) = %f",
            static_cast<double>(latResKm));
  T0drvcard(cards, kModsMaxCards, &count, "Center longitude = %f", static_cast<double>(centreLon));
  T0drvcard(cards, kModsMaxCards, &count, "Computed Longitude resolution (km) = %f",
            static_cast<double>(lonResKm));
  T0drvcard(cards, kModsMaxCards, &count, "Latitude resolution (km) = %f",
            static_cast<double>(latResKm));
  T0drvcard(cards, kModsMaxCards, &count, "Longitude resolution (km) = %f",
            static_cast<double>(lonResKm));
  if (aux != 0) {
    int n = words[13]; // band count
    if (n > kModsMaxBands)
      n = kModsMaxBands;
    for (int i = 0; i < n; ++i) {
      const int b = bands[i];
      if (Reflective(b)) {
        for (const auto &u : kReflectiveUnits)
          T0drvcard(cards, kModsMaxCards, &count, "Valid calibration unit for band %d = %s \"%s\"",
                    b, u.code, u.name);
      } else {
        for (const auto &u : kEmissiveUnits)
          T0drvcard(cards, kModsMaxCards, &count, "Valid calibration unit for band %d = %s \"%s\"",
                    b, u.code, u.name);
      }
    }
  }
  words[kDirCardCount] += count;
  return 0;
}

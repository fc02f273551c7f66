// modcards.cpp - the comment cards of a MODIS image: the style korvanix gives the shared card
// writer (cards.h), with the calibration units each band class offers. Exports kModsCardStyle
// and GetModsCards.
#include "modcards.h"

#include <iterator>

#include "moddir.h"

namespace {

constexpr CardUnit kReflectiveUnits[] = {{"RAW ", "SCALED INTEGERS"},
                                         {"REF ", "REFLECTANCE"},
                                         {"RERA", "REFLECTIVE RADIANCE"},
                                         {"BRIT", "BRIGHTNESS"}};
constexpr CardUnit kEmissiveUnits[] = {{"RAW ", "RAW"},
                                       {"RAD ", "RADIANCE"},
                                       {"RADN", "RADIANCE"},
                                       {"TEMP", "TEMPERATURE"},
                                       {"BRIT", "BRIGHTNESS"}};

// Bands 1-19 and 26 are reflective, and so are 37 and 38 (the high-gain halves of 13 and 14).
bool Reflective(int band) { return band <= 19 || band == 26 || band == 37 || band == 38; }

CardUnits UnitsOf(int band) {
  if (Reflective(band))
    return {kReflectiveUnits, static_cast<int>(std::size(kReflectiveUnits))};
  return {kEmissiveUnits, static_cast<int>(std::size(kEmissiveUnits))};
}

} // namespace

const CardStyle kModsCardStyle = {kModsMaxCards, kModsMaxBands, CardResolution::kDecimals, UnitsOf};

int GetModsCards(int32_t *words, const int *bands, float centreLat, float centreLon, float latResKm,
                 float lonResKm, char *cards, int aux) {
  return WriteImageCards(kModsCardStyle, words, bands, centreLat, centreLon, latResKm, lonResKm,
                         cards, aux);
}

// cards.cpp - the comment cards of an image, written the same way by both servers (cards.h).
// Exports WriteImageCards; the whole-kilometre conversion is file-local.
#include "cards.h"

#include <cmath>
#include <limits>

#include "tv/driver.h"
#include "tv/reply.h"

namespace {

constexpr int kBandCountWord = 13; // word 13 of the directory: the number of bands

// The resolution as a whole number of kilometres: truncated toward zero, held at the ends of
// int, 0 for a NaN (a float conversion outside int would be undefined).
int WholeKm(float km) {
  if (std::isnan(km))
    return 0;
  if (km >= static_cast<float>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (km <= static_cast<float>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(km);
}

// Card 5 or 6: the resolution of one axis in the style's form.
void ResolutionCard(const CardStyle &style, char *cards, int *count, const char *axis, float km) {
  if (style.resolution == CardResolution::kWholeKm)
    T0drvcard(cards, style.maxCards, count, "%s resolution (km) = %d", axis, WholeKm(km));
  else
    T0drvcard(cards, style.maxCards, count, "%s resolution (km) = %f", axis,
              static_cast<double>(km));
}

} // namespace

int WriteImageCards(const CardStyle &style, int32_t *words, const int *bands, float centreLat,
                    float centreLon, float latResKm, float lonResKm, char *cards, int aux) {
  int count = 0;
  T0drvcard(cards, style.maxCards, &count, "Center latitude = %f", static_cast<double>(centreLat));
  T0drvcard(cards, style.maxCards, &count, "Computed Latitude resolution (km) = %f",
            static_cast<double>(latResKm));
  T0drvcard(cards, style.maxCards, &count, "Center longitude = %f", static_cast<double>(centreLon));
  T0drvcard(cards, style.maxCards, &count, "Computed Longitude resolution (km) = %f",
            static_cast<double>(lonResKm));
  ResolutionCard(style, cards, &count, "Latitude", latResKm);
  ResolutionCard(style, cards, &count, "Longitude", lonResKm);
  if (aux != 0) {
    int n = words[kBandCountWord];
    if (n > style.maxBands)
      n = style.maxBands;
    for (int i = 0; i < n; ++i) {
      const CardUnits units = style.unitsOf(bands[i]);
      for (int u = 0; u < units.count; ++u)
        T0drvcard(cards, style.maxCards, &count, "Valid calibration unit for band %d = %s \"%s\"",
                  bands[i], units.unit[u].code, units.unit[u].name);
    }
  }
  words[kDirCardCount] += count;
  return 0;
}

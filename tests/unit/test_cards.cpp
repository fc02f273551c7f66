// Tests of the card writer both servers share: the six navigation cards in either resolution
// form (whole kilometres held at the ends of int, NaN as 0), the units the style gives each
// band, the band list bound, the card area bound and the count added to word 63.
#include "cards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Card(const std::vector<char> &area, int i) {
  return std::string(area.data() + 80 * i, 80);
}

std::string Padded(const std::string &text) { return text + std::string(80 - text.size(), ' '); }

constexpr CardUnit kOdd[] = {{"ODD1", "FIRST"}, {"ODD2", "SECOND"}};
constexpr CardUnit kEven[] = {{"EVEN", "ONLY"}};

// Odd bands offer two units, even bands one.
CardUnits UnitsOf(int band) {
  if (band % 2 != 0)
    return {kOdd, static_cast<int>(std::size(kOdd))};
  return {kEven, static_cast<int>(std::size(kEven))};
}

TEST(Cards, ResolutionCardsInEitherForm) {
  const struct Case {
    CardResolution form;
    float km;
    const char *value; // as cards 5 and 6 write it
  } cases[] = {
      {CardResolution::kDecimals, 6.0f, "6.000000"},
      {CardResolution::kDecimals, 0.25f, "0.250000"},
      {CardResolution::kWholeKm, 6.0f, "6"},
      {CardResolution::kWholeKm, 6.9f, "6"},
      {CardResolution::kWholeKm, -2.5f, "-2"},
      {CardResolution::kWholeKm, 0.25f, "0"},
      {CardResolution::kWholeKm, 3.0e9f, "2147483647"},
      {CardResolution::kWholeKm, -3.0e38f, "-2147483648"},
      {CardResolution::kWholeKm, INFINITY, "2147483647"},
      {CardResolution::kWholeKm, NAN, "0"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << " km " << c.km);
    const CardStyle style = {300, 4, c.form, UnitsOf};
    int32_t words[64] = {};
    std::vector<char> area(300 * 80, '#');
    EXPECT_EQ(0, WriteImageCards(style, words, nullptr, 1.5f, -2.0f, c.km, c.km, area.data(), 0));
    EXPECT_EQ(6, words[63]);
    EXPECT_EQ(Padded("Center latitude = 1.500000"), Card(area, 0));
    EXPECT_EQ(Padded("Center longitude = -2.000000"), Card(area, 2));
    EXPECT_EQ(Padded(std::string("Latitude resolution (km) = ") + c.value), Card(area, 4));
    EXPECT_EQ(Padded(std::string("Longitude resolution (km) = ") + c.value), Card(area, 5));
    EXPECT_EQ(std::string(80, '#'), Card(area, 6));
  }
}

TEST(Cards, UnitsPerBandWithinTheListAndTheArea) {
  const struct Case {
    int maxCards;
    int maxBands;
    int count; // word 13
    int aux;
    int cards;            // written
    const char *lastCard; // the last card written
  } cases[] = {
      {300, 4, 3, 1, 6 + 2 + 1 + 2, "Valid calibration unit for band 3 = ODD2 \"SECOND\""},
      {300, 4, 3, 0, 6, "Longitude resolution (km) = 1.000000"},
      // Word 13 beyond the list reads only the list's entries.
      {300, 2, 40, 1, 6 + 2 + 1, "Valid calibration unit for band 2 = EVEN \"ONLY\""},
      {300, 4, 0, 1, 6, "Longitude resolution (km) = 1.000000"},
      {300, 4, -3, 1, 6, "Longitude resolution (km) = 1.000000"},
      // The area holds 8 cards: writing stops there and the count says so.
      {8, 4, 3, 1, 8, "Valid calibration unit for band 1 = ODD2 \"SECOND\""},
      {4, 4, 3, 1, 4, "Computed Longitude resolution (km) = 1.000000"},
  };
  const int bands[4] = {1, 2, 3, 4};
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    const CardStyle style = {c.maxCards, c.maxBands, CardResolution::kDecimals, UnitsOf};
    int32_t words[64] = {};
    words[13] = c.count;
    words[63] = 5; // the count is added to what the word holds
    std::vector<char> area(static_cast<size_t>(c.maxCards + 1) * 80, '#');
    EXPECT_EQ(0, WriteImageCards(style, words, bands, 0.0f, 0.0f, 1.0f, 1.0f, area.data(), c.aux));
    EXPECT_EQ(5 + c.cards, words[63]);
    EXPECT_EQ(Padded(c.lastCard), Card(area, c.cards - 1));
    EXPECT_EQ(std::string(80, '#'), Card(area, c.cards));
  }
}

} // namespace

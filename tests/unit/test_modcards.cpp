// Tests of korvanix's comment cards: the six navigation cards, the calibration-unit cards of
// the auxiliary option per band class, and the card count in word 63. The program links the
// server's pure units (korvanix_core).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modcards.h"
#include "moddir.h"

namespace {

std::string Card(const std::vector<char> &area, int i) {
  return std::string(area.data() + 80 * i, 80);
}

std::string Padded(const std::string &text) { return text + std::string(80 - text.size(), ' '); }

std::string UnitCard(int band, const char *code, const char *name) {
  return "Valid calibration unit for band " + std::to_string(band) + " = " + code + " \"" + name +
         "\"";
}

TEST(ModsCards, NavigationCardsAlways) {
  int32_t words[64] = {0};
  words[13] = 2;
  int bands[kModsMaxBands] = {1, 20};
  std::vector<char> area(kModsMaxCards * 80, '#');
  EXPECT_EQ(0, GetModsCards(words, bands, 35.25f, 89.5f, 1.0f, 1.0f, area.data(), 0));
  EXPECT_EQ(6, words[63]);
  const char *texts[] = {
      "Center latitude = 35.250000",         "Computed Latitude resolution (km) = 1.000000",
      "Center longitude = 89.500000",        "Computed Longitude resolution (km) = 1.000000",
      "Latitude resolution (km) = 1.000000", "Longitude resolution (km) = 1.000000"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Padded(texts[i]), Card(area, i)) << "card " << i;
  EXPECT_EQ(std::string(80, '#'), Card(area, 6)) << "nothing written past the sixth card";
}

TEST(ModsCards, CalibrationCardsPerBandClass) {
  struct Case {
    std::vector<int> bands;
    int cards;                                       // word 63 afterwards
    std::vector<std::pair<int, std::string>> expect; // card index -> text
  } cases[] = {
      {{1, 20},
       15,
       {{6, UnitCard(1, "RAW ", "SCALED INTEGERS")},
        {9, UnitCard(1, "BRIT", "BRIGHTNESS")},
        {10, UnitCard(20, "RAW ", "RAW")},
        {14, UnitCard(20, "BRIT", "BRIGHTNESS")}}},
      {{26, 37, 27},
       6 + 4 + 4 + 5,
       {{6, UnitCard(26, "RAW ", "SCALED INTEGERS")},
        {10, UnitCard(37, "RAW ", "SCALED INTEGERS")},
        {13, UnitCard(37, "BRIT", "BRIGHTNESS")},
        {14, UnitCard(27, "RAW ", "RAW")},
        {15, UnitCard(27, "RAD ", "RADIANCE")},
        {16, UnitCard(27, "RADN", "RADIANCE")},
        {17, UnitCard(27, "TEMP", "TEMPERATURE")}}},
      // A band entry of 0 (a token that did not convert) is reflective.
      {{0},
       10,
       {{6, UnitCard(0, "RAW ", "SCALED INTEGERS")},
        {8, UnitCard(0, "RERA", "REFLECTIVE RADIANCE")}}},
      {{38, 19, 21},
       6 + 4 + 4 + 5,
       {{7, UnitCard(38, "REF ", "REFLECTANCE")}, {14, UnitCard(21, "RAW ", "RAW")}}},
      {{}, 6, {}},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    int32_t words[64] = {0};
    words[13] = static_cast<int32_t>(c.bands.size());
    int bands[kModsMaxBands] = {0};
    for (size_t i = 0; i < c.bands.size(); ++i)
      bands[i] = c.bands[i];
    std::vector<char> area(kModsMaxCards * 80, '#');
    EXPECT_EQ(0, GetModsCards(words, bands, 0.0f, 0.0f, 0.25f, 0.25f, area.data(), 1));
    EXPECT_EQ(c.cards, words[63]);
    for (const auto &[index, text] : c.expect)
      EXPECT_EQ(Padded(text), Card(area, index)) << "card " << index;
  }
}

TEST(ModsCards, AllThirtyEightBandsAndTheCountAdds) {
  int32_t words[64] = {0};
  int bands[kModsMaxBands];
  for (int i = 0; i < kModsMaxBands; ++i)
    bands[i] = i + 1;
  words[13] = kModsMaxBands;
  words[63] = 2; // the count is added to what the word holds
  std::vector<char> area(kModsMaxCards * 80, '#');
  EXPECT_EQ(0, GetModsCards(words, bands, 1.0f, 2.0f, 1.0f, 1.0f, area.data(), 1));
  EXPECT_EQ(2 + 174, words[63]);
  EXPECT_EQ(Padded(UnitCard(38, "BRIT", "BRIGHTNESS")), Card(area, 173));
  EXPECT_EQ(std::string(80, '#'), Card(area, 174));

  // A band count beyond the list's 38 entries reads no further than the list.
  int32_t big[64] = {0};
  big[13] = 1000;
  EXPECT_EQ(0, GetModsCards(big, bands, 1.0f, 2.0f, 1.0f, 1.0f, area.data(), 1));
  EXPECT_EQ(174, big[63]);
}

TEST(ModsCards, LongNumbersKeepTheFirstEightyCharacters) {
  int32_t words[64] = {0};
  int bands[kModsMaxBands] = {0};
  std::vector<char> area(kModsMaxCards * 80, '#');
  // 36 characters of text (with the blank), a sign, 39 digits and ".000000": 83 characters, cut to 80.
  EXPECT_EQ(0, GetModsCards(words, bands, 0.0f, 0.0f, -3.0e38f, 1.0f, area.data(), 0));
  std::string card = Card(area, 1);
  EXPECT_EQ("Computed Latitude resolution (km) = -", card.substr(0, 37));
  EXPECT_EQ(".000", card.substr(76)) << card;
  EXPECT_EQ(Padded("Center longitude = 0.000000"), Card(area, 2));
}

} // namespace

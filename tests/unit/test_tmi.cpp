// Tests of pelixond's pure units: pass date and start time arithmetic, the time-ordered
// table, the directory fill and the comment cards.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tmidir.h"
#include "tmitable.h"

namespace {

// The expected values follow 365.25-day years counted from 1900, with fractions cut toward zero,
// not the real calendar. Day 38000 gives year 104 (104 * 365.25 = 37986), and the 14 days left
// plus one give 2004015. Day 365 still falls in year 0 and so becomes day 366 of 1900, although
// 1900 had 365 days. Negative input is accepted too: -400 gives year -1, with -34.75 + 1 cut to
// -33, so 1899000 - 33 = 1898967.
TEST(TmiTable, PassDateToCyd) {
  struct Case {
    int days;
    int rc;
    int cyd;
  } cases[] = {
      {0, 0, 1900001},    {364, 0, 1900365},          {365, 0, 1900366},   {366, 0, 1901001},
      {730, 0, 1901365},  {731, 0, 1902001},          {38000, 0, 2004015}, {1460, 0, 1903365},
      {1461, 0, 1904001}, {-1, 0, 1900000},           {-400, 0, 1898967},  {INT_MAX, -1, 77},
      {INT_MIN, -1, 77},  {780000000, 0, 2137423225}, {790000000, -1, 77}, // the CYD passes 32 bits
  };
  int row = 0;
  for (const auto &c : cases) {
    // The 77 is a marker: rows with rc -1 expect it back, which shows that a failed conversion
    // leaves the caller's value alone.
    int cyd = 77;
    int rc = TmiPassDateToCyd(c.days, &cyd);
    EXPECT_EQ(c.rc, rc) << "row " << row << " days " << c.days;
    EXPECT_EQ(c.cyd, cyd) << "row " << row << " days " << c.days;
    ++row;
  }
}

// HMS is hours * 10000 + minutes * 100 + seconds, so 45296 s is 12 h 34 m 56 s, or 123456. Hours
// don't wrap at a day (90000 s gives 250000), and a negative time keeps its sign in the result
// (-61 gives -101). The limit lies in the packed result, not in the seconds: 773094000 s packs to
// 2147482000, while 773100000 s is 214750 h and would need 2147500000, past INT_MAX.
TEST(TmiTable, StartTimeToHms) {
  struct Case {
    int seconds;
    int rc;
    int hms;
  } cases[] = {
      {45296, 0, 123456},
      {0, 0, 0},
      {86399, 0, 235959},
      {3600, 0, 10000},
      {59, 0, 59},
      {61, 0, 101},
      {90000, 0, 250000},
      {-61, 0, -101},
      {INT_MAX, -1, 77},
      {INT_MIN, -1, 77},
      {773094000, 0, 2147482000},
      {773100000, -1, 77}, // 214748 h 20 m fits
  };
  int row = 0;
  for (const auto &c : cases) {
    int hms = 77;
    int rc = TmiStartTimeToHms(c.seconds, &hms);
    EXPECT_EQ(c.rc, rc) << "row " << row << " seconds " << c.seconds;
    EXPECT_EQ(c.hms, hms) << "row " << row << " seconds " << c.seconds;
    ++row;
  }
}

// TmiInsert must keep the table sorted by date, then time, whatever order the files arrive in, and
// put an equal start behind those already there. In the fifth row files 1 and 3 share one start
// and files 0 and 2 another, so the order is 4, 1, 3, 0, 2. A date of 0 is not rejected and sorts
// first.
TEST(TmiTable, InsertKeepsTimeOrderAndListOrderForEqualStarts) {
  struct Case {
    std::vector<std::pair<int, int>> starts; // (CYD, HMS) of files 0, 1, 2, ... in list order
    std::vector<int> files;                  // file indexes in table order
  } cases[] = {
      {{}, {}},
      {{{2004015, 0}}, {0}},
      {{{2004016, 0}, {2004015, 235959}, {2004015, 0}}, {2, 1, 0}},
      {{{2004015, 100}, {2004015, 100}, {2004015, 100}}, {0, 1, 2}},
      {{{2004016, 0}, {2004015, 5}, {2004016, 0}, {2004015, 5}, {0, 0}}, {4, 1, 3, 0, 2}},
      // The 365.25-day arithmetic gives day 366 of 1900; it still sorts by its numbers.
      {{{1901001, 0}, {1900366, 0}, {1900365, 0}}, {2, 1, 0}},
      // Dates after 2038 order as well as earlier ones.
      {{{2100001, 0}, {2037365, 0}, {2040060, 10}}, {1, 2, 0}},
  };
  int row = 0;
  for (const auto &c : cases) {
    std::vector<TmiEntry> table;
    for (size_t i = 0; i < c.starts.size(); ++i) {
      TmiEntry e;
      e.date = c.starts[i].first;
      e.time = c.starts[i].second;
      // The list index is stored with the entry because it is the one thing that tells entries
      // with equal starts apart afterwards.
      e.file = static_cast<int>(i);
      TmiInsert(&table, e);
    }
    std::vector<int> files;
    for (const auto &e : table)
      files.push_back(e.file);
    EXPECT_EQ(c.files, files) << "row " << row;
    ++row;
  }
}

// Copies the four bytes of word i in memory order, so text words can be compared without regard to
// the host's byte order.
std::string Word(const int32_t *w, int i) {
  return std::string(reinterpret_cast<const char *>(w + i), 4);
}

// Each row lists just the words it cares about, as (index, value) pairs. Word 3 is the date less
// 1900000, so a missing date of 0 gives -1900000. Word 18 sets bit band - 1 for each band: bands 8
// and 9 give 128 + 256 = 384. Words 14 and 50 hold the band count rounded up to a multiple of
// four, so 9 becomes 12, 1 becomes 4 and 0 stays 0. Words 8 and 9 come from the entry, as the
// second row shows with its zero coordinate sizes.
TEST(TmiDirectory, Fill) {
  struct Case {
    const char *name;
    TmiEntry entry;
    TmiImage image;
    int position;
    std::vector<std::pair<int, int32_t>> words;
  } cases[] = {
      {"all nine channels, full size",
       {2004015, 123456, 3, 2900, 208},
       {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, -12.34f, 56.78f, 2900, 208, 4},
       7,
       {{0, 7},    {1, 4},     {2, 220},  {3, 104015}, {4, 123456},   {5, 1},
        {6, 1},    {7, 0},     {8, 2900}, {9, 208},    {10, 2},       {11, 1},
        {12, 1},   {13, 9},    {14, 12},  {15, 0},     {16, 104015},  {17, 123456},
        {18, 511}, {19, 0},    {20, 0},   {32, 0},     {33, 4826932}, {34, 256},
        {50, 12},  {59, 1280}, {60, 2},   {61, 0},     {62, 768},     {63, 0}}},
      {"85 GHz only, no coordinates",
       {1900366, 0, 0, 20, 8},
       {{8, 9}, 2, 0.0f, 0.0f, 0, 0, 0},
       1,
       {{3, 366}, {8, 20}, {9, 8}, {13, 2}, {14, 4}, {18, 384}, {33, 1332}, {50, 4}}},
      {"no channels, missing date",
       {0, 0, 0, 0, 0},
       {{}, 0, 0.0f, 0.0f, 0, 0, 0},
       2,
       {{0, 2}, {3, -1900000}, {13, 0}, {14, 0}, {18, 0}, {33, 1332}, {50, 0}}},
      {"one channel rounds to four",
       {2004016, 10101, 0, 20, 8},
       {{5}, 1, 1.0f, 2.0f, 20, 8, 4},
       3,
       {{13, 1}, {14, 4}, {18, 16}, {33, 2612}, {50, 4}}},
  };
  for (const auto &c : cases) {
    int32_t w[64];
    // The buffer starts out non-zero, so a word expected to be 0 passes only if the fill really
    // writes it. A zeroed buffer would hide a skipped word.
    std::memset(w, 0x5A, sizeof w);
    FillTmiDirectory(w, c.position, c.entry, c.image);
    for (const auto &x : c.words)
      EXPECT_EQ(x.second, w[x.first]) << c.name << ": word " << x.first;
    // Words 24 to 31 hold 32 bytes: 25 characters of name and seven NULs. The explicit length is
    // needed because a plain C string comparison would stop at the first NUL and miss the padding.
    EXPECT_EQ(std::string("TRMM MICROWAVE INSTRUMENT\0\0\0\0\0\0\0", 32),
              std::string(reinterpret_cast<const char *>(w + 24), 32))
        << c.name;
    EXPECT_EQ("TMI ", Word(w, 51)) << c.name;
    EXPECT_EQ("RAW ", Word(w, 52)) << c.name;
    for (int i : {7, 15, 19, 20, 21, 22, 23, 32, 35, 40, 49, 53, 54, 55, 56, 57, 58, 61, 63})
      EXPECT_EQ(0, w[i]) << c.name << ": word " << i;
  }
}

// The expected word is 1332 + 2 * lines * elements * size: 20 * 8 * 4 * 2 = 1280 gives 2612. A
// result that doesn't fit 32 bits becomes 0 instead of wrapping; 16384 * 16384 * 4 * 2 alone is
// already 2^31. The last rows need a guard before the multiplication, since even a 64-bit product
// of those dimensions and the size would overflow.
TEST(TmiDirectory, Word33) {
  struct Case {
    int lines, elements, size;
    int32_t word;
  } cases[] = {
      {2900, 208, 4, 4826932},
      {0, 0, 0, 1332},
      {20, 8, 4, 2612},
      {1, 1, 4, 1340},
      {16384, 16384, 4, 0}, // would not fit 32 bits
      {16000, 16000, 4, 2048001332},
      // The largest dimensions a file can give: the product passes 2^63.
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 4, 0},
      {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 4, 0},
  };
  int row = 0;
  for (const auto &c : cases) {
    TmiImage image;
    image.coordLines = c.lines;
    image.coordElements = c.elements;
    image.coordValueSize = c.size;
    EXPECT_EQ(c.word, TmiWord33(image)) << "row " << row++;
  }
}

// Blank-fills a text to the 80 bytes of a card. The text must not be longer than 80, since the
// unsigned subtraction would then wrap to a huge length.
std::string Padded(const std::string &s) { return s + std::string(80 - s.size(), ' '); }

// Six navigation cards are expected for every row. A non-zero aux adds three calibration cards per
// band, so two bands give 6 + 6 = 12 cards, and an empty band list adds none. Centre coordinates
// are printed from floats with six decimals, which is why 56.78 reads 56.779999.
TEST(TmiCards, NavigationAndCalibrationCards) {
  struct Case {
    std::vector<int> bands;
    float lat, lon;
    int aux;
    int firstCount; // word 63 before the call
    std::vector<std::string> cards;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9},
       -12.34f,
       56.78f,
       0,
       0,
       {"Center latitude = -12.340000", "Computed Latitude resolution (km) = 6.000000",
        "Center longitude = 56.779999", "Computed Longitude resolution (km) = 3.000000",
        "Latitude resolution (km) = 6", "Longitude resolution (km) = 3"}},
      {{8, 9},
       0.0f,
       -179.99f,
       1,
       0,
       {"Center latitude = 0.000000", "Computed Latitude resolution (km) = 6.000000",
        "Center longitude = -179.990005", "Computed Longitude resolution (km) = 3.000000",
        "Latitude resolution (km) = 6", "Longitude resolution (km) = 3",
        "Valid calibration unit for band 8 = RAW  \"SCALED INTEGERS\"",
        "Valid calibration unit for band 8 = TEMP \"TEMPERATURE\"",
        "Valid calibration unit for band 8 = BRIT \"BRIGHTNESS\"",
        "Valid calibration unit for band 9 = RAW  \"SCALED INTEGERS\"",
        "Valid calibration unit for band 9 = TEMP \"TEMPERATURE\"",
        "Valid calibration unit for band 9 = BRIT \"BRIGHTNESS\""}},
      {{},
       45.0f,
       1.0f,
       1,
       2,
       {"Center latitude = 45.000000", "Computed Latitude resolution (km) = 6.000000",
        "Center longitude = 1.000000", "Computed Longitude resolution (km) = 3.000000",
        "Latitude resolution (km) = 6", "Longitude resolution (km) = 3"}},
  };
  int row = 0;
  for (const auto &c : cases) {
    int32_t w[64] = {};
    // WriteImageCards takes the number of bands from word 13, not from the array, so the two must
    // be set up together.
    w[13] = static_cast<int32_t>(c.bands.size());
    w[63] = c.firstCount;
    std::vector<char> area(static_cast<size_t>(kTmiMaxCards) * kTmiCardLen, '#');
    int bands[kTmiChannels] = {};
    for (size_t i = 0; i < c.bands.size(); ++i)
      bands[i] = c.bands[i];
    EXPECT_EQ(0, WriteImageCards(kTmiCardStyle, w, bands, c.lat, c.lon, kTmiLatResKm, kTmiLonResKm,
                                 area.data(), c.aux));
    // Word 63 is added to, not overwritten: a count of 2 before the call becomes 8 after six
    // cards. The earlier count doesn't move the output, which still begins at the pointer passed
    // in, so the comparison below starts at byte 0.
    EXPECT_EQ(c.firstCount + static_cast<int>(c.cards.size()), w[63]) << "row " << row;
    for (size_t i = 0; i < c.cards.size(); ++i)
      EXPECT_EQ(Padded(c.cards[i]), std::string(area.data() + 80 * i, 80))
          << "row " << row << " card " << i;
    // Nothing is written past the last card.
    EXPECT_EQ('#', area[80 * c.cards.size()]) << "row " << row;
    ++row;
  }
}

// Nine bands with aux is the largest set of cards: 6 + 9 * 3 = 33. The last of them has index 32
// and is the third unit of band 9.
TEST(TmiCards, AllNineChannelsWithAuxFillTheArea) {
  int32_t w[64] = {};
  w[13] = 9;
  int bands[kTmiChannels] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<char> area(static_cast<size_t>(kTmiMaxCards) * kTmiCardLen, '#');
  EXPECT_EQ(0, WriteImageCards(kTmiCardStyle, w, bands, 1.0f, 2.0f, 6.0f, 3.0f, area.data(), 1));
  EXPECT_EQ(33, w[63]);
  EXPECT_EQ(Padded("Valid calibration unit for band 9 = BRIT \"BRIGHTNESS\""),
            std::string(area.data() + 80 * 32, 80));
  // A band count beyond the nine channels never reads past the list.
  w[13] = 40;
  // The count has to be cleared, because the call adds to it and would otherwise end at 66.
  w[63] = 0;
  EXPECT_EQ(0, WriteImageCards(kTmiCardStyle, w, bands, 1.0f, 2.0f, 6.0f, 3.0f, area.data(), 1));
  EXPECT_EQ(33, w[63]);
}

} // namespace

// Tests of the image directory both servers fill: every fact in its word, the constant words,
// words 14 and 50 rounded up to a multiple of 4, and every other word cleared.
#include "directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tv/reply.h"

namespace {

// Fills an image directory from fixed facts for several band counts and compares each word with a
// map of expected values, where a word missing from the map must be 0. Text copies four characters
// into a word in memory order, so the comparison is one of stored bytes and holds on either byte
// order.
int32_t Text(const char *four) {
  int32_t w = 0;
  std::memcpy(&w, four, 4);
  return w;
}

TEST(Directory, FactsAndConstantsInTheirWords) {
  const struct Case {
    int bands;
    // The next multiple of 4: 9 bands give 12 and 38 give 40, while 0 and 4 stay as they are.
    int rounded; // words 14 and 50
    const char *source;
  } cases[] = {
      {0, 0, "MODS"}, {1, 4, "TMI "}, {4, 4, "MODS"}, {9, 12, "TMI "}, {38, 40, nullptr},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    ImageFacts f;
    f.position = 7;
    f.satellite = 220;
    f.iyd = 104015;
    f.hms = 123456;
    f.lines = 2900;
    f.elements = 208;
    f.bytesPerValue = 2;
    f.lineResolution = 4;
    f.elementResolution = 2;
    f.bands = c.bands;
    f.bandMapLow = -5;
    f.bandMapHigh = 48;
    f.word33 = 4826932;
    f.sourceType = c.source;
    f.smallConstant = 3;
    int32_t w[kDirWords];
    // A nonzero fill makes a word that was never written differ from the expected 0.
    std::memset(w, 0x55, sizeof w);
    FillImageDirectory(w, f);
    std::map<int, int32_t> want = {
        {0, 7},          {1, 4},
        {2, 220},        {3, 104015},
        {4, 123456},     {5, 1},
        {6, 1},          {8, 2900},
        {9, 208},        {10, 2},
        {11, 4},         {12, 2},
        {13, c.bands},   {14, c.rounded},
        {16, 104015},    {17, 123456},
        {18, -5},        {19, 48},
        {33, 4826932},   {34, 256},
        {50, c.rounded}, {52, Text("RAW ")},
        {59, 1280},      {60, 3},
        {62, 768},
    };
    // Without a source type word 51 stays out of the map and must be 0.
    if (c.source != nullptr)
      want[51] = Text(c.source);
    for (int i = 0; i < kDirWords; ++i) {
      const auto it = want.find(i);
      EXPECT_EQ(it != want.end() ? it->second : 0, w[i]) << "word " << i;
    }
  }
}

} // namespace

// Tests of korvanix's band list and directory (moddir): the band numbers of "band_names"
// texts, and the directory words of a granule. The program links the server's pure units.
#include "moddir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "granule.h"

namespace {

TEST(ModsDir, BandTokens) {
  struct Case {
    std::vector<const char *> texts; // band_names attributes in data-set order
    std::vector<int> bands;
    int lastRc;
  } cases[] = {
      {{"8,9,10,11,12,13lo,13hi,14lo,14hi,15,16,17,18,19,26"},
       {8, 9, 10, 11, 12, 13, 37, 14, 38, 15, 16, 17, 18, 19, 26},
       0},
      // A token that does not convert counts as 0 and ends that attribute's tokens only.
      {{"1,7x,3", "4,5"}, {1, 0, 4, 5}, 0},
      {{"1,7x,3"}, {1, 0}, -1},
      {{"13lox,14hi9"}, {13, 38}, 0},
      {{""}, {}, 0},
      {{"1,,2,"}, {1, 2}, 0},
      {{"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
        "21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40"},
       {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
        20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38},
       -2},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    GranuleScan scan;
    GranuleScanReset(&scan);
    int rc = 0;
    for (const char *t : c.texts)
      rc = AddBandTokens("KORVANIX", "/d/x.hdf", t, &scan);
    EXPECT_EQ(c.lastRc, rc);
    EXPECT_EQ(c.bands, std::vector<int>(scan.bands, scan.bands + scan.nbands));
  }
}

TEST(ModsDir, DirectoryFill) {
  GranuleInfo info{};
  info.satellite = 101;
  info.mode = 1;
  info.resFactor = 4;
  info.resKm = 1.0f;
  info.cyd = 2005123;
  info.iyd = 105123;
  info.hms = 123400;
  struct Case {
    std::vector<int> bands;
    int latLines, latElems;
    int w13, w14, w18, w19, w33;
  } cases[] = {
      {{8, 9, 10, 11, 12, 13, 37, 14, 38, 15, 16, 17, 18, 19, 26},
       406,
       271,
       15,
       16,
       0x207FF80,
       0x30,
       441384},
      {{}, 0, 0, 0, 0, 0, 0, 1280},
      {{1, 1, 0, -5}, 406, 271, 4, 4, 2, 0, 441384},
      {{32, 33, 64},
       2,
       2,
       3,
       4,
       static_cast<int>(0x80000000u),
       static_cast<int>(0x80000001u),
       1296},
      {{65}, 1, 1, 1, 4, 0, -1, 1284}, // 2^32 does not fit: it saturates
      // Band numbers at the ends of int and a latitude grid whose byte count passes 2^63:
      // no bit for the lowest, the highest saturates, the offset saturates.
      {{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
       std::numeric_limits<int>::max(),
       std::numeric_limits<int>::max(),
       2,
       4,
       0,
       -1,
       std::numeric_limits<int32_t>::max()},
      {{0}, 65536, 32768, 1, 4, 0, 0, std::numeric_limits<int32_t>::max()},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    GranuleScan scan;
    GranuleScanReset(&scan);
    for (int b : c.bands)
      scan.bands[scan.nbands++] = b;
    scan.lines = 2030;
    scan.elems = 1354;
    scan.bytesPerValue = 2;
    scan.latLines = c.latLines;
    scan.latElems = c.latElems;
    scan.latValueSize = c.latLines > 0 ? 4 : 0;
    int32_t w[64];
    std::memset(w, 0x55, sizeof w);
    FillModsDirectory(w, 7, info, scan);
    const int32_t expect[64] = {7, 4, 101, 105123, 123400, 1, 1,      0,      2030,  1354,
                                2, 4, 4,   c.w13,  c.w14,  0, 105123, 123400, c.w18, c.w19};
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(expect[i], w[i]) << "word " << i;
    for (int i : {20, 21, 22, 23, 24, 31, 32, 35, 49, 53, 54, 55, 57, 58, 61, 63})
      EXPECT_EQ(0, w[i]) << "word " << i;
    EXPECT_EQ(c.w33, w[33]);
    EXPECT_EQ(256, w[34]);
    EXPECT_EQ(c.w14, w[50]);
    EXPECT_EQ(0, std::memcmp(&w[51], "MODS", 4));
    EXPECT_EQ(0, std::memcmp(&w[52], "RAW ", 4));
    EXPECT_EQ(1280, w[59]);
    EXPECT_EQ(3, w[60]);
    EXPECT_EQ(768, w[62]);
  }
}

} // namespace

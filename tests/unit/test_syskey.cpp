// The system-key table SYSKEY.TAB: keys in the machine's byte order and reversed, text keys
// never reversed, short and unusable tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "tv/cache.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"

namespace {

uint32_t reversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// The four bytes A, B, C, D as stored.
int32_t textWord() {
  int32_t w;
  std::memcpy(&w, "ABCD", 4);
  return w;
}

// Writes SYSKEY.TAB (words in the machine's order, or each numeric word reversed) and
// starts from a fresh process state.
void makeTable(const tvtest::TempDir &d, std::vector<int32_t> words, bool flip) {
  T0cacheflush();
  if (flip)
    for (int32_t &w : words)
      if (w != textWord())
        w = static_cast<int32_t>(reversed(static_cast<uint32_t>(w)));
  std::ofstream out(d.path() + "/SYSKEY.TAB", std::ios::binary);
  out.write(reinterpret_cast<const char *>(words.data()),
            static_cast<std::streamsize>(words.size() * 4));
  out.close();
  setenv("TVPATH", d.path().c_str(), 1);
  T0pathvecResetForTest();
  T0pathnameResetForTest();
  T0syskeyResetForTest();
}

} // namespace

TEST(SysKey, BothByteOrders) {
  tvtest::TempDir d("tvsyskey");
  struct Case {
    bool flip;
    int key;
    int want;
    int32_t word;
    int flipped;
  } cases[] = {
      {false, 2, 0, 17, 0},        {true, 2, 0, 17, 1}, {false, 3, 0, textWord(), 0},
      {true, 3, 0, textWord(), 1}, {false, 0, 0, 5, 0}, {true, 0, 0, 5, 1},
      {false, 1, 0, -7, 0},        {true, 1, 0, -7, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    makeTable(d, {5, -7, 17, textWord()}, c.flip);
    int32_t word = 0;
    EXPECT_EQ(T0GetSysKey(c.key, &word), c.want) << "row " << i;
    EXPECT_EQ(word, c.word) << "row " << i << ": key " << c.key << (c.flip ? " reversed" : "");
    EXPECT_EQ(T0SysKeyFlipped(), c.flipped) << "row " << i;
    int n = c.key;
    word = 0;
    EXPECT_EQ(t0getsyskey_(&n, &word), c.want) << "row " << i;
    EXPECT_EQ(word, c.word) << "row " << i;
  }
}

TEST(SysKey, ShortAndUnusableTables) {
  tvtest::TempDir d("tvsyskey");
  // Word 0 above 999999 in the machine's order reads as a reversed table.
  makeTable(d, {1000000, 0x01000000}, false);
  int32_t word = 0;
  EXPECT_EQ(T0GetSysKey(1, &word), 0);
  EXPECT_EQ(word, 1);

  // A table of 8 bytes asked for key 3.
  makeTable(d, {5, 9}, false);
  word = 0;
  EXPECT_EQ(T0GetSysKey(3, &word), -1);
  EXPECT_EQ(word, kMissing);
  EXPECT_EQ(T0GetSysKey(-1, &word), -99);
  EXPECT_EQ(T0GetSysKey(0, nullptr), kBadParameter);

  // The probe 0x80808080 makes the table unusable; the answer is not kept.
  makeTable(d, {kMissing, 9}, false);
  EXPECT_EQ(T0SysKeyFlipped(), -99);
  EXPECT_EQ(T0GetSysKey(1, &word), -98);
  T0cacheflush();
  {
    int32_t fixed[2] = {5, 9};
    std::ofstream out(d.path() + "/SYSKEY.TAB", std::ios::binary);
    out.write(reinterpret_cast<const char *>(fixed), sizeof fixed);
  }
  EXPECT_EQ(T0SysKeyFlipped(), 0);
  EXPECT_EQ(T0GetSysKey(1, &word), 0);
  EXPECT_EQ(word, 9);

  // No table anywhere: the read fails and is not kept either.
  T0cacheflush();
  setenv("TVPATH", "/nonexistent/dir", 1);
  T0pathvecResetForTest();
  T0pathnameResetForTest();
  T0syskeyResetForTest();
  EXPECT_EQ(T0SysKeyFlipped(), -3);
  EXPECT_EQ(T0GetSysKey(0, &word), -3);
}

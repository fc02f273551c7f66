// The string table STRTABLE: lengths in big-endian order, 12-character names, 160-character
// values, the built-in entries H and Y, the value cache and its change stamp (word 184).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "tv/cache.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/usercommon.h"
#include "usercommon.h"

namespace {

struct Entry {
  int index; // 1..256
  // Stored as given, independent of the value's size, so a row can hold 0 or -2 to make an entry
  // that lookup does not find.
  int32_t length;
  std::string name, value;
};

// Writes STRTABLE in its file layout.
void writeTable(const tvtest::TempDir &d, const std::vector<Entry> &entries) {
  // The highest index sets the file size, so entries may leave gaps and come in any order: index 9
  // gives 12288 + 160 * 9 = 13728 bytes.
  int last = 0;
  for (const Entry &e : entries)
    last = std::max(last, e.index);
  std::vector<unsigned char> bytes(12288 + 160 * static_cast<size_t>(last), ' ');
  // Without this the blank fill would give unused slots the length 0x20202020, a large positive
  // number, instead of 0.
  std::memset(bytes.data(), 0, 1024);
  for (const Entry &e : entries) {
    unsigned char *len = bytes.data() + 4 * (e.index - 1);
    // Going through an unsigned type gives a negative length its two's complement bytes: -2 is
    // written as FF FF FF FE, high byte first.
    uint32_t v = static_cast<uint32_t>(e.length);
    len[0] = static_cast<unsigned char>(v >> 24);
    len[1] = static_cast<unsigned char>(v >> 16);
    len[2] = static_cast<unsigned char>(v >> 8);
    len[3] = static_cast<unsigned char>(v);
    std::memcpy(bytes.data() + 1024 + 12 * (e.index - 1), e.name.data(), e.name.size());
    std::memcpy(bytes.data() + 12288 + 160 * (e.index - 1), e.value.data(), e.value.size());
  }
  std::ofstream out(d.path() + "/STRTABLE", std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Call it after the table is written and before the first lookup. The path and name state is reset
// after TVPATH changes, so that the next lookup searches the new directory.
void freshProcess(const tvtest::TempDir &d) {
  T0cacheflush();
  setenv("TVPATH", d.path().c_str(), 1);
  T0pathvecResetForTest();
  T0pathnameResetForTest();
  T0usercommonResetForTest();
}

struct Got {
  int length;
  std::string field;
};

Got lookup(const std::string &name, long fieldLen = 20) {
  // The '?' fill shows which characters the call wrote. At least one is kept even for a field
  // length of 0, so that a stray write would show.
  std::string field(static_cast<size_t>(std::max(fieldLen, 1L)), '?');
  int n = lbget_(name.data(), field.data(), static_cast<long>(name.size()), fieldLen);
  return {n, field};
}

// Cuts as well as pads, so the result has exactly n characters.
std::string padded(const std::string &s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

} // namespace

TEST(StrTable, EntriesByName) {
  tvtest::TempDir d("tvstrtab");
  writeTable(d, {
                    {1, 4, "FIRST", "replaced by H"},
                    {3, 5, "GREET", "hello"},
                    {4, 0, "DEAD", "unused"},
                    {5, 5, "GREET", "later"},
                    {6, -2, "NEGATIVE", "unused"},
                    {9, 9, "TWELVECHARSX", "last one"},
                });
  freshProcess(d);
  struct Case {
    std::string name;
    long fieldLen;
    // The stored length, not the number of characters copied: GREET in a field of 3 returns 5 with
    // "hel". Of two entries with the same name the lower index wins, hence "hello" and not
    // "later". A failed lookup returns -1 and leaves the field alone.
    int want;
    std::string field; // expected field content (as long as the field)
  } cases[] = {
      {"GREET", 20, 5, padded("hello", 20)},
      {"GREET   ", 20, 5, padded("hello", 20)}, // trailing blanks of the name do not count
      {"GREET", 3, 5, "hel"},                   // cut to the field
      {"DEAD", 20, -1, std::string(20, '?')},
      {"NEGATIVE", 20, -1, std::string(20, '?')},
      {"FIRST", 20, -1, std::string(20, '?')}, // entry 1 is the built-in H
      {"TWELVECHARSX", 20, 9, padded("last one", 20)},
      {"TWELVECHARSXYZ", 20, 9, padded("last one", 20)}, // names are cut to 12
      {"NOSUCH", 20, -1, std::string(20, '?')},
      {"GREET", 0, 5, "?"}, // nothing copied for a field length of 0
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    Got g = lookup(c.name, c.fieldLen);
    EXPECT_EQ(g.length, c.want) << "row " << i << ": " << c.name;
    EXPECT_EQ(g.field, c.field) << "row " << i << ": " << c.name;
  }
}

TEST(StrTable, BuiltInTimeAndDate) {
  tvtest::TempDir d("tvstrtab");
  freshProcess(d); // no STRTABLE at all: only H and Y exist
  int cyd0 = 0, hms0 = 0, cyd1 = 0, hms1 = 0;
  // The clock is read before and after the two lookups, and either reading is accepted, so a
  // second or a day that turns over in between does no harm.
  ASSERT_EQ(Tvgetdaytime(&cyd0, &hms0), 0);
  Got h = lookup("H");
  Got y = lookup("Y");
  ASSERT_EQ(Tvgetdaytime(&cyd1, &hms1), 0);
  EXPECT_EQ(h.length, 10);
  EXPECT_EQ(y.length, 7);
  auto timeText = [](int hms) {
    char t[16];
    // The time is packed as decimal hhmmss: 90503 splits into 9, 5 and 3 and prints as " 9:05:03",
    // with a blank for the missing hour digit.
    std::snprintf(t, sizeof t, "%2d:%02d:%02d", hms / 10000, hms / 100 % 100, hms % 100);
    return padded(t, 20);
  };
  EXPECT_TRUE(h.field == timeText(hms0) || h.field == timeText(hms1)) << h.field;
  char date[16];
  std::snprintf(date, sizeof date, "%07d", cyd0);
  // Saved as a copy because the same buffer is filled again with the second reading.
  std::string date0 = padded(date, 20);
  std::snprintf(date, sizeof date, "%07d", cyd1);
  EXPECT_TRUE(y.field == date0 || y.field == padded(date, 20)) << y.field;
  EXPECT_EQ(lookup("GREET").length, -1);
}

TEST(StrTable, CachedValuesUntilTheStampChanges) {
  tvtest::TempDir d("tvstrtab");
  writeTable(d, {{3, 5, "GREET", "hello"}});
  freshProcess(d);
  EXPECT_EQ(lookup("GREET").field, padded("hello", 20));
  // freshProcess is left out on purpose: it would flush the cache, and the old value could no
  // longer be seen.
  writeTable(d, {{3, 5, "GREET", "howdy"}}); // same file, new value
  EXPECT_EQ(lookup("GREET").field, padded("hello", 20)) << "served from the cache";
  ASSERT_EQ(Tvpuc(1, 184), 0); // a new change stamp empties the cache
  EXPECT_EQ(lookup("GREET").field, padded("howdy", 20));
}

TEST(StrTable, ShortTableGivesBlankValue) {
  tvtest::TempDir d("tvstrtab");
  writeTable(d, {{3, 5, "GREET", "hello"}});
  // The file now ends 10 bytes into the value of entry 3. "hello" lies wholly within those 10
  // bytes, yet the incomplete 160-byte value is read as blanks, while the length still comes back
  // as 5.
  std::filesystem::resize_file(d.path() + "/STRTABLE", 12288 + 160 * 2 + 10); // cut entry 3
  freshProcess(d);
  Got g = lookup("GREET");
  EXPECT_EQ(g.length, 5);
  EXPECT_EQ(g.field, std::string(20, ' '));
}

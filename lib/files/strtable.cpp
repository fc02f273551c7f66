// strtable.cpp - the string table "STRTABLE": named text entries that "#" references
// expand to.
//
// Exports lbget_ and lbchek_. The file is read in 4-byte words through the file cache:
// words 0-255 hold the entry lengths (big-endian; 0 or less marks an unused entry), words
// 256-1023 the 12-character names, and entry i's 160-character value starts at word
// 3072 + 40 (i - 1). Entries 1 and 2 are replaced by the built-in H (the current time) and
// Y (the current date as a seven-digit CYD). The names, lengths and the last 10 values read
// are kept, together with user-common word 184 as it stood at the last reload.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "fixedfield.h"
#include "tv/cache.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/usercommon.h"

namespace {

constexpr char kTable[] = "STRTABLE";
constexpr long kTableLen = sizeof kTable - 1;
constexpr int kNameChars = 12;
constexpr int kNamesWord = 256;
constexpr int kValuesWord = 3072;
constexpr int kValueWords = kStrTableValue / 4;
constexpr int kSlots = 10;
constexpr int kStampWord = 184;

struct Slot {
  int entry = 0; // 0: empty
  char value[kStrTableValue];
};

// Built by the first lbget_ (through lbchek_), kept until the process ends.
struct Table {
  int used = 2;                                // entries in use: 1 .. used
  int32_t length[kStrTableEntries + 1] = {};   // 1-based
  char name[kStrTableEntries + 1][kNameChars]; // 1-based, blank-padded
  char builtin[3][kStrTableValue];             // values of entries 1 (H) and 2 (Y)
  Slot slot[kSlots];
  int nextSlot = 0;
  int stamp = -1;
};

Table &table() {
  static Table t;
  return t;
}

int32_t fromBigEndian(const unsigned char *b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                              (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

void setBuiltin(Table &t, int i, const char *name, int32_t length, const char *text) {
  std::memset(t.name[i], ' ', kNameChars);
  t.name[i][0] = name[0];
  t.length[i] = length;
  T0fsput(t.builtin[i], kStrTableValue, text);
}

void emptyCache(Table &t) {
  for (Slot &s : t.slot)
    s.entry = 0;
  t.nextSlot = 0;
}

} // namespace

extern "C" void lbchek_(void) {
  Table &t = table();
  unsigned char words[kStrTableEntries * 4];
  std::memset(words, 0x80, sizeof words); // unreadable table: every entry unused
  int first = 0, count = kStrTableEntries;
  (void)lwi_(kTable, &first, &count, words, kTableLen); // a short table reads as 0x80
  t.used = 2;
  for (int i = 1; i <= kStrTableEntries; ++i) {
    t.length[i] = fromBigEndian(words + 4 * (i - 1));
    if (t.length[i] > 0 && i > t.used)
      t.used = i;
  }
  std::memset(t.name, ' ', sizeof t.name);
  first = kNamesWord;
  count = kStrTableEntries * kNameChars / 4;
  (void)lwi_(kTable, &first, &count, t.name[1], kTableLen);

  int cyd = 0, hms = 0;
  char text[16] = "";
  if (Tvgetdaytime(&cyd, &hms) == 0)
    std::snprintf(text, sizeof text, "%2d:%02d:%02d", hms / 10000, hms / 100 % 100, hms % 100);
  setBuiltin(t, 1, "H", 10, text);
  text[0] = '\0';
  if (cyd > 0)
    std::snprintf(text, sizeof text, "%07d", cyd);
  setBuiltin(t, 2, "Y", 7, text);
}

extern "C" int lbget_(const char *name, char *field, long lname, long lfield) {
  Table &t = table();
  char key[kNameChars];
  T0fsput(key, kNameChars, T0fsview(name, lname));
  auto deliver = [&](const char *value, int32_t length) {
    if (lfield > 0)
      T0fsput(field, lfield, std::string_view(value, kStrTableValue));
    return length;
  };
  int stamp = Tvluc(kStampWord);
  if (stamp == t.stamp) {
    for (const Slot &s : t.slot) {
      if (s.entry > 0 && s.entry <= t.used && t.length[s.entry] > 0 &&
          std::memcmp(t.name[s.entry], key, kNameChars) == 0)
        return deliver(s.value, t.length[s.entry]);
    }
  } else {
    emptyCache(t);
  }
  lbchek_();
  t.stamp = stamp;
  for (int i = 1; i <= t.used; ++i) {
    if (t.length[i] <= 0 || std::memcmp(t.name[i], key, kNameChars) != 0)
      continue;
    if (i <= 2)
      return deliver(t.builtin[i], t.length[i]);
    Slot &s = t.slot[t.nextSlot];
    t.nextSlot = (t.nextSlot + 1) % kSlots;
    int first = kValuesWord + kValueWords * (i - 1), count = kValueWords;
    if (lwi_(kTable, &first, &count, s.value, kTableLen) != 0)
      std::memset(s.value, ' ', kStrTableValue); // value cut off by the end of the table
    s.entry = i;
    return deliver(s.value, t.length[i]);
  }
  return -1;
}

#ifdef TV_TEST_HOOKS
extern "C" void T0strtableResetForTest(void) {
  Table &t = table();
  emptyCache(t);
  t.stamp = -1;
  t.used = 2;
}
#endif

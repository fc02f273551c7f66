// "#" reference substitution: "##", user-common words, system keys and string-table
// entries (nested, self-referring, missing), and the blank-padded lbrepl_.
#include "tv/strrepl.h"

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
#include "tv/usercommon.h"
#include "usercommon.h"

namespace {

// STRTABLE with entries 3.. of the given names and values (big-endian lengths).
void writeStrTable(const tvtest::TempDir &d,
                   const std::vector<std::pair<std::string, std::string>> &e) {
  // Entries start at index 3, so the last one is e.size() + 2: eight entries give 12288 + 160 * 10
  // = 13888 bytes. The blank fill pads names and values to their full width.
  std::vector<unsigned char> bytes(12288 + 160 * (e.size() + 2), ' ');
  // The first 1024 bytes hold 256 lengths of four bytes. Zeroing them leaves the slots not written
  // below, 1 and 2 among them, with length 0 instead of four blanks.
  std::memset(bytes.data(), 0, 1024);
  for (size_t k = 0; k < e.size(); ++k) {
    size_t i = k + 3;
    // Sets just the low byte of the big-endian length, which is enough for values of at most 160
    // characters. Entry 3 has its low byte at offset 4 * 2 + 3 = 11.
    bytes[4 * (i - 1) + 3] = static_cast<unsigned char>(e[k].second.size());
    // The copy has no bound of its own: a name over 12 characters would spill into the next name,
    // and a value over 160 into the next value or past the buffer.
    std::memcpy(bytes.data() + 1024 + 12 * (i - 1), e[k].first.data(), e[k].first.size());
    std::memcpy(bytes.data() + 12288 + 160 * (i - 1), e[k].second.data(), e[k].second.size());
  }
  std::ofstream(d.path() + "/STRTABLE", std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void writeSysKeys(const tvtest::TempDir &d, const std::vector<int32_t> &words) {
  std::ofstream(d.path() + "/SYSKEY.TAB", std::ios::binary)
      .write(reinterpret_cast<const char *>(words.data()),
             static_cast<std::streamsize>(words.size() * 4));
}

class Strrepl : public ::testing::Test {
protected:
  tvtest::TempDir d{"tvstrrepl"};
  void SetUp() override {
    // A refers to B to test nesting: "a#Bz" becomes "abz", since the name ends at the lower-case
    // z. SELF and the LOOP pair never come to an end by themselves.
    writeStrTable(d, {{"A", "a#Bz"},
                      {"B", "b"},
                      {"SELF", "<#SELF>"},
                      {"LOOP1", "#LOOP2"},
                      {"LOOP2", "#LOOP1"},
                      {"SP", "with blank   "},
                      {"MISS", "x#NOPE"},
                      {"X", "#"}});
    // The position in the list is the key number, so #SYS(2) gives 17 and #SYS(9) lies past the
    // end of the table.
    writeSysKeys(d, {5, 0, 17});
    T0cacheflush();
    setenv("TVPATH", d.path().c_str(), 1);
    T0pathvecResetForTest();
    T0pathnameResetForTest();
    T0syskeyResetForTest();
    T0usercommonResetForTest();
    // These words must be stored after the user common is reset, or #UC(-36) and #UC(8192) would
    // not find 4 and -9.
    ASSERT_EQ(Tvpuc(4, -36), 0);
    ASSERT_EQ(Tvpuc(-9, 8192), 0);
  }
  void TearDown() override {
    T0cacheflush();
    T0usercommonResetForTest();
  }
};

} // namespace

TEST_F(Strrepl, Expansions) {
  struct Case {
    const char *text;
    int want;
    // On failure this depends on the cause: a missing entry leaves its name, a bad #UC the text
    // from that reference on, a bad #SYS the text built so far. #SELF adds one "<" per level and
    // stops with -2 after five.
    const char *out;
  } cases[] = {
      {"no references", 0, "no references"},
      {"", 0, ""},
      {"cost ## 5", 0, "cost # 5"},
      {"####", 0, "##"},
      {"x#UC(-36)y", 0, "x4y"},
      {"#UC(8192)", 0, "-9"},
      {"#UC(-35)", 0, "0"},
      {"#UC(-101)|#UC(7", 0, "0|0"}, // a reference without ")" runs to the end
      {"#UC(9000)", -1, "#UC(9000)"},
      {"ab#UC(-102)cd", -1, "#UC(-102)cd"},
      {"#UC(99999999999999999999)", -1, "#UC(99999999999999999999)"},
      {"k=#SYS(2).", 0, "k=17."},
      {"k=#SYS(0)", 0, "k=5"},
      {"k=#SYS(9)", -1, "k="},
      {"k=#SYS(-1)", -1, "k="},
      {"[#A!]", 0, "[abz!]"},
      {"#B#B", 0, "bb"},
      {"#Bb", 0, "bb"}, // the name stops at the lower-case letter
      {"#SP|", 0, "with blank|"},
      {"#X", -1, ""}, // an entry holding a lone "#": a reference without a name
      {"a#", -1, ""},
      {"# x", -1, ""},
      {"pre #NOPE post", -1, "NOPE"},
      {"#MISS", -1, "NOPE"},
      {"#SELF", -2, "<<<<<"},
      {"#LOOP1", -2, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // Cleared for each row, so a pointer left from the row before cannot pass for a result.
    // Failing calls must set it too.
    const char *out = nullptr;
    EXPECT_EQ(Tvstrrepl(c.text, &out), c.want) << "row " << i << ": " << c.text;
    ASSERT_NE(out, nullptr) << "row " << i;
    EXPECT_STREQ(out, c.out) << "row " << i << ": " << c.text;
  }
  const char *out = nullptr;
  EXPECT_EQ(Tvstrrepl(nullptr, &out), kBadParameter);
  EXPECT_EQ(Tvstrrepl("x", nullptr), kBadParameter);
}

TEST_F(Strrepl, BlankPaddedForm) {
  struct Case {
    // The marker has to be a single "#". Another character or a length of 2 gives -3 and leaves
    // the destination untouched.
    const char *marker;
    long markerLen;
    const char *text; // blank-padded to 16 below
    // The result is cut or blank-padded to this length, and a cut is no error: "[#A!]" expands to
    // "[abz!]", of which four characters remain, with status 0.
    long dstLen;
    int want;
    std::string dst;
  } cases[] = {
      {"#", 1, "cost ## 5", 12, 0, "cost # 5    "},
      {"#", 1, "v#UC(-36)", 3, 0, "v4 "},
      {"#", 1, "[#A!]", 4, 0, "[abz"}, // cut at the field length
      {"#", 1, "#NOPE", 6, -1, "NOPE  "},
      {"##", 2, "x", 4, -3, "????"},
      {"$", 1, "x", 4, -3, "????"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // Holds no closing NUL; the call gets the length separately. A row's text may therefore have
    // at most 16 characters.
    char text[16];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, c.text, std::strlen(c.text));
    std::string dst(static_cast<size_t>(c.dstLen), '?');
    EXPECT_EQ(lbrepl_(c.marker, text, dst.data(), c.markerLen, sizeof text, c.dstLen), c.want)
        << "row " << i;
    EXPECT_EQ(dst, c.dst) << "row " << i;
  }
}

// Tests of the pieces the site tools share: the request header a client sends (read back with
// the library's own request reader), the server argument vector built from it, the routes, and
// the readable forms of directory words and cards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "toolkit.h"
#include "tv/transport.h"

namespace {

// Runs T0sxGetClientRequest with bytes waiting on descriptor 0 (a pipe), then puts the old
// descriptor 0 back. Returns the reader's result.
int ReadRequest(const std::vector<unsigned char> &bytes, AccountingBlock *block,
                std::string *text) {
  // Descriptor 0 is process-wide, so the old one is kept and put back; otherwise later tests would
  // read from this pipe.
  int saved = ::dup(0);
  int p[2];
  // -99 marks a failed set-up, so that it is not taken for a result of the reader.
  if (saved < 0 || ::pipe(p) != 0)
    return -99;
  // The whole request is written before anything reads it, so it must fit the pipe's buffer or the
  // write would block. The longest request in this file is 160 + 181 bytes. Closing the write end
  // afterwards gives a reader that asks for more an end of file instead of a hang.
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(p[1], bytes.data(), bytes.size()));
  ::close(p[1]);
  ::dup2(p[0], 0);
  ::close(p[0]);
  char *raw = nullptr;
  int rc = T0sxGetClientRequest(block, &raw);
  ::dup2(saved, 0);
  ::close(saved);
  // The reader hands over a buffer that the caller frees. If it leaves the pointer null, *text
  // keeps its old value.
  if (raw != nullptr)
    *text = raw;
  std::free(raw);
  return rc;
}

// inet_addr returns the address in network byte order, so the bytes in memory are the dotted
// numbers from left to right.
int32_t Addr(const char *dotted) { return static_cast<int32_t>(inet_addr(dotted)); }

// Packing cuts a text at four characters and fills a short one with blanks; unpacking drops the
// trailing blanks but keeps one in the middle. "ABCDEF" therefore comes back as "ABCD", and an
// empty text survives as four blanks.
TEST(ToolsHeader, PackedWordsKeepTheirCharacters) {
  struct Case {
    const char *text;
    const char *bytes; // the four bytes in memory
    const char *back;
  } cases[] = {
      {"JOE", "JOE ", "JOE"},     {"DIRS", "DIRS", "DIRS"}, {"", "    ", ""},
      {"ABCDEF", "ABCD", "ABCD"}, {"a b", "a b ", "a b"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int32_t w = tools::PackWord(c.text);
    // The bytes are compared, not the integer, because the integer's value depends on the host's
    // byte order.
    EXPECT_EQ(0, std::memcmp(&w, c.bytes, 4)) << "row " << i << " text \"" << c.text << "\"";
    EXPECT_EQ(c.back, tools::UnpackWord(w)) << "row " << i;
  }
}

// Texts of 5 to 120 bytes use the short form. The upper limit is the room in words 10 to 39, 30 *
// 4 = 120 bytes, so 121 needs the long form. Texts of up to four bytes also take it, and force
// selects it for any length.
TEST(ToolsHeader, LongFormForLongAndVeryShortTexts) {
  struct Case {
    size_t length;
    bool force;
    bool isLong;
  } cases[] = {
      {0, false, true},   {4, false, true},    {5, false, false}, {120, false, false},
      {121, false, true}, {2000, false, true}, {13, true, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::string text(cases[i].length, 'A');
    EXPECT_EQ(cases[i].isLong, tools::NeedsLongForm(text, cases[i].force))
        << "row " << i << " length " << cases[i].length;
  }
}

// The header has 40 words of four bytes, 160 in all, and word n starts at byte 4 * n: the user is
// word 3 at byte 12, the project word 4 at byte 16, the service word 8 at byte 32.
TEST(ToolsHeader, HeaderBytesOfBothForms) {
  tools::RequestFields f;
  f.server_addr = Addr("127.0.0.1");
  f.user = "JOE";
  f.project = 1234;
  f.service = "DIRS";
  // Short form: the text NUL-padded in words 10-39, word 9 zero, the project big-endian.
  std::vector<unsigned char> s = tools::BuildRequest(f, "MODIS L1B 1 5", false);
  // The size is asserted, not just expected, because the comparisons below read the vector at
  // fixed offsets.
  ASSERT_EQ(160u, s.size());
  const unsigned char addr[4] = {0x7F, 0, 0, 1}, project[4] = {0, 0, 0x04, 0xD2};
  EXPECT_EQ(0, std::memcmp(s.data(), addr, 4));
  EXPECT_EQ(0, std::memcmp(s.data() + 16, project, 4));
  EXPECT_EQ(0, std::memcmp(s.data() + 12, "JOE ", 4));
  EXPECT_EQ(0, std::memcmp(s.data() + 32, "DIRS", 4));
  EXPECT_EQ(0, std::memcmp(s.data() + 40, "MODIS L1B 1 5", 13));
  for (size_t i = 36; i < 40; ++i)
    EXPECT_EQ(0, s[i]) << "word 9 byte " << i;
  // The 13 characters of text start at byte 40, so the padding begins at byte 53.
  for (size_t i = 53; i < 160; ++i)
    EXPECT_EQ(0, s[i]) << "padding byte " << i;
  // Long form: the length big-endian in words 9 and 10, nothing else in the text field, the
  // text after the header.
  std::string text(200, 'x');
  // Force is false here; 200 bytes are over the 120-byte limit, so the length alone selects the
  // long form.
  std::vector<unsigned char> l = tools::BuildRequest(f, text, false);
  ASSERT_EQ(360u, l.size());
  const unsigned char len[4] = {0, 0, 0, 200};
  EXPECT_EQ(0, std::memcmp(l.data() + 36, len, 4));
  EXPECT_EQ(0, std::memcmp(l.data() + 40, len, 4));
  for (size_t i = 44; i < 160; ++i)
    EXPECT_EQ(0, l[i]) << "text field byte " << i;
  EXPECT_EQ(text, std::string(l.begin() + 160, l.end()));
}

// What a client sends comes back through the library's request reader unchanged, and the
// argument vector built from it carries the numbers a server expects.
TEST(ToolsHeader, RoundTripThroughTheRequestReader) {
  // The rows cover both forms: "TMI" goes long because it has only three characters, 120 bytes
  // just fit the short form, 181 bytes are too many for it, and the last row is forced. Word 9
  // carries a length in the long form but is expected to be 0 after the reader, as in the short
  // form.
  struct Case {
    std::string text;
    bool force;
    int32_t clientBytes; // word 9 after the reader
  } cases[] = {
      {"MODIS L1B 1 5 DAY=2005123", false, 0},
      {"TMI", false, 0},
      {std::string(120, 'M'), false, 0},
      {"MODIS L1B ALL TIME=10:00 16:00 " + std::string(150, 'B'), false, 0},
      {"MODIS L1B 1 5", true, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    tools::RequestFields f;
    f.server_addr = Addr("127.0.0.1");
    f.user = "JOE";
    f.project = 1234;
    f.service = "DIRS";
    AccountingBlock block{};
    std::string text;
    ASSERT_EQ(0, ReadRequest(tools::BuildRequest(f, c.text, c.force), &block, &text))
        << "row " << i;
    EXPECT_EQ(c.text, text) << "row " << i;
    EXPECT_EQ(c.clientBytes, block.word[kAcctClientBytes]) << "row " << i;
    // The fallback address is 0, so the address in argument 1 can only have come from the request
    // header.
    std::vector<std::string> argv = tools::ServerArgv("korvanix", block, 0, text);
    ASSERT_EQ(8u, argv.size()) << "row " << i;
    EXPECT_EQ("korvanix", argv[0]);
    EXPECT_EQ("16777343", argv[1]) << "row " << i; // 127.0.0.1 as the host reads it
    EXPECT_EQ("0", argv[2]) << "row " << i;
    EXPECT_EQ(std::to_string(tools::PackWord("JOE")), argv[3]) << "row " << i;
    // The project stays as it was sent, bytes 00 00 04 D2. A little-endian host reads them as
    // 0xD2040000, which is -771489792 as a signed number.
    EXPECT_EQ("-771489792", argv[4]) << "row " << i; // project 1234, network order
    EXPECT_EQ(std::to_string(tools::PackWord("DIRS")), argv[5]) << "row " << i;
    EXPECT_EQ("0", argv[6]) << "row " << i;
    EXPECT_EQ(c.text, argv[7]) << "row " << i;
  }
}

// The address passed in is used only while the block's own address word is 0. Once the header
// names an address, that one wins, as the second call shows.
TEST(ToolsHeader, ZeroServerAddressTakesTheConnectionsAddress) {
  AccountingBlock block{};
  std::vector<std::string> argv = tools::ServerArgv("pelixond", block, Addr("10.1.2.3"), "TMI");
  EXPECT_EQ(std::to_string(Addr("10.1.2.3")), argv[1]);
  block.word[kAcctServerAddr] = Addr("192.168.0.9");
  argv = tools::ServerArgv("pelixond", block, Addr("10.1.2.3"), "TMI");
  EXPECT_EQ(std::to_string(Addr("192.168.0.9")), argv[1]);
}

// A route splits at its first "=", so "A=b=c" gives program "b=c". Both sides must be non-empty
// and the group may not contain a blank; a refused text leaves the route empty. Choosing compares
// the group with case and takes the first match, so the second MODIS route has no effect, and a
// group without a route gets the default.
TEST(ToolsRoutes, ParseAndChoose) {
  struct Parse {
    const char *text;
    bool ok;
    const char *group;
    const char *program;
  } parses[] = {
      {"MODIS=korvanix", true, "MODIS", "korvanix"},
      {"TMI=/opt/tv/bin/pelixond", true, "TMI", "/opt/tv/bin/pelixond"},
      {"A=b=c", true, "A", "b=c"},
      {"MODIS", false, "", ""},
      {"=korvanix", false, "", ""},
      {"MODIS=", false, "", ""},
      {"MO DIS=korvanix", false, "", ""},
  };
  for (size_t i = 0; i < sizeof parses / sizeof parses[0]; ++i) {
    tools::Route r;
    EXPECT_EQ(parses[i].ok, tools::ParseRoute(parses[i].text, &r)) << "row " << i;
    EXPECT_EQ(parses[i].group, r.group) << "row " << i;
    EXPECT_EQ(parses[i].program, r.program) << "row " << i;
  }
  std::vector<tools::Route> routes = {
      {"MODIS", "korvanix"}, {"TMI", "pelixond"}, {"MODIS", "other"}};
  struct Choose {
    const char *group;
    const char *dflt;
    const char *program;
  } chooses[] = {
      {"MODIS", "", "korvanix"},
      {"TMI", "x", "pelixond"},
      {"modis", "", ""},
      {"GOES", "fallback", "fallback"},
      {"", "", ""},
  };
  for (size_t i = 0; i < sizeof chooses / sizeof chooses[0]; ++i)
    EXPECT_EQ(chooses[i].program, tools::ChooseProgram(routes, chooses[i].dflt, chooses[i].group))
        << "row " << i << " group " << chooses[i].group;
}

TEST(ToolsRoutes, RouteTables) {
  struct Case {
    const char *text;
    int bad;
    size_t routes;
    const char *dflt;
    const char *tmi; // program chosen for group TMI
  } cases[] = {
      {"MODIS=korvanix\nTMI=pelixond\n", 0, 2, "", "pelixond"},
      {"# site routes\n\n  MODIS=korvanix  \n*=/opt/tv/bin/korvanix\n", 0, 1,
       "/opt/tv/bin/korvanix", "/opt/tv/bin/korvanix"},
      {"MODIS=korvanix\nTMI pelixond\n", 2, 0, "keep", "keep"},
      {"", 0, 0, "keep", "keep"},
      {"TMI=a\r\nTMI=b", 0, 2, "", "a"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::vector<tools::Route> routes;
    // Rows that must leave the default alone, a bad or an empty table, start from "keep" so that a
    // change would show. The others start empty.
    std::string dflt = cases[i].bad != 0 || cases[i].text[0] == '\0' ? "keep" : "";
    EXPECT_EQ(cases[i].bad, tools::ParseRouteTable(cases[i].text, &routes, &dflt)) << "row " << i;
    EXPECT_EQ(cases[i].routes, routes.size()) << "row " << i;
    EXPECT_EQ(cases[i].dflt, dflt) << "row " << i;
    EXPECT_EQ(cases[i].tmi, tools::ChooseProgram(routes, dflt, "TMI")) << "row " << i;
  }
}

// Leading blanks are skipped and a dot belongs to the word. A first word of the form KEY=value is
// a keyword, not a group, so the result is empty.
TEST(ToolsRoutes, GroupIsTheFirstWordOfTheRequest) {
  struct Case {
    const char *text;
    const char *group;
  } cases[] = {
      {"MODIS L1B 1 5 DAY=2005123", "MODIS"},
      {"   TMI ALL", "TMI"},
      {"SITE.TMI ALL", "SITE.TMI"},
      {"MODIS", "MODIS"},
      {"", ""},
      {"DAY=2005123", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].group, tools::RequestGroup(cases[i].text))
        << "row " << i << " text \"" << cases[i].text << "\"";
}

// A keyword in second place is not taken as the descriptor, so "MODIS DAY=2005123" has a group but
// an empty descriptor.
TEST(ToolsRoutes, DatasetIsTheFirstTwoWords) {
  struct Case {
    const char *text;
    const char *group;
    const char *descriptor;
  } cases[] = {
      {"MODIS L1B 1 5 DAY=2005123", "MODIS", "L1B"},
      {"TMI ALL", "TMI", "ALL"},
      {"MODIS", "MODIS", ""},
      {"MODIS DAY=2005123", "MODIS", ""},
      {"", "", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const tools::Dataset ds = tools::RequestDataset(cases[i].text);
    EXPECT_EQ(cases[i].group, ds.group) << "row " << i;
    EXPECT_EQ(cases[i].descriptor, ds.descriptor) << "row " << i;
  }
}

// Valid sequences pass through, and each byte that is not part of one becomes \xHH with capital
// digits. Only the offending bytes are replaced: in the row with a lead byte before "(", the "("
// stays. A NUL counts as valid, and its row gives a length because a C string would end there.
TEST(ToolsForms, ValidUtf8) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x9b\xb0", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x9b\xb0"},
      {"h\xe9llo", "h\\xE9llo"},                    // a Latin-1 byte
      {"\xc3", "\\xC3"},                            // a sequence cut short at the end
      {"\xc3(", "\\xC3("},                          // a lead byte without its continuation
      {"\xc0\xaf", "\\xC0\\xAF"},                   // an overlong form of '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
      {"\x80x", "\\x80x"},                          // a lone continuation byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].shown, tools::ValidUtf8(cases[i].text)) << "row " << i;
}

// A day is (year - 1900) * 1000 + day of year, so 105123 is day 123 of 2005: 120 days to the end
// of April, then 3 May. Day 366 is good in 2004 but gives "?" in 2005, which has 365 days. A time
// is hours, minutes and seconds packed in decimal; one out of range is shown as the bare number,
// such as 126000 with its 60 minutes.
TEST(ToolsForms, DatesAndTimes) {
  struct Day {
    int32_t iyd;
    const char *yearDay;
    const char *calendar;
  } days[] = {
      {105123, "2005-123", "2005-05-03"},
      {104366, "2004-366", "2004-12-31"},
      {98001, "1998-001", "1998-01-01"},
      {105366, "?", "?"},
      {0, "?", "?"},
      {-5, "?", "?"},
  };
  for (size_t i = 0; i < sizeof days / sizeof days[0]; ++i) {
    EXPECT_EQ(days[i].yearDay, tools::FormatYearDay(days[i].iyd)) << "row " << i;
    EXPECT_EQ(days[i].calendar, tools::FormatCalendar(days[i].iyd)) << "row " << i;
  }
  struct Time {
    int32_t hms;
    const char *text;
  } times[] = {
      {123456, "12:34:56"}, {500, "00:05:00"}, {0, "00:00:00"},    {235959, "23:59:59"},
      {240000, "240000"},   {-1, "-1"},        {126000, "126000"}, {123460, "123460"},
  };
  for (size_t i = 0; i < sizeof times / sizeof times[0]; ++i)
    EXPECT_EQ(times[i].text, tools::FormatTime(times[i].hms)) << "row " << i;
}

// Bit 0 of the first map is band 1 and bit 0 of the second is band 33. Neighbouring bands join
// into a range, also across the two words: the top bit of the first and the lowest of the second
// give "32-33". No bands at all gives "-".
TEST(ToolsForms, BandMaps) {
  struct Case {
    // The maps are unsigned here because values such as 0x80000000 would be a narrowing error in a
    // braced list of int32_t.
    uint32_t map1, map2;
    const char *text;
  } cases[] = {
      {0x7F, 0, "1-7"},         {0xFFFFFFFF, 0x3F, "1-38"}, {0, 0, "-"},
      {0x5, 0, "1,3"},          {0x180, 0, "8-9"},          {0, 1, "33"},
      {0x80000000, 1, "32-33"}, {0x1FF, 0, "1-9"},          {0, 0x80000000, "64"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].text, tools::FormatBands(static_cast<int32_t>(cases[i].map1),
                                                static_cast<int32_t>(cases[i].map2)))
        << "row " << i;
}

// The label must equal the whole text before the " = ". "Center" alone therefore finds nothing,
// and "Longitude resolution (km)" does not match the card that starts with "Computed". A value
// with characters after the number, "12abc", counts as not found.
TEST(ToolsForms, CentreFromCards) {
  const char *texts[] = {
      "Center latitude = -12.340000", "Computed Latitude resolution (km) = 6.000000",
      "Center longitude = 35.250000", "Computed Longitude resolution (km) = 3.000000",
      "Latitude resolution (km) = 6", "Odd card = 12abc"};
  std::string area;
  for (const char *t : texts) {
    std::string card = t;
    // Cards lie end to end, 80 bytes each and blank-filled, with no terminator between them, so a
    // reader must go by the card width.
    card.resize(80, ' ');
    area += card;
  }
  struct Case {
    const char *label;
    bool found;
    double value;
  } cases[] = {
      {"Center latitude", true, -12.34},
      {"Center longitude", true, 35.25},
      {"Latitude resolution (km)", true, 6},
      {"Longitude resolution (km)", false, 0},
      {"Odd card", false, 0},
      {"Center", false, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    auto v = tools::CardNumber(area.data(), 6, cases[i].label);
    ASSERT_EQ(cases[i].found, v.has_value()) << "row " << i << " label " << cases[i].label;
    if (v) {
      EXPECT_DOUBLE_EQ(cases[i].value, *v) << "row " << i;
    }
  }
  // The longitude is the third card, so a count of 2 must hide it although its bytes are in the
  // area.
  EXPECT_FALSE(tools::CardNumber(area.data(), 2, "Center longitude").has_value())
      << "only the cards counted are read";
  // CardText takes an index from 0 and drops the blanks that fill the card.
  EXPECT_EQ("Center longitude = 35.250000", tools::CardText(area.data(), 2));
}

// Quotes, backslashes and control characters are escaped for JSON after bad UTF-8 has been written
// out. The byte FF first becomes the text \xFF, and then its backslash is doubled like any other.
TEST(ToolsForms, JsonStringsAndNumbers) {
  struct Case {
    std::string text;
    const char *json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"RAW \"", "\"say \\\"RAW \\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nend\t", "\"line\\nend\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      // Bytes that are not UTF-8 are written out, valid UTF-8 stays itself.
      {"\xff", "\"\\\\xFF\""},
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].json, tools::JsonString(cases[i].text)) << "row " << i;
  // ParseNumber accepts a text only if all of it is a number within the bounds. Trailing letters,
  // an empty text and a value too large for a long give no result, not a partial or clamped one.
  struct Num {
    const char *text;
    long lo, hi;
    bool ok;
    long value;
  } nums[] = {
      {"4711", 1, 65535, true, 4711}, {"0", 0, 65535, true, 0},
      {"0", 1, 65535, false, 0},      {"65536", 0, 65535, false, 0},
      {"12x", 0, 99, false, 0},       {"", 0, 99, false, 0},
      {"-5", -10, 10, true, -5},      {"99999999999999999999", 0, 1, false, 0},
  };
  for (size_t i = 0; i < sizeof nums / sizeof nums[0]; ++i) {
    auto v = tools::ParseNumber(nums[i].text, nums[i].lo, nums[i].hi);
    ASSERT_EQ(nums[i].ok, v.has_value()) << "row " << i << " text " << nums[i].text;
    if (v) {
      EXPECT_EQ(nums[i].value, *v) << "row " << i;
    }
  }
}

} // namespace

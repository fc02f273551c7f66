// The image directory's wire order, comment cards and the per-image block.
#include "tv/reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "tv/trace.h"

namespace {

// Checks how one image's reply is built and sent: text goes into 80-character card slots, the
// 64-word directory is turned from host to wire order, and both leave on descriptor 1 behind a
// byte count. The smaller steps are tested on memory alone. The tests of SendImageReply capture
// descriptor 1, where word n of the directory lies at byte 8 + 4 * n of an image's output. They
// also follow the accounting block, whose sent-bytes word carries over from one image to the next.
// The expected bytes assume a little-endian host.
void PutText(ImageDirectory &d, int word, const char *four) { std::memcpy(&d.word[word], four, 4); }

// Directory words whose four bytes must stay in place in T0dirswap. Word 20 is left out because
// its content decides: the test below gives it unprintable bytes, so there it is swapped like a
// number.
bool IsTextWord(int w) {
  return (w >= 24 && w <= 31) || w == 51 || w == 52 || (w >= 55 && w <= 57);
}

} // namespace

TEST(Reply, AddCardPadsAndCuts) {
  // s85 has five characters too many. Its card must be 80 times F, and the count of changed bytes
  // would show a tail that ran on into the next slot.
  const std::string s80(80, 'E'), s85 = std::string(80, 'F') + "GHIJK";
  struct Case {
    std::string text;
    int index;
    int result;
    std::string card; // expected 80 characters at the index ("" when nothing stored)
  } cases[] = {
      {"Center latitude = -12.340000", 0, 0, "Center latitude = -12.340000" + std::string(52, ' ')},
      {s80, 1, 0, s80},
      {s85, 2, 0, std::string(80, 'F')},
      {"", 3, 0, std::string(80, ' ')},
      {"LAST", kMaxCards - 1, 0, "LAST" + std::string(76, ' ')},
      {"OUT", kMaxCards, -1, ""},
      {"OUT", -1, -1, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // No card contains '#', so a byte that is no longer '#' was written by AddCard. The area has
    // exactly kMaxCards slots, which makes kMaxCards - 1 the last valid index and kMaxCards and -1
    // the nearest refused ones.
    std::vector<char> area(static_cast<size_t>(kMaxCards) * 80, '#');
    std::string text = c.text;
    EXPECT_EQ(c.result, AddCard(text.c_str(), area.data(), 80, c.index)) << "row " << i;
    EXPECT_EQ(c.text, text) << "row " << i; // the caller's text is not changed
    size_t changed = 0;
    for (char ch : area)
      changed += ch != '#';
    if (c.result == 0) {
      EXPECT_EQ(c.card, std::string(&area[static_cast<size_t>(c.index) * 80], 80)) << "row " << i;
      EXPECT_EQ(80u - static_cast<size_t>(std::count(c.card.begin(), c.card.end(), '#')), changed)
          << "row " << i; // nothing outside the card
    } else {
      EXPECT_EQ(0u, changed) << "row " << i;
    }
  }
  char area[80];
  EXPECT_EQ(kBadParameter, AddCard(nullptr, area, 80, 0));
  EXPECT_EQ(kBadParameter, AddCard("x", nullptr, 80, 0));
  EXPECT_EQ(kBadParameter, AddCard("x", area, 0, 0));
}

TEST(Reply, PrintableWord) {
  // The rows mark the accepted range, 0x20 to 0x7E: blank and '~' are its ends, 0x1F and 0x7F just
  // miss it. One byte outside is enough to refuse the word, and 0xC3 is negative where char is
  // signed.
  struct Case {
    const char bytes[4];
    int result;
  } cases[] = {
      {{'A', 'B', 'C', 'D'}, 1},        {{' ', ' ', ' ', ' '}, 1}, {{'~', '~', '~', '~'}, 1},
      {{'A', 'B', 0x1F, 'D'}, 0},       {{0x41, 0, 0, 0}, 0},      {{'A', 'B', 'C', 0x7F}, 0},
      {{'M', 'O', 'D', char(0xC3)}, 0}, {{0, 0, 0, 0}, 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].result, ischar_(cases[i].bytes)) << "row " << i;
  EXPECT_EQ(0, ischar_(nullptr));
}

TEST(Reply, DirectoryWireOrderPerWord) {
  ImageDirectory d{};
  // w stays below 64, so just the low byte varies: word 5 is 0x01020305, which is 05 03 02 01 in
  // memory and 01 02 03 05 on the wire.
  for (int w = 0; w < 64; ++w)
    d.word[w] = 0x01020300 + w; // bytes 00+w 03 02 01 in memory: never all printable
  ImageDirectory wire = d;
  ASSERT_EQ(0, T0dirswap(&wire));
  for (int w = 0; w < 64; ++w) {
    unsigned char be[4] = {0x01, 0x02, 0x03, static_cast<unsigned char>(w)};
    if (IsTextWord(w))
      EXPECT_EQ(tvtest::bytes(&d.word[w], 4), tvtest::bytes(&wire.word[w], 4)) << "word " << w;
    else
      EXPECT_EQ(tvtest::bytes(be, 4), tvtest::bytes(&wire.word[w], 4)) << "word " << w;
  }
  // The second pass restores everything because word 20 is unprintable in either byte order, so
  // both passes take it as a number.
  ASSERT_EQ(0, T0dirswap(&wire));
  EXPECT_EQ(0, std::memcmp(&d, &wire, sizeof d)); // applied twice: host order again
  EXPECT_EQ(kBadParameter, T0dirswap(nullptr));
}

TEST(Reply, Word20TextOrNumber) {
  // Word 20 stays as it is when all four bytes are printable and is reversed otherwise. 65 has one
  // printable byte, 0x41, and still goes out as 00 00 00 41. The last text holds a 0x01, so the
  // whole word is reversed. Its literals are split because a D or B straight after \x01 would be
  // read as another hex digit.
  struct Case {
    int32_t value; // used when text is null
    const char *text;
    std::string wire;
  } cases[] = {{0, "ABCD", "ABCD"},
               {65, nullptr, tvtest::bytes("\0\0\0\x41", 4)},
               {0, nullptr, tvtest::bytes("\0\0\0\0", 4)},
               {0,
                "AB\x01"
                "D",
                tvtest::bytes("D\x01"
                              "BA",
                              4)}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ImageDirectory d{};
    if (cases[i].text)
      PutText(d, 20, cases[i].text);
    else
      d.word[20] = cases[i].value;
    ASSERT_EQ(0, T0dirswap(&d));
    EXPECT_EQ(cases[i].wire, tvtest::bytes(&d.word[20], 4)) << "row " << i;
  }
}

TEST(Reply, ImageBlockBytes) {
  struct Case {
    int cards;
    // Covers what follows the count itself: 4 + 256 + 80 * cards, so 6 cards give 740 (0x02E4).
    // The whole output is therefore 4 + count bytes long.
    int32_t count;
    std::string countBytes;
  } cases[] = {{6, 740, tvtest::bytes("\0\0\x02\xE4", 4)},
               {0, 260, tvtest::bytes("\0\0\x01\x04", 4)},
               {10, 1060, tvtest::bytes("\0\0\x04\x24", 4)}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    ImageDirectory d{};
    d.word[0] = 7;
    d.word[3] = 105123;
    PutText(d, 51, "MODS");
    PutText(d, 52, "RAW ");
    PutText(d, 20, "ABCD");
    d.word[63] = c.cards;
    std::vector<char> area(static_cast<size_t>(kMaxCards) * 80, '?');
    for (int k = 0; k < c.cards; ++k)
      ASSERT_EQ(0, AddCard(("card " + std::to_string(k)).c_str(), area.data(), 80, k));
    const ImageDirectory before = d;
    AccountingBlock b{};
    b.word[kAcctBytesSent] = 100;
    tvtest::Fd1Capture out;
    SendImageReply(nullptr, &d, area.data(), &b);
    std::string got = out.take();
    ASSERT_EQ(static_cast<size_t>(4 + c.count), got.size()) << "row " << i;
    EXPECT_EQ(c.countBytes, got.substr(0, 4)) << "row " << i;
    // This word goes out in host order, unlike the count before it: 0x270F (9999) with its low
    // byte first.
    EXPECT_EQ(tvtest::bytes("\x0F\x27\0\0", 4), got.substr(4, 4)) << "row " << i;
    std::string dir = got.substr(8, 256);
    EXPECT_EQ(tvtest::bytes("\0\0\0\x07", 4), dir.substr(0, 4)) << "row " << i;
    // Word 3 starts at byte 12 of the directory, and 105123 is 0x00019AA3.
    EXPECT_EQ(tvtest::bytes("\0\x01\x9A\xA3", 4), dir.substr(12, 4)) << "row " << i;
    EXPECT_EQ("ABCD", dir.substr(80, 4)) << "row " << i;
    EXPECT_EQ("MODS", dir.substr(204, 4)) << "row " << i;
    EXPECT_EQ("RAW ", dir.substr(208, 4)) << "row " << i;
    int32_t k = c.cards;
    (void)T0swbyt4(&k, 1);
    EXPECT_EQ(tvtest::bytes(&k, 4), dir.substr(252, 4)) << "row " << i;
    EXPECT_EQ(std::string(area.data(), static_cast<size_t>(c.cards) * 80), got.substr(264))
        << "row " << i;
    // The four bytes of the count are not added to the total: the first row ends at 100 + 740 =
    // 840.
    EXPECT_EQ(100 + c.count, b.word[kAcctBytesSent]) << "row " << i;
    EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d)) << "row " << i; // still host order
  }
}

TEST(Reply, BytesSentGrowsPerImage) {
  // Declared outside the loop so that the total survives between sends: 740 after six cards, then
  // 1060 more for ten makes 1800.
  AccountingBlock b{};
  std::vector<char> area(static_cast<size_t>(kMaxCards) * 80, ' ');
  struct Case {
    int cards;
    int32_t total;
  } cases[] = {{6, 740}, {10, 1800}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ImageDirectory d{};
    d.word[63] = cases[i].cards;
    tvtest::Fd1Capture out;
    SendImageReply(nullptr, &d, area.data(), &b);
    (void)out.take();
    EXPECT_EQ(cases[i].total, b.word[kAcctBytesSent]) << "row " << i;
  }
  // A directory without cards adds 260, which would pass INT32_MAX by 250. Signed overflow is
  // undefined, so the limit has to be applied before the addition.
  b.word[kAcctBytesSent] = INT32_MAX - 10;
  ImageDirectory d{};
  tvtest::Fd1Capture out;
  SendImageReply(nullptr, &d, area.data(), &b);
  (void)out.take();
  EXPECT_EQ(INT32_MAX, b.word[kAcctBytesSent]); // stops at the largest value
}

TEST(Reply, CardCountOutsideTheAreaIsBounded) {
  // word63 is the count the caller claims, sentCount the one that goes out. A negative count is
  // sent as 0, leaving 4 + 4 + 256 = 264 bytes. One above the limit is cut to kMaxCards, which
  // keeps the read inside the area. The directory must carry the limited count too, or it would
  // disagree with the cards behind it.
  struct Case {
    int32_t word63;
    size_t bytes;
    int32_t sentCount;
  } cases[] = {{-1, 264, 0}, {kMaxCards + 1, 264 + 80 * kMaxCards, kMaxCards}};
  std::vector<char> area(static_cast<size_t>(kMaxCards) * 80, 'c');
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ImageDirectory d{};
    d.word[63] = cases[i].word63;
    AccountingBlock b{};
    tvtest::Fd1Capture out;
    SendImageReply(nullptr, &d, area.data(), &b);
    std::string got = out.take();
    EXPECT_EQ(cases[i].bytes, got.size()) << "row " << i;
    int32_t k = cases[i].sentCount;
    (void)T0swbyt4(&k, 1);
    EXPECT_EQ(tvtest::bytes(&k, 4), got.substr(8 + 252, 4)) << "row " << i;
  }
  // Nothing at all without a directory, a block, or cards to send.
  AccountingBlock b{};
  ImageDirectory d{};
  // With two cards claimed, the null area in the third call really leaves something missing.
  d.word[63] = 2;
  tvtest::Fd1Capture out;
  SendImageReply(nullptr, nullptr, area.data(), &b);
  SendImageReply(nullptr, &d, area.data(), nullptr);
  SendImageReply(nullptr, &d, nullptr, &b);
  EXPECT_EQ("", out.take());
  EXPECT_EQ(0, b.word[kAcctBytesSent]);
}

TEST(Reply, TraceLinesOnlyWithASelfName) {
  tvtest::TempDir dir("tv-reply-");
  // Declared after dir and so destroyed before it. The trace file is read below by its relative
  // name, which depends on this working directory.
  tvtest::WorkingDir cwd(dir.path());
  T0traceResetForTest();
  T0SetTraceFlag(1);
  std::vector<char> area(6 * 80, ' ');
  ImageDirectory d{};
  d.word[63] = 6;
  AccountingBlock b{};
  {
    tvtest::Fd1Capture out;
    SendImageReply("KORVANIX", &d, area.data(), &b);
    // The flag is still on, but without a name this send must add nothing: the file holds one pair
    // of lines, from the call above.
    SendImageReply(nullptr, &d, area.data(), &b);
  }
  T0traceResetForTest();
  const std::string trace = tvtest::readFile("trce");
  EXPECT_EQ("KORVANIX   Dir Size = 64  Num Cards = 6\r\nKORVANIX   Send Byte Total = 740\r\n",
            trace);
}

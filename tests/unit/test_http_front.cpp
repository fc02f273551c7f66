// Tests of the head scanner of orda-http's front (tools/http_front.h): a table of request
// heads, each scanned whole and again one byte at a time, with the state, the end of the head,
// the announced body and the lines counted; the caps at their edges.
#include <gtest/gtest.h>

#include <string>

#include "http_front.h"

namespace {

using httpfront::HeadScanner;

// One row holds the bytes of a request and what a scan of them must give. Where the state is not
// kComplete, headEnd and body are fillers that Check does not compare.
struct Case {
  const char *name;
  std::string bytes;
  HeadScanner::State state;
  size_t headEnd; // when complete
  size_t body;    // when complete
  int lines;      // -1: depends on how the bytes arrive
};

// The caps are small so that short rows can reach them. The head that ends beyond this one is 16 +
// 3 + 1010 + 4 = 1033 bytes long.
constexpr size_t kMaxBytes = 1024;
// Header lines count, the request line does not. The line that breaks the cap is counted too, so
// five lines are refused with Lines() at 5.
constexpr int kMaxLines = 4;
constexpr size_t kMaxBody = 100;

// Has to stay above kCases: both are set up at run time in order of definition, and the first row
// copies this string and its size.
const std::string kGet = "GET /search?limit=1 HTTP/1.1\r\nHost: a\r\n\r\n";

// headEnd counts the bytes through the blank line. For the bare line feeds that is 15 + 8 + 1 =
// 24. For the announced body it is 23 + 20 + 2 = 45, without the two body bytes already there;
// body is the 12 from the header.
const Case kCases[] = {
    {"plain GET", kGet, HeadScanner::kComplete, kGet.size(), 0, 1},
    {"no head end yet", "GET / HTTP/1.1\r\nHost: a\r\n", HeadScanner::kMore, 0, 0, 1},
    {"bare line feeds", "GET / HTTP/1.0\nHost: a\n\n", HeadScanner::kComplete, 24, 0, 1},
    {"body announced", "POST /search HTTP/1.1\r\nContent-Length: 12\r\n\r\n{}",
     HeadScanner::kComplete, 45, 12, 1},
    {"same length twice", "POST / HTTP/1.1\r\ncontent-length: 2\r\nContent-Length:  2 \r\n\r\n",
     HeadScanner::kComplete, 59, 2, 2},
    {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n",
     HeadScanner::kBad, 0, 0, 2},
    {"length not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadScanner::kBad, 0,
     0, 1},
    {"length with a sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", HeadScanner::kBad, 0, 0,
     1},
    {"body too large", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", HeadScanner::kBodyTooLarge,
     0, 0, 1},
    {"body at the cap", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n", HeadScanner::kComplete,
     40, 100, 1},
    {"transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
     HeadScanner::kLengthRequired, 0, 0, 1},
    {"coding and length", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: x\r\n\r\n",
     HeadScanner::kLengthRequired, 0, 0, 2},
    {"lines at the cap", "GET / HTTP/1.1\r\na:1\r\nb:2\r\nc:3\r\nd:4\r\n\r\n",
     HeadScanner::kComplete, 38, 0, 4},
    {"one line too many", "GET / HTTP/1.1\r\na:1\r\nb:2\r\nc:3\r\nd:4\r\ne:5\r\n",
     HeadScanner::kFieldsTooLarge, 0, 0, 5},
    {"bytes beyond the cap", "GET / HTTP/1.1\r\nX: " + std::string(1100, 'a'),
     HeadScanner::kFieldsTooLarge, 0, 0, 0},
    {"request line beyond the cap", "GET /" + std::string(1100, 'a'), HeadScanner::kUriTooLong, 0,
     0, 0},
    {"head end beyond the cap", "GET / HTTP/1.1\r\nX: " + std::string(1010, 'a') + "\r\n\r\n",
     HeadScanner::kFieldsTooLarge, 0, 0, -1},
    {"empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", HeadScanner::kBad, 0, 0, 0},
    {"no version", "GET /\r\n\r\n", HeadScanner::kBad, 0, 0, 0},
    {"blank in the target", "GET /a b HTTP/1.1\r\n\r\n", HeadScanner::kBad, 0, 0, 0},
    {"method not a token", "G(T / HTTP/1.1\r\n\r\n", HeadScanner::kBad, 0, 0, 0},
    {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadScanner::kBad, 0, 0, 2},
    {"blank before colon", "GET / HTTP/1.1\r\nA : b\r\n\r\n", HeadScanner::kBad, 0, 0, 1},
    {"no colon", "GET / HTTP/1.1\r\nab\r\n\r\n", HeadScanner::kBad, 0, 0, 1},
    {"control byte in target", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), HeadScanner::kComplete,
     19, 0, 0},
};

void Check(const Case &c, HeadScanner &s, HeadScanner::State got, const char *how) {
  EXPECT_EQ(c.state, got) << c.name << " (" << how << ")";
  // These values are compared only once the state matched, so a wrong verdict does not bring
  // further failures about numbers that mean nothing then.
  if (c.state == HeadScanner::kComplete && got == c.state) {
    EXPECT_EQ(c.headEnd, s.HeadEnd()) << c.name << " (" << how << ")";
    EXPECT_EQ(c.body, s.BodyLength()) << c.name << " (" << how << ")";
  }
  if (c.lines >= 0) {
    EXPECT_EQ(c.lines, s.Lines()) << c.name << " (" << how << ")";
  }
}

TEST(HeadScanner, Table) {
  for (const Case &c : kCases) {
    HeadScanner whole(kMaxBytes, kMaxLines, kMaxBody);
    Check(c, whole, whole.Scan(c.bytes), "whole");
    // Byte by byte: the same verdict, reached at the byte that decides it.
    HeadScanner trickle(kMaxBytes, kMaxLines, kMaxBody);
    HeadScanner::State got = HeadScanner::kMore;
    // Scan is given the whole head so far each time, not just the new byte. The loop ends at the
    // first verdict; a row that stays kMore is fed to its last byte.
    for (size_t n = 1; n <= c.bytes.size() && got == HeadScanner::kMore; ++n)
      got = trickle.Scan(std::string_view(c.bytes).substr(0, n));
    Check(c, trickle, got, "byte by byte");
    // Once decided, more bytes change nothing.
    if (got != HeadScanner::kMore) {
      // The added bytes form a good head by themselves, so a refused scanner that went on reading
      // could change its verdict here.
      EXPECT_EQ(got, trickle.Scan(c.bytes + "GET / HTTP/1.1\r\n\r\n")) << c.name;
    }
  }
}

TEST(HeadScanner, RequestLineAndExpect) {
  HeadScanner s(kMaxBytes, kMaxLines, kMaxBody);
  ASSERT_EQ(HeadScanner::kComplete,
            s.Scan("POST /search?x=%22 HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: "
                   "5\r\n\r\n"));
  EXPECT_EQ("POST", s.Method());
  // The target is given as it was sent, with %22 left undecoded.
  EXPECT_EQ("/search?x=%22", s.Target());
  // Holds although the request wrote 100-Continue with a capital letter.
  EXPECT_TRUE(s.ExpectsContinue());
  HeadScanner plain(kMaxBytes, kMaxLines, kMaxBody);
  ASSERT_EQ(HeadScanner::kComplete, plain.Scan(kGet));
  EXPECT_FALSE(plain.ExpectsContinue());
}

// A flood of short header lines is refused at the line cap, whatever follows.
TEST(HeadScanner, FloodStopsAtTheCap) {
  // The byte cap is far off, so the line cap of 100 must decide. The request line of 16 bytes and
  // 101 lines of 5 bytes make 521, under the 1000 checked below. The byte cap gives the same
  // state, but only after some 6500 lines.
  HeadScanner s(32768, 100, kMaxBody);
  std::string flood = "GET / HTTP/1.1\r\n";
  HeadScanner::State got = HeadScanner::kMore;
  size_t fed = 0;
  while (got == HeadScanner::kMore && fed < 1000000) {
    flood += "a:b\r\n";
    fed = flood.size();
    got = s.Scan(flood);
  }
  EXPECT_EQ(HeadScanner::kFieldsTooLarge, got);
  EXPECT_EQ(101, s.Lines());
  EXPECT_LT(fed, 1000u);
}

TEST(HeadScanner, StatusTexts) {
  const struct {
    int status;
    const char *text;
  } rows[] = {{408, "Request Timeout"},    {411, "Length Required"},
              {413, "Payload Too Large"},  {414, "URI Too Long"},
              {429, "Too Many Requests"},  {431, "Request Header Fields Too Large"},
              {503, "Service Unavailable"}};
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
  for (const auto &r : rows)
    EXPECT_STREQ(r.text, httpfront::StatusText(r.status)) << r.status;
}

} // namespace

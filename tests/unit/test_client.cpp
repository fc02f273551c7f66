// The reply reader: decoding a reply stream back into images and the trailer.
#include "testutil.h"
#include "tv/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One image block as a server sends it: count, 9999, directory words, cards.
std::string Image(int cards, int32_t word0, int32_t word63, int32_t count = -1,
                  const char *word20 = nullptr) {
  // The directory is 64 words of 4 bytes, 256 in all. Numbers are written with beBytes, while word
  // 51 and an optional word 20 go in as plain characters, so the reader has to tell text from
  // numbers.
  std::string dir;
  for (int w = 0; w < 64; ++w) {
    if (w == 0)
      dir += tvtest::beBytes(word0);
    else if (w == 20 && word20)
      dir += std::string(word20, 4);
    else if (w == 20)
      dir += tvtest::beBytes(65);
    else if (w == 51)
      dir += "MODS";
    else if (w == 63)
      dir += tvtest::beBytes(word63);
    else
      dir += tvtest::beBytes(0);
  }
  // The image number goes out through hostBytes, unlike the count and the numeric directory words,
  // and the decoder still has to report it as 9999.
  std::string body = tvtest::hostBytes(9999) + dir;
  for (int k = 0; k < cards; ++k) {
    std::string card = "card " + std::to_string(k);
    card.resize(80, ' ');
    body += card;
  }
  // The count covers what follows it: 4 bytes of image number, 256 of directory and 80 per card,
  // so six cards give 260 + 480 = 740. A caller passes a count of zero or more to forge a wrong
  // one; a negative argument means the correct count, so streams with a negative count are built
  // by hand.
  return tvtest::beBytes(count >= 0 ? count : 260 + 80 * cards) + body;
}

// The trailer is 92 bytes: a zero word, the status, 72 message characters and three more words.
// The resize pads with blanks or cuts, so a message that is already 72 long keeps its NULs.
std::string Trailer(int32_t code, const std::string &message) {
  std::string m = message;
  m.resize(72, ' ');
  return tvtest::beBytes(0) + tvtest::beBytes(code) + m + tvtest::hostBytes(0x11) +
         tvtest::hostBytes(0x22) + tvtest::hostBytes(0);
}

// A zero count where the next image would start ends the images. The trailer opens with a zero
// word of its own, so a reply without images starts with two of them.
const std::string kEnd = tvtest::beBytes(0);

} // namespace

// The messages arrive padded with NULs, with blanks, or with a NUL and then blanks, and each must
// come back as the bare text. A negative status is still a complete reply, so the decoder returns
// 0 and the code is found in status only.
TEST(Client, DecodesImagesAndTrailer) {
  std::string nul72 = std::string("No images satisfy the selection criteria");
  nul72.resize(72, '\0');
  struct Case {
    std::string stream;
    int images;
    int32_t status;
    const char *message;
  } cases[] = {
      {kEnd + Trailer(0, ""), 0, 0, ""},
      {kEnd + Trailer(-30, nul72), 0, -30, "No images satisfy the selection criteria"},
      {kEnd + Trailer(-1001, std::string("Unable to parse client request") + '\0'), 0, -1001,
       "Unable to parse client request"},
      {Image(6, 1, 6) + Image(0, 2, 0) + kEnd + Trailer(0, "ok"), 2, 0, "ok"},
      {Image(6, 1, 6) + kEnd + Trailer(-30, "Invalid filename convention"), 1, -30,
       "Invalid filename convention"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0Reply r;
    EXPECT_EQ(0, T0replydecode(c.stream.data(), static_cast<long>(c.stream.size()), &r))
        << "row " << i;
    EXPECT_EQ(c.images, r.nimages) << "row " << i;
    EXPECT_EQ(1, r.has_trailer) << "row " << i;
    EXPECT_EQ(c.status, r.status) << "row " << i;
    EXPECT_STREQ(c.message, r.message) << "row " << i;
    EXPECT_EQ(0, r.extra_bytes) << "row " << i;
    // The last 92 bytes of the stream must be kept unchanged in trailer, beside the decoded status
    // and message.
    EXPECT_EQ(c.stream.substr(c.stream.size() - 92),
              std::string(reinterpret_cast<char *>(r.trailer), 92))
        << "row " << i;
    for (int k = 0; k < r.nimages; ++k) {
      const T0ReplyImage &im = r.images[k];
      EXPECT_EQ(9999, im.image_number) << "row " << i << " image " << k;
      // The streams number their images 1, 2 in word 0, so this checks both the order of the
      // images and the conversion of a numeric word.
      EXPECT_EQ(k + 1, im.directory.word[0]) << "row " << i << " image " << k;
      EXPECT_EQ(65, im.directory.word[20]) << "row " << i << " image " << k;
      EXPECT_EQ(0, std::memcmp(&im.directory.word[51], "MODS", 4)) << "row " << i;
      EXPECT_EQ(im.ncards, im.directory.word[63]) << "row " << i;
      EXPECT_EQ(260 + 80 * im.ncards, im.byte_count) << "row " << i;
      // An image without cards has no 80 bytes to build a string from, so the card text is
      // compared only when there is at least one.
      if (im.ncards > 0) {
        EXPECT_EQ(std::string("card 0") + std::string(74, ' '), std::string(im.cards, 80))
            << "row " << i;
      }
    }
    // Freeing also resets the count and the pointer, so the structure no longer refers to released
    // images.
    T0replyfree(&r);
    EXPECT_EQ(0, r.nimages);
    EXPECT_EQ(nullptr, r.images);
  }
}

// Word 20 can hold a number or four characters. The value 65 used elsewhere has three zero bytes
// and must be converted, while four printable bytes such as ABCD must keep their order in memory.
TEST(Client, PrintableWord20StaysText) {
  std::string s = Image(0, 1, 0, -1, "ABCD") + kEnd + Trailer(0, "");
  T0Reply r;
  ASSERT_EQ(0, T0replydecode(s.data(), static_cast<long>(s.size()), &r));
  ASSERT_EQ(1, r.nimages);
  EXPECT_EQ(0, std::memcmp(&r.images[0].directory.word[20], "ABCD", 4));
  T0replyfree(&r);
}

TEST(Client, FramingFaults) {
  // This block is 744 bytes with its count, so a cut at 500 falls among the cards and that image
  // is not counted as decoded.
  const std::string good = Image(6, 1, 6) + kEnd + Trailer(-30, "msg");
  // The card count is stated twice, by the byte count and by word 63, and both must agree: six
  // cards with word 63 at 5 is a mismatch, and so is a count of 741 in place of 740. A count of
  // 250 cannot even hold the 260 fixed bytes.
  struct Case {
    std::string stream;
    int result;
    int images; // decoded before the fault
    int has_trailer;
    // Bytes found after a complete trailer. A second end word and trailer make 4 + 92 = 96, and
    // the first trailer remains the one reported.
    long extra;
  } cases[] = {
      {"", kReplyShort, 0, 0, 0},
      {kEnd, kReplyShort, 0, 0, 0},
      {kEnd + Trailer(0, "").substr(4, 91), kReplyShort, 0, 0, 0},
      {good.substr(0, 500), kReplyShort, 0, 0, 0},
      {Image(6, 1, 6), kReplyShort, 1, 0, 0},
      {Image(6, 1, 5) + kEnd + Trailer(0, ""), kReplyCountMismatch, 0, 0, 0},
      {Image(6, 1, 6, 741) + kEnd + Trailer(0, ""), kReplyCountMismatch, 0, 0, 0},
      {Image(0, 1, 0, 250) + kEnd + Trailer(0, ""), kReplyCountMismatch, 0, 0, 0},
      // More cards than a server ever sends: a fault at once, not a wait for the bytes.
      {tvtest::beBytes(260 + 80 * 301) + kEnd + Trailer(0, ""), kReplyCountMismatch, 0, 0, 0},
      {tvtest::beBytes(-5) + Trailer(0, ""), kReplyCountMismatch, 0, 0, 0},
      {Image(0, 1, 0) + Image(2, 2, 3), kReplyCountMismatch, 1, 0, 0},
      {good + "X", kReplyExtraBytes, 1, 1, 1},
      {good + kEnd + Trailer(0, ""), kReplyExtraBytes, 1, 1, 96},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0Reply r;
    EXPECT_EQ(c.result, T0replydecode(c.stream.data(), static_cast<long>(c.stream.size()), &r))
        << "row " << i;
    EXPECT_EQ(c.images, r.nimages) << "row " << i;
    EXPECT_EQ(c.has_trailer, r.has_trailer) << "row " << i;
    EXPECT_EQ(c.extra, r.extra_bytes) << "row " << i;
    // A failed decode can still hold the images read before the fault, so the reply is freed
    // whatever the result was.
    T0replyfree(&r);
  }
  T0Reply r;
  EXPECT_EQ(kBadParameter, T0replydecode(nullptr, 4, &r));
  EXPECT_EQ(kBadParameter, T0replydecode("", 0, nullptr));
  T0replyfree(nullptr);
}

// The incremental reader on the streams of the whole-reply tables, handed over in pieces of
// every size from one byte up: the same images, trailer and result as T0replydecode.
TEST(Client, IncrementalReaderAgreesWithTheWholeDecode) {
  const std::string good = Image(6, 1, 6) + Image(0, 2, 0) + kEnd + Trailer(-30, "msg");
  // The HTTP line stands for an answer that is no reply stream at all: its first four characters,
  // read as a count, give a number far above 260 + 80 * 300 = 24260.
  const std::string streams[] = {
      kEnd + Trailer(0, ""),
      good,
      "",
      kEnd,
      good.substr(0, 500),
      Image(6, 1, 6),
      Image(6, 1, 5) + kEnd + Trailer(0, ""),
      Image(6, 1, 6, 741) + kEnd + Trailer(0, ""),
      tvtest::beBytes(-5) + Trailer(0, ""),
      Image(0, 1, 0) + Image(2, 2, 3),
      good + "X",
      good + kEnd + Trailer(0, ""),
      "HTTP/1.1 400 Bad Request\r\n\r\n",
      // A count above the largest block a server sends (300 cards) is a framing fault at once,
      // before its bytes have come.
      tvtest::beBytes(260 + 80 * 301),
  };
  for (size_t i = 0; i < sizeof streams / sizeof streams[0]; ++i) {
    const std::string &stream = streams[i];
    T0Reply whole;
    const int expected = T0replydecode(stream.data(), static_cast<long>(stream.size()), &whole);
    // One byte at a time splits every word, 7 keeps cutting at shifting places, 80 is the length
    // of a card, and 4096 is longer than any of these streams, so it delivers everything in one
    // feed.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{80}, size_t{4096}}) {
      T0ReplyReader *rd = T0replyreadernew();
      ASSERT_NE(nullptr, rd);
      int images = 0;
      int rc = kReplyMore;
      // Feeding goes on after the trailer, since extra bytes must be counted too, and stops at the
      // first negative result, which is a fault.
      for (size_t at = 0; at < stream.size() && rc >= 0; at += piece) {
        size_t n = std::min(piece, stream.size() - at);
        ASSERT_EQ(0, T0replyfeed(rd, stream.data() + at, static_cast<long>(n)));
        T0ReplyImage im;
        // One piece can complete several images, so the reader is drained before more bytes are
        // fed.
        while ((rc = T0replynext(rd, &im)) == kReplyImage) {
          ASSERT_LT(images, whole.nimages) << "row " << i << " piece " << piece;
          const T0ReplyImage &want = whole.images[images];
          EXPECT_EQ(0, std::memcmp(&want.directory, &im.directory, sizeof im.directory));
          EXPECT_EQ(want.ncards, im.ncards);
          EXPECT_EQ(
              std::string(want.cards ? want.cards : "", 80 * static_cast<size_t>(want.ncards)),
              std::string(im.cards ? im.cards : "", 80 * static_cast<size_t>(im.ncards)));
          ++images;
          // Each image handed out belongs to the caller and is freed here, not by
          // T0replyreaderfree.
          T0replyimagefree(&im);
          EXPECT_EQ(nullptr, im.cards);
        }
      }
      T0Reply end;
      EXPECT_EQ(expected, T0replyreaderend(rd, &end)) << "row " << i << " piece " << piece;
      EXPECT_EQ(whole.nimages, end.nimages) << "row " << i << " piece " << piece;
      EXPECT_EQ(whole.has_trailer, end.has_trailer) << "row " << i << " piece " << piece;
      EXPECT_EQ(whole.status, end.status) << "row " << i << " piece " << piece;
      EXPECT_STREQ(whole.message, end.message) << "row " << i << " piece " << piece;
      EXPECT_EQ(whole.extra_bytes, end.extra_bytes) << "row " << i << " piece " << piece;
      // The images were already handed out one by one, so the closing reply carries their number
      // but no array.
      EXPECT_EQ(nullptr, end.images);
      T0replyreaderfree(rd);
    }
    T0replyfree(&whole);
  }
}

TEST(Client, IncrementalReaderStates) {
  T0ReplyReader *rd = T0replyreadernew();
  ASSERT_NE(nullptr, rd);
  T0ReplyImage im;
  T0Reply end;
  // Nothing fed: more bytes needed, and the end without a trailer is a short reply.
  EXPECT_EQ(kReplyMore, T0replynext(rd, &im));
  // Asking for the end does not close the reader: it reports the state so far, and the feeds below
  // continue on the same reader.
  EXPECT_EQ(kReplyShort, T0replyreaderend(rd, &end));
  const std::string stream = Image(2, 1, 2) + kEnd + Trailer(-1, "Accounting data was not valid");
  ASSERT_EQ(0, T0replyfeed(rd, stream.data(), static_cast<long>(stream.size())));
  EXPECT_EQ(kReplyImage, T0replynext(rd, &im));
  T0replyimagefree(&im);
  EXPECT_EQ(kReplyTrailer, T0replynext(rd, &im));
  EXPECT_EQ(kReplyTrailer, T0replynext(rd, &im)) << "the trailer state stays";
  EXPECT_EQ(0, T0replyreaderend(rd, &end));
  EXPECT_EQ(-1, end.status);
  EXPECT_EQ(1, end.nimages);
  // Bytes after the trailer are counted, not kept.
  ASSERT_EQ(0, T0replyfeed(rd, "ab", 2));
  EXPECT_EQ(kReplyExtraBytes, T0replyreaderend(rd, &end));
  EXPECT_EQ(2, end.extra_bytes);
  T0replyreaderfree(rd);

  // A fault stays the answer, and later bytes change nothing.
  rd = T0replyreadernew();
  ASSERT_NE(nullptr, rd);
  // Two cards are sent but word 63 says 3, which makes the block a mismatch.
  const std::string bad = Image(2, 1, 3);
  ASSERT_EQ(0, T0replyfeed(rd, bad.data(), static_cast<long>(bad.size())));
  EXPECT_EQ(kReplyCountMismatch, T0replynext(rd, &im));
  EXPECT_EQ(nullptr, im.cards);
  // The feed still returns 0 after a fault, so a caller learns of the fault from T0replynext or
  // T0replyreaderend, not from here.
  ASSERT_EQ(0, T0replyfeed(rd, stream.data(), static_cast<long>(stream.size())));
  EXPECT_EQ(kReplyCountMismatch, T0replynext(rd, &im));
  EXPECT_EQ(kReplyCountMismatch, T0replyreaderend(rd, &end));
  EXPECT_EQ(0, end.nimages);
  T0replyreaderfree(rd);

  EXPECT_EQ(kBadParameter, T0replyfeed(nullptr, "x", 1));
  EXPECT_EQ(kBadParameter, T0replynext(nullptr, &im));
  EXPECT_EQ(kBadParameter, T0replyreaderend(nullptr, &end));
  T0replyreaderfree(nullptr);
  T0replyimagefree(nullptr);
}

TEST(Client, RoundTripThroughTheSender) {
  // What SendImageReply and T0sxdone write, read back.
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  // Standard output becomes the write end of the pipe until it is restored below. No check may
  // stand in between, because a failure message would be written into the reply. Nobody reads
  // meanwhile, so the reply must fit in the pipe: here 504 bytes of image and 96 of end word and
  // trailer.
  int saved = ::dup(1);
  ::dup2(p[1], 1);
  ::close(p[1]);
  // Each word gets its own value, the first one negative, so a swapped or misplaced word shows in
  // the comparison.
  ImageDirectory d{};
  for (int w = 0; w < 64; ++w)
    d.word[w] = w * 1000 - 7;
  std::memcpy(&d.word[20], "WXYZ", 4);
  std::memcpy(&d.word[24], "TRMM MICROWAVE INSTRUMENT\0\0\0\0\0\0\0", 32);
  // This replaces the loop's 62993, since the reader refuses a block whose word 63 differs from
  // its number of cards.
  d.word[63] = 3;
  std::vector<char> area(3 * 80);
  for (int k = 0; k < 3; ++k)
    (void)AddCard(("Card number " + std::to_string(k)).c_str(), area.data(), 80, k);
  AccountingBlock b{};
  SendImageReply(nullptr, &d, area.data(), &b);
  b.word[kAcctStatus] = -34;
  (void)T0sxSetStatus(&b, -34, "Invalid band number specified");
  (void)T0sxdone(&b);
  ::dup2(saved, 1);
  ::close(saved);
  // Restoring standard output closed the last write end, so the reader can meet the end of the
  // stream instead of waiting for more.
  T0Reply r;
  int rc = T0replyread(p[0], &r);
  ::close(p[0]);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(1, r.nimages);
  EXPECT_EQ(0, std::memcmp(&d, &r.images[0].directory, sizeof d));
  EXPECT_EQ(std::string(area.data(), area.size()), std::string(r.images[0].cards, 240));
  EXPECT_EQ(-34, r.status);
  EXPECT_STREQ("Invalid band number specified", r.message);
  T0replyfree(&r);
  // A failed read must also leave the reply in a state that can be freed.
  EXPECT_EQ(kReplyReadError, T0replyread(-1, &r));
  T0replyfree(&r);
}

// The service spine end to end: the test server run as the dispatcher runs a server, over
// pipes, socket pairs and loopback TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2e_util.h"

namespace {

// Runs the test server as a child process with a request string in its arguments, then checks its
// exit status, stderr, raw reply bytes, decoded reply and trace file. Each test builds a job
// through Job(), may adjust its peer or environment, and hands it to RunServer. A complete reply
// is a run of length-prefixed images, a zero end marker and a 92-byte trailer with status and
// message. Client failures are simulated by a peer that closes or never reads; the server must
// still exit with status 0.
const e2e::Link kLinks[] = {e2e::Link::kPipes, e2e::Link::kSocketPair, e2e::Link::kTcp};
// Parallel to kLinks: the tests use one index for both arrays, so keep order and length in step,
// along with the literal 3 in the loops.
const char *const kLinkNames[] = {"pipes", "socketpair", "tcp"};

// The working directory is the caller's temporary directory, which is where the tests look for the
// trce file. The directory must therefore outlive the run and any check on that file.
e2e::RunJob Job(const e2e::TempDir &dir, const std::string &request,
                e2e::Link link = e2e::Link::kPipes) {
  e2e::RunJob job;
  job.program = e2e::BinPath("tv-test-server");
  job.argv = e2e::ServerArgv("tv-test-server", request);
  job.workdir = dir.path();
  job.env = e2e::BaseEnv();
  job.link = link;
  return job;
}

// A range that runs past the end gives an empty string, so a short reply shows up as a failed
// comparison instead of an out-of-bounds read.
std::string Bytes(const std::vector<unsigned char> &v, size_t at, size_t n) {
  if (at + n > v.size())
    return "";
  return std::string(reinterpret_cast<const char *>(v.data() + at), n);
}

} // namespace

TEST(Spine, ImagesAndTrailerOverEveryLink) {
  struct Case {
    const char *request;
    int images;
    int cards;
    int32_t status;
    const char *message;
  } cases[] = {
      {"TEST IMAGES=2 CARDS=6", 2, 6, 0, ""},
      {"TEST IMAGES=1 CARDS=0", 1, 0, 0, ""},
      {"TEST", 0, 0, 0, ""},
      {"TEST STATUS=-30 MESSAGE=Nothing NULPAD=1", 0, 0, -30, "Nothing"},
      {"TEST IMAGES=3 CARDS=300 STATUS=-34 MESSAGE=Stopped", 3, 300, -34, "Stopped"},
  };
  for (size_t l = 0; l < 3; ++l) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case &c = cases[i];
      // A new directory for each run keeps a trce file from one row from affecting the absence
      // check in the next.
      e2e::TempDir dir;
      e2e::RunResult r = e2e::RunServer(Job(dir, c.request, kLinks[l]));
      std::string where = std::string(kLinkNames[l]) + " row " + std::to_string(i);
      ASSERT_TRUE(r.exited) << where << ": " << r.Describe();
      EXPECT_EQ(0, r.exit_status) << where << ": " << r.Describe();
      EXPECT_EQ("", r.err) << where;
      ASSERT_EQ(0, r.decode) << where << ": " << r.Describe();
      // Must be an ASSERT: the loop below indexes the decoded images by the expected count.
      ASSERT_EQ(c.images, r.reply.nimages) << where;
      for (int k = 0; k < c.images; ++k) {
        const T0ReplyImage &im = r.reply.images[k];
        // The fixed part is 260 bytes and each card adds 80, so 6 cards give 740 and 300 cards
        // give 24260. The 4-byte length prefix is not counted.
        EXPECT_EQ(260 + 80 * c.cards, im.byte_count) << where;
        EXPECT_EQ(9999, im.image_number) << where;
        EXPECT_EQ(k + 1, im.directory.word[0]) << where;
        // Images count from 1, so the first carries 105124 here.
        EXPECT_EQ(105123 + k + 1, im.directory.word[3]) << where;
        EXPECT_EQ(c.cards, im.ncards) << where;
        if (c.cards > 0) {
          EXPECT_EQ(e2e::PaddedCard("IMAGE " + std::to_string(k + 1) + " CARD 1"),
                    e2e::CardText(im, 0))
              << where;
        }
      }
      EXPECT_EQ(c.status, r.reply.status) << where;
      EXPECT_STREQ(c.message, r.reply.message) << where;
      EXPECT_FALSE(e2e::Exists(dir.Path("trce"))) << where; // no TRACE: no file
    }
  }
}

TEST(Spine, SixCardImageBytes) {
  e2e::TempDir dir;
  e2e::RunResult r = e2e::RunServer(Job(dir, "TEST IMAGES=1 CARDS=6 WORD20=ABCD"));
  ASSERT_EQ(0, r.decode) << r.Describe();
  // Length prefix, image, zero end marker, trailer: 840 bytes.
  ASSERT_EQ(4u + 740u + 4u + 92u, r.bytes.size());
  // The length prefix is big-endian: 740 is 0x02E4. The explicit size keeps the leading NULs,
  // which would otherwise end the literal at once.
  EXPECT_EQ(std::string("\0\0\x02\xE4", 4), Bytes(r.bytes, 0, 4));
  // The image number is little-endian, unlike the length before it: 9999 is 0x270F, sent as 0F 27
  // 00 00.
  EXPECT_EQ(std::string("\x0F\x27\0\0", 4), Bytes(r.bytes, 4, 4));
  // The directory starts at offset 8, after the length and image number, with 4 bytes a word, so
  // word 20 lies at 8 + 80.
  EXPECT_EQ("ABCD", Bytes(r.bytes, 8 + 80, 4));
  EXPECT_EQ("TEST", Bytes(r.bytes, 8 + 204, 4));
  EXPECT_EQ(std::string("\0\0\0\0", 4), Bytes(r.bytes, 744, 4)); // end marker
  e2e::RunResult n = e2e::RunServer(Job(dir, "TEST IMAGES=1 CARDS=6 WORD20=65"));
  ASSERT_EQ(0, n.decode) << n.Describe();
  // A numeric WORD20 is sent as a big-endian integer, where ABCD above went out as characters.
  EXPECT_EQ(std::string("\0\0\0\x41", 4), Bytes(n.bytes, 8 + 80, 4));
  EXPECT_EQ(65, n.reply.images[0].directory.word[20]);
}

TEST(Spine, FailureTrailerAndItsTrace) {
  e2e::TempDir dir;
  e2e::RunResult r = e2e::RunServer(Job(dir, "TEST STATUS=-30 MESSAGE=Nothing TRACE=1"));
  ASSERT_EQ(0, r.decode) << r.Describe();
  // With no images, only the 4-byte end marker and the 92-byte trailer remain.
  ASSERT_EQ(96u, r.bytes.size());
  EXPECT_EQ(std::string("\0\0\0\0", 4), Bytes(r.bytes, 0, 4));
  // The status sits 4 bytes into the trailer, big-endian two's complement: -30 is FFFFFFE2. The
  // message follows at offset 12.
  EXPECT_EQ(std::string("\xFF\xFF\xFF\xE2", 4), Bytes(r.bytes, 8, 4));
  EXPECT_EQ(std::string("Nothing\0", 8), Bytes(r.bytes, 12, 8));
  std::string trace = e2e::ReadFile(dir.Path("trce"));
  EXPECT_EQ(0u, trace.find("TVTESTSV: |TEST STATUS=-30 MESSAGE=Nothing TRACE=1|\r\n")) << trace;
  // Seven letters plus CR LF make 9, so a match at size - 9 means the message is the last thing in
  // the trace.
  EXPECT_EQ(trace.size() - 9, trace.rfind("Nothing\r\n")) << trace; // cut at its NUL
}

TEST(Spine, StartUpFailureCompletesAtOnce) {
  struct Case {
    const char *request;
    int32_t status;
    const char *message;
  } cases[] = {
      {"TEST IMAGES=2 'unbalanced", -1001, "Unable to parse client request"},
      {"TEST MESSAGE='open text", -1001, "Unable to parse client request"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunServer(Job(dir, cases[i].request));
    ASSERT_TRUE(r.exited) << "row " << i << ": " << r.Describe();
    EXPECT_EQ(0, r.exit_status) << "row " << i;
    ASSERT_EQ(0, r.decode) << "row " << i << ": " << r.Describe();
    EXPECT_EQ(0, r.reply.nimages) << "row " << i;
    EXPECT_EQ(cases[i].status, r.reply.status) << "row " << i;
    EXPECT_STREQ(cases[i].message, r.reply.message) << "row " << i;
  }
}

TEST(Spine, VanishedClientEndsTheServerQuietly) {
  for (size_t l = 0; l < 3; ++l) {
    e2e::TempDir dir;
    e2e::RunJob job = Job(dir, "TEST IMAGES=50 CARDS=300", kLinks[l]);
    job.peer = e2e::Peer::kClosed;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << kLinkNames[l] << ": " << r.Describe();
    EXPECT_EQ(0, r.exit_status) << kLinkNames[l];
    // Position 0 means stderr has to begin with the write error, not merely contain it.
    EXPECT_EQ(0u, r.err.find("sxsend: t0ordawrite(")) << kLinkNames[l] << ": " << r.err;
  }
}

TEST(Spine, StalledClientTimesOutWithoutTrailer) {
  const e2e::Link links[] = {e2e::Link::kSocketPair, e2e::Link::kTcp};
  for (size_t l = 0; l < 2; ++l) {
    e2e::TempDir dir;
    // Far more than the socket buffers hold: the writer has to wait for the client.
    e2e::RunJob job = Job(dir, "TEST IMAGES=2000 CARDS=300", links[l]);
    job.peer = e2e::Peer::kNoRead;
    job.env.push_back("ORDATIMEOUT=1");
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << "link " << l << ": " << r.Describe();
    EXPECT_EQ(0, r.exit_status) << "link " << l;
    EXPECT_EQ(0u, r.err.find("sxsend: t0ordawrite(")) << "link " << l << ": " << r.err;
    // The reply breaks off before its end, so decoding must report it short and find no trailer.
    EXPECT_EQ(kReplyShort, r.decode) << "link " << l;
    EXPECT_EQ(0, r.reply.has_trailer) << "link " << l;
  }
}

TEST(Spine, TraceFileOnlyWithTrace) {
  struct Case {
    const char *request;
    bool file;
    const char *first;
  } cases[] = {
      {"TEST IMAGES=1 TRACE=1", true, "TVTESTSV: |TEST IMAGES=1 TRACE=1|\r\n"},
      {"TEST IMAGES=1", false, ""},
      {"TEST IMAGES=1 TRACE=0", false, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunServer(Job(dir, cases[i].request));
    ASSERT_EQ(0, r.decode) << "row " << i << ": " << r.Describe();
    EXPECT_EQ(cases[i].file, e2e::Exists(dir.Path("trce"))) << "row " << i;
    if (cases[i].file) {
      std::string trace = e2e::ReadFile(dir.Path("trce"));
      EXPECT_EQ(0u, trace.find(cases[i].first)) << "row " << i << ": " << trace;
      // The request names no CARDS, yet the total is 740, the size of a six-card image without its
      // length prefix.
      EXPECT_NE(std::string::npos, trace.find("TVTESTSV   Send Byte Total = 740\r\n"))
          << "row " << i;
    }
  }
}

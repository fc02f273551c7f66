// End-to-end tests of pelixond: the real server started as the dispatcher starts it (eight
// argument entries, the reply on descriptor 1), RESOLV.SRV found through TVPATH, stores of
// TMI netCDF files written by tmi-fixture at test time, and the reply decoded by the reply
// reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// The main store, in name (file-list) order. Pass dates 38000-38003 are CYD 2004015-2004018;
// three files start at the same second. Centre latitude of file k: k degrees.
struct StoreFile {
  const char *name;
  int date;
  int time;
};
const StoreFile kStore[] = {
    {"f0.nc", 38002, 3600}, {"f1.nc", 38000, 7200},  {"f2.nc", 38001, 0}, {"f3.nc", 38000, 3600},
    {"f4.nc", 38001, 0},    {"f5.nc", 38003, 45296}, {"f6.nc", 38000, 0}, {"f7.nc", 38002, 0},
    {"f8.nc", 38001, 0},    {"f9.nc", 38003, 0},
};
// The files in time order: position P is file kOrder[P - 1].
const int kOrder[] = {6, 3, 1, 2, 4, 8, 7, 0, 9, 5};

bool RunFixture(const std::vector<std::string> &args) {
  return e2e::RunProgram("tmi-fixture", args);
}

class Pelixond : public e2e::SiteSuite<Pelixond> {
public:
  // The fixture stores and their table.
  static bool WriteSite() {
    const std::string &d = site_->path();
    bool ok = true;
    for (const char *sub : {"store", "dates", "odd", "bad", "tiny"})
      ok = ok && ::mkdir(site_->Path(sub).c_str(), 0755) == 0;
    for (size_t k = 0; k < std::size(kStore); ++k)
      ok = ok && RunFixture({site_->Path(std::string("store/") + kStore[k].name),
                             "date=" + std::to_string(kStore[k].date),
                             "time=" + std::to_string(kStore[k].time),
                             "lat=" + std::to_string(100 * k), "lon=-" + std::to_string(k)});
    // Pass dates around the end of 1900 (file-list order = time order).
    const int dates[] = {0, 364, 365, 366};
    for (int i = 0; i < 4; ++i)
      ok = ok && RunFixture({site_->Path("dates/d" + std::to_string(i) + ".nc"),
                             "date=" + std::to_string(dates[i]), "time=45296"});
    // Odd files: no date or time (sorts first), not netCDF, 85 GHz only without
    // coordinates, a full-size file without channels, a file without lon_hi.
    ok = ok && RunFixture({site_->Path("odd/a.nc"), "date=none", "time=none"});
    ok = ok && RunFixture({"notnc", site_->Path("odd/b.nc")});
    ok = ok && RunFixture({site_->Path("odd/c.nc"), "date=38000", "time=45296", "channels=85v,85h",
                           "coords=none"});
    ok = ok && RunFixture({site_->Path("odd/d.nc"), "date=38001", "time=86399", "channels=none",
                           "lines=2900", "samples=208", "lat=-1234", "lon=5678"});
    ok = ok &&
         RunFixture({site_->Path("odd/e.nc"), "date=38002", "time=0", "coords=lat", "lat=4500"});
    // Coordinate variables of one value each: neither centre can be read.
    ok = ok && RunFixture({site_->Path("tiny/t.nc"), "coords=tiny", "lat=700", "lon=800"});
    ok = ok && RunFixture({"notnc", site_->Path("bad/x.nc")});
    ok = ok && RunFixture({"notnc", site_->Path("bad/y.nc")});
    std::string table;
    for (const char *set : {"STORE", "DATES", "ODD", "BAD", "NONE", "TINY"}) {
      std::string dir = set;
      for (char &ch : dir)
        ch = static_cast<char>(ch - 'A' + 'a');
      table += std::string("N1=TMI,N2=") + set + ",TYPE=IMAGE,K=TMI,MASK=" + d + "/" + dir +
               "/*.nc,Q=swaths,C=test store\n";
    }
    site_->Write("RESOLV.SRV", table);
    return ok;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_) << "the fixture store could not be written"; }

  // Runs one request in a fresh working directory; the trace file, if any, is read back.
  // tvpath replaces the site directory as TVPATH when not null.
  e2e::RunResult Run(const std::string &request, std::string *trace = nullptr,
                     const char *tvpath = nullptr) {
    return e2e::RunRequest("pelixond", request,
                           tvpath != nullptr ? std::string(tvpath) : site_->path(), trace);
  }
};

using e2e::CardText;

// "position:file" for each image, the file told by its centre latitude (card 0).
std::string Images(const T0Reply &reply) {
  std::string out;
  for (int i = 0; i < reply.nimages; ++i) {
    float lat = -1;
    std::string card = reply.images[i].ncards > 0 ? CardText(reply.images[i], 0) : "";
    std::sscanf(card.c_str(), "Center latitude = %f", &lat);
    out += std::to_string(reply.images[i].directory.word[0]) + ":" +
           std::to_string(static_cast<int>(std::lround(lat))) + " ";
  }
  return out;
}

// The expected "position:file" text for positions in walk order.
std::string Expect(const std::vector<int> &positions) {
  std::string out;
  for (int p : positions)
    out += std::to_string(p) + ":" + std::to_string(kOrder[p - 1]) + " ";
  return out;
}

TEST_F(Pelixond, WalksAndOptions) {
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char *request;
    std::vector<int> positions;
    int status;
    const char *message;
  } cases[] = {
      {"TMI STORE", {10}, 0, ""},
      {"TMI STORE -2", {10, 9, 8}, 0, ""},
      {"TMI STORE -20", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0, ""},
      {"TMI STORE 3", {3}, 0, ""},
      {"TMI STORE 3 20", {3, 4, 5, 6, 7, 8, 9, 10}, 0, ""},
      {"TMI STORE ALL", all, 0, ""},
      {"TMI STORE 11", {}, -30, "Invalid Beginning Position"},
      {"TMI STORE -100000", {}, -30, "Invalid Beginning Position"},
      {"TMI STORE ABC", {}, -30, "Invalid Beginning Position"},
      {"TMI STORE 5 4", {}, -30, "Invalid Ending Position"},
      {"TMI STORE 1 100000", {}, -30, "Invalid Ending Position"},
      {"TMI STORE ALL BAND=ALL", all, 0, ""},
      {"TMI STORE ALL BAND=1 9", all, 0, ""},
      {"TMI STORE ALL BAN=5", all, 0, ""},
      {"TMI STORE ALL BAND=0", {}, -34, "Invalid band number specified"},
      {"TMI STORE ALL BAND=10", {}, -34, "Invalid band number specified"},
      {"TMI STORE ALL BAND=5 3", {}, -34, "Invalid band number specified"},
      {"TMI STORE ALL BAND=3 10", {}, -34, "Invalid band number specified"},
      {"TMI STORE ALL BAND=Q", {}, -34, "Invalid band number specified"},
      // "X" stands for a value not given: all bands.
      {"TMI STORE ALL BAND=X", all, 0, ""},
      {"TMI STORE ALL SS=220", all, 0, ""},
      {"TMI STORE ALL SS=200 300", all, 0, ""},
      {"TMI STORE ALL SS=100 200", {}, -30, "No images satisfy the selection criteria"},
      {"TMI STORE SS=221", {}, -30, "No images satisfy the selection criteria"},
      {"TMI STORE ALL TIME=1:00", {2, 8}, 0, ""},
      {"TMI STORE ALL TIME=0:00 2:00", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, ""},
      {"TMI STORE TIME=12:34:56", {10}, 0, ""},
      {"TMI STORE TIME=1:00", {8}, 0, ""},
      {"TMI STORE -3 TIME=0:00", {9, 7}, 0, ""},
      {"TMI STORE ALL DAY=2004016", {4, 5, 6}, 0, ""},
      {"TMI STORE ALL DAY=2004016 2004017", {4, 5, 6, 7, 8}, 0, ""},
      {"TMI STORE DAY=2004016", {6}, 0, ""},
      {"TMI STORE ALL DAY=2004200", {}, -30, "No images satisfy the selection criteria"},
      {"TMI STORE ALL DAY=2004015 TIME=1:00 2:00 SS=220", {2, 3}, 0, ""},
      // No table line: an empty mask, found nowhere on TVPATH - an empty file list.
      {"TMI NOSUCH", {}, -30, "No data files found"},
      // A mask with a directory that matches nothing gives no file list at all.
      {"TMI NONE", {}, -30, "No images satisfy selection criteria"},
      {"TMI BAD", {}, -30, "No data files found"},
      {"TMI BAD ALL", {}, -30, "No data files found"},
      {"TMI STORE 'ALL", {}, -1001, "Unable to parse client request"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    e2e::RunResult r = Run(c.request);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(Expect(c.positions), Images(r.reply));
    EXPECT_EQ(c.status, r.reply.status);
    EXPECT_STREQ(c.message, r.reply.message);
    EXPECT_EQ("", r.err);
  }
}

// The message of "no image sent" is followed by NUL bytes to the field's end; every other
// message by one NUL, the rest of the field staying blank.
TEST_F(Pelixond, MessageFieldEndings) {
  struct Case {
    const char *request;
    const char *message;
    bool nulPadded;
  } cases[] = {
      {"TMI STORE ALL SS=1", "No images satisfy the selection criteria", true},
      {"TMI NONE", "No images satisfy selection criteria", false},
      {"TMI BAD", "No data files found", false},
      {"TMI STORE 11", "Invalid Beginning Position", false},
      {"TMI STORE ALL BAND=5 3", "Invalid band number specified", false},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    e2e::RunResult r = Run(c.request);
    ASSERT_EQ(0, r.decode) << r.Describe();
    ASSERT_EQ(1, r.reply.has_trailer);
    const unsigned char *field = r.reply.trailer + 8; // words 43-60 of the block
    const size_t n = std::strlen(c.message);
    EXPECT_EQ(0, std::memcmp(field, c.message, n));
    for (size_t i = n; i < 72; ++i) {
      unsigned char want = i == n || c.nulPadded ? 0 : ' ';
      ASSERT_EQ(want, field[i]) << "byte " << i;
    }
  }
}

TEST_F(Pelixond, DirectoryAndCardsOfOneFile) {
  e2e::RunResult r = Run("TMI STORE 10");
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(1, r.reply.nimages);
  // The block on the wire: count 740 big-endian, then 9999 as the host holds it.
  ASSERT_GE(r.bytes.size(), 8u);
  const unsigned char head[] = {0x00, 0x00, 0x02, 0xE4};
  EXPECT_EQ(0, std::memcmp(r.bytes.data(), head, 4));
  int32_t number = 0;
  std::memcpy(&number, r.bytes.data() + 4, 4);
  EXPECT_EQ(9999, number);
  EXPECT_EQ(4 + 740u + 4 + 92, r.bytes.size());

  const T0ReplyImage &image = r.reply.images[0];
  const int32_t *w = image.directory.word;
  struct Word {
    int index;
    int32_t value;
  } words[] = {
      {0, 10},   {1, 4},   {2, 220},     {3, 104018},  {4, 123456}, {5, 1},
      {6, 1},    {8, 20},  {9, 8},       {10, 2},      {11, 1},     {12, 1},
      {13, 9},   {14, 12}, {16, 104018}, {17, 123456}, {18, 511},   {33, 2612},
      {34, 256}, {50, 12}, {59, 1280},   {60, 2},      {62, 768},   {63, 6},
  };
  for (const auto &x : words)
    EXPECT_EQ(x.value, w[x.index]) << "word " << x.index;
  for (int i : {7, 15, 19, 20, 21, 22, 23, 32, 35, 40, 49, 53, 54, 55, 56, 57, 58, 61})
    EXPECT_EQ(0, w[i]) << "word " << i;
  EXPECT_EQ(0, std::memcmp(&w[24], "TRMM MICROWAVE INSTRUMENT\0\0\0\0\0\0\0", 32));
  EXPECT_EQ(0, std::memcmp(&w[51], "TMI ", 4));
  EXPECT_EQ(0, std::memcmp(&w[52], "RAW ", 4));
  const char *cards[] = {
      "Center latitude = 5.000000",   "Computed Latitude resolution (km) = 6.000000",
      "Center longitude = -0.050000", "Computed Longitude resolution (km) = 3.000000",
      "Latitude resolution (km) = 6", "Longitude resolution (km) = 3"};
  ASSERT_EQ(6, image.ncards);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(e2e::PaddedCard(cards[i]), CardText(image, i)) << "card " << i;
}

TEST_F(Pelixond, PassDatesAroundTheYearEnd) {
  e2e::RunResult r = Run("TMI DATES ALL");
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(4, r.reply.nimages);
  const int iyd[] = {1, 365, 366, 1001}; // CYD 1900001, 1900365, 1900366, 1901001
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(i + 1, r.reply.images[i].directory.word[0]) << "image " << i;
    EXPECT_EQ(iyd[i], r.reply.images[i].directory.word[3]) << "image " << i;
    EXPECT_EQ(iyd[i], r.reply.images[i].directory.word[16]) << "image " << i;
    EXPECT_EQ(123456, r.reply.images[i].directory.word[4]) << "image " << i;
  }
  // The DAY filter compares the IYD of each file.
  e2e::RunResult d = Run("TMI DATES ALL DAY=1901001");
  ASSERT_EQ(0, d.decode) << d.Describe();
  ASSERT_EQ(1, d.reply.nimages);
  EXPECT_EQ(4, d.reply.images[0].directory.word[0]);
}

TEST_F(Pelixond, OddFiles) {
  // b.nc is not netCDF: four table entries for five files, position 5 lies beyond them.
  e2e::RunResult r = Run("TMI ODD ALL AUX=YES");
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(4, r.reply.nimages);
  struct Expected {
    int iyd, hms, lines, elements, nbands, roundedBands, map, word33, ncards;
    const char *lat;
    const char *lon;
  } expected[] = {
      // a.nc: no pass_date or start_time - date and time 0, first in the table.
      {-1900000, 0, 20, 8, 9, 12, 511, 2612, 33, "Center latitude = 0.000000",
       "Center longitude = 0.000000"},
      // c.nc: 85 GHz only, no coordinate variables - word 33 without a read.
      {104015, 123456, 20, 8, 2, 4, 384, 1332, 12, "Center latitude = 0.000000",
       "Center longitude = 0.000000"},
      // d.nc: 2900 x 208 with lat_hi[1450][104] = -1234, no channels.
      {104016, 235959, 2900, 208, 0, 0, 0, 4826932, 6, "Center latitude = -12.340000",
       "Center longitude = 56.779999"},
      // e.nc: lat_hi only.
      {104017, 0, 20, 8, 9, 12, 511, 2612, 33, "Center latitude = 45.000000",
       "Center longitude = 0.000000"},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "image " << i);
    const T0ReplyImage &im = r.reply.images[i];
    const int32_t *w = im.directory.word;
    const Expected &e = expected[i];
    EXPECT_EQ(i + 1, w[0]);
    EXPECT_EQ(e.iyd, w[3]);
    EXPECT_EQ(e.hms, w[4]);
    EXPECT_EQ(e.lines, w[8]);
    EXPECT_EQ(e.elements, w[9]);
    EXPECT_EQ(e.nbands, w[13]);
    EXPECT_EQ(e.roundedBands, w[14]);
    EXPECT_EQ(e.roundedBands, w[50]);
    EXPECT_EQ(e.map, w[18]);
    EXPECT_EQ(e.word33, w[33]);
    EXPECT_EQ(e.ncards, w[63]);
    ASSERT_EQ(e.ncards, im.ncards);
    EXPECT_EQ(80 * e.ncards + 260, im.byte_count);
    EXPECT_EQ(e2e::PaddedCard(e.lat), CardText(im, 0));
    EXPECT_EQ(e2e::PaddedCard(e.lon), CardText(im, 2));
  }
  // The calibration cards of c.nc name bands 8 and 9 only.
  const T0ReplyImage &c = r.reply.images[1];
  const char *calibration[] = {"Valid calibration unit for band 8 = RAW  \"SCALED INTEGERS\"",
                               "Valid calibration unit for band 8 = TEMP \"TEMPERATURE\"",
                               "Valid calibration unit for band 8 = BRIT \"BRIGHTNESS\"",
                               "Valid calibration unit for band 9 = RAW  \"SCALED INTEGERS\"",
                               "Valid calibration unit for band 9 = TEMP \"TEMPERATURE\"",
                               "Valid calibration unit for band 9 = BRIT \"BRIGHTNESS\""};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(e2e::PaddedCard(calibration[i]), CardText(c, 6 + i)) << "card " << 6 + i;
  // The reply holds exactly the four blocks, the end marker and the trailer.
  EXPECT_EQ(static_cast<size_t>(4 * (4 + 260) + 80 * (33 + 12 + 6 + 33) + 4 + 92), r.bytes.size());

  // Without positions the walk starts at position 5 (beyond the table) and sends position 4.
  e2e::RunResult latest = Run("TMI ODD");
  ASSERT_EQ(0, latest.decode) << latest.Describe();
  ASSERT_EQ(1, latest.reply.nimages);
  EXPECT_EQ(4, latest.reply.images[0].directory.word[0]);
  EXPECT_EQ(6, latest.reply.images[0].ncards);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos)
      end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST_F(Pelixond, TraceLines) {
  std::string trace;
  const std::string request = "TMI ODD 2 3 TRACE=1 TIME=0 23:59:59 DAY=2004015 2004020 SS=220";
  e2e::RunResult r = Run(request, &trace);
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(2, r.reply.nimages);
  const std::string d = site_->path();
  // Lines that must appear, in this order (others come between them).
  const std::string want[] = {
      "PELIXOND: |" + request + "|",
      "PELIXOND   TRMM DIRECTORY SERVER V1.0 Trace Level = 1",
      "PELIXOND   group = TMI",
      "PELIXOND   dataset = ODD",
      "PELIXOND   mask = " + d + "/odd/*.nc",
      "PELIXOND   Request = " + request,
      "PELIXOND   Dataset = TMI",
      "PELIXOND   File Mask = " + d + "/odd/*.nc",
      "PELIXOND   Number of file found = 5",
      "PELIXOND   file 1 = " + d + "/odd/b.nc",
      "PELIXOND   bband=1  eband=9",
      "PELIXOND   bPos: 2, ePos: 3",
      "PELIXOND   bTime: 0, eTime: 235959",
      "PELIXOND   bDate: 104015, eDate: 104020",
      "PELIXOND   bSS: 220, eSS: 220",
      "PELIXOND   value for AUX flag: 0",
      "PELIXOND   START: SUCCESS for file=" + d + "/odd/a.nc",
      "PELIXOND   Didn't find Pass Date",
      "PELIXOND   Didn't find Start Time",
      "PELIXOND   line dimension=20",
      "PELIXOND   element dimension=8",
      "PELIXOND   START: FAILED for " + d + "/odd/b.nc",
      "PELIXOND   START: SUCCESS for file=" + d + "/odd/c.nc",
      "PELIXOND   Pass CYD=2004015",
      "PELIXOND   Start Time=123456",
      "PELIXOND   Pass CYD=2004016",
      "PELIXOND   Start Time=235959",
      "PELIXOND   line dimension=2900",
      "PELIXOND   element dimension=208",
      "PELIXOND   FILE LIST:",
      "PELIXOND     file=0 day=0 time=0 pos=0",
      "PELIXOND     file=1 day=2004015 time=123456 pos=2",
      "PELIXOND     file=2 day=2004016 time=235959 pos=3",
      "PELIXOND     file=3 day=2004017 time=0 pos=4",
      "PELIXOND   BEFORE  MAIN LOOP --- bpos=2 epos=3 ipos=1",
      "PELIXOND   POS=2",
      "PELIXOND   Past Checks",
      "PELIXOND   OPEN: SUCCESS for " + d + "/odd/c.nc",
      "PELIXOND   OPEN FAILED for variable=lat_hi",
      "PELIXOND   FAILED for variable=lon_hi",
      "PELIXOND   DIRECTORY[0]=2",
      "PELIXOND   DIRECTORY[2]=220",
      "PELIXOND   DIRECTORY[33]=1332",
      "PELIXOND   POS=3",
      "PELIXOND   OPEN: SUCCESS for " + d + "/odd/d.nc",
      "PELIXOND   SUCCESS for variable=lat_hi",
      "PELIXOND   SUCCESS for variable=lon_hi",
      "PELIXOND   DIRECTORY[33]=4826932",
      "PELIXOND   DIRECTORY[63]=0",
      "PELIXOND   exit",
  };
  std::vector<std::string> lines = Lines(trace);
  size_t at = 0;
  for (const auto &w : want) {
    while (at < lines.size() && lines[at] != w)
      ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << w << "\n" << trace;
    ++at;
  }
  // The trailing blank of "bPos: %d, ePos: %d " is removed by the trace writer.
  EXPECT_NE(std::string::npos, trace.find("ePos: 3\r\n"));
  // pelixond sends without the other server's send lines.
  EXPECT_EQ(std::string::npos, trace.find("Send Byte Total"));
}

// Coordinate variables whose centre cannot be read: centre 0, word 33 without a read, and
// the trace tells the failed reads (no success line).
TEST_F(Pelixond, UnreadableCoordinates) {
  std::string trace;
  e2e::RunResult r = Run("TMI TINY TRACE=1", &trace);
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(1, r.reply.nimages);
  const T0ReplyImage &im = r.reply.images[0];
  EXPECT_EQ(1332, im.directory.word[33]);
  EXPECT_EQ(20, im.directory.word[8]);
  EXPECT_EQ(8, im.directory.word[9]);
  EXPECT_EQ(e2e::PaddedCard("Center latitude = 0.000000"), CardText(im, 0));
  EXPECT_EQ(e2e::PaddedCard("Center longitude = 0.000000"), CardText(im, 2));
  EXPECT_NE(std::string::npos, trace.find("PELIXOND   READ FAILED for variable=lat_hi\r\n"));
  EXPECT_NE(std::string::npos, trace.find("PELIXOND   READ FAILED for variable=lon_hi\r\n"));
  EXPECT_EQ(std::string::npos, trace.find("SUCCESS for variable")) << trace;
}

// Without a dataset table the lookup ends before producing its texts: its status is traced
// and the empty mask gives an empty file list.
TEST_F(Pelixond, NoDatasetTable) {
  e2e::TempDir empty;
  std::string trace;
  e2e::RunResult r = Run("TMI STORE ALL TRACE=1", &trace, empty.path().c_str());
  ASSERT_TRUE(r.exited) << r.Describe();
  ASSERT_EQ(0, r.decode) << r.Describe();
  EXPECT_EQ(0, r.reply.nimages);
  EXPECT_EQ(-30, r.reply.status);
  EXPECT_STREQ("No data files found", r.reply.message);
  EXPECT_NE(std::string::npos, trace.find("PELIXOND   DATASET LOOKUP FAILED: status = -18\r\n"))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("PELIXOND   mask =\r\n")) << trace;
}

TEST_F(Pelixond, NoTraceFileWithoutTrace) {
  std::string trace = "unset";
  e2e::RunResult r = Run("TMI STORE", &trace);
  ASSERT_EQ(0, r.decode) << r.Describe();
  EXPECT_EQ("", trace);
}

} // namespace

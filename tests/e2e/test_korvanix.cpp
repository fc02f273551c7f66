// End-to-end tests of korvanix: the real server started as the dispatcher starts it (eight
// argument entries, the reply on descriptor 1), RESOLV.SRV found through TVPATH, granule
// stores written by modis-fixture at test time, and the reply decoded by the reply reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// The main store: ten granules in name order (position = index + 1) and one "crefl" file
// that the server drops. Granule i has centre latitude 10 + i.
const char *const kStore[] = {
    "MOD021KM.A2005122.1200.005.hdf", "MOD021KM.A2005123.0100.005.hdf",
    "MOD021KM.A2005123.0200.005.hdf", "MOD021KM.A2005123.0300.005.hdf",
    "MOD021KM.A2005123.0400.005.hdf", "MOD021KM.A2005124.0500.005.hdf",
    "MOD021KM.A2005125.0600.005.hdf", "MOD021KM.A2005130.0700.005.hdf",
    "MOD021KM.A2005131.0800.005.hdf", "MYD021KM.A2005123.0900.005.hdf",
};

// A store of both satellites in name order (position = index + 1): standard names sort before
// short names, so satellite 101 and 111 granules alternate in runs along the walk.
const char *const kMixed[] = {
    "MOD021KM.A2005123.0000.005.hdf", // 101
    "MYD021KM.A2005123.0100.005.hdf", // 111
    "MYD021KM.A2005123.0200.005.hdf", // 111
    "a1.05123.0300.1000m.hdf",        // 111
    "t1.05123.0400.1000m.hdf",        // 101
    "t1.05124.0500.1000m.hdf",        // 101
};

class Korvanix : public e2e::SiteSuite<Korvanix> {
public:
  // The fixture stores and their table.
  static bool WriteSite() {
    const std::string &d = site_->path();
    bool ok = true;
    for (const char *sub : {"store", "odd", "bad", "crefl", "data1", "v5.1", "nores", "mixed"})
      ok = ok && ::mkdir(site_->Path(sub).c_str(), 0755) == 0;
    for (size_t i = 0; i < std::size(kStore); ++i)
      ok = ok &&
           e2e::RunProgram("modis-fixture", {"1km", site_->Path(std::string("store/") + kStore[i]),
                                             std::to_string(10 + i), "-89.5"});
    // The other granules: {modis-fixture resolution, path in the site}.
    const char *const granules[][2] = {
        // A granule after a file that is not HDF (written below).
        {"1km", "odd/MOD021KM.A2005123.0200.005.hdf"},
        // A good granule before a name with no satellite (written below).
        {"1km", "bad/MOD021KM.A2005123.0100.005.hdf"},
        // A short-scheme name under "data1" (which holds "a1"), and a standard name under a
        // directory with a period in it.
        {"hkm", "data1/t1.05123.1234.500m.hdf"},
        {"1km", "v5.1/MOD021KM.A2005123.1234.005.hdf"},
        // A name with a satellite but no resolution between granules: the walk ends there.
        {"1km", "nores/MOD021KM.A2005123.0100.005.hdf"},
        {"1km", "nores/MOD02SSH.A2005123.0200.005.hdf"},
        {"1km", "nores/MOD02SSH.A2005123.0300.005.hdf"},
    };
    for (const auto &g : granules)
      ok = ok && e2e::RunProgram("modis-fixture", {g[0], site_->Path(g[1])});
    for (const char *name : kMixed)
      ok = ok &&
           e2e::RunProgram("modis-fixture", {"1km", site_->Path(std::string("mixed/") + name)});
    // Files the server drops by name or cannot open.
    site_->Write("store/MOD021KM.A2005123.0000.crefl.hdf", "dropped by name\n");
    site_->Write("odd/MOD021KM.A2005123.0100.005.hdf", "not an HDF file\n");
    site_->Write("bad/other.A2005123.0200.hdf", "x\n");
    site_->Write("crefl/MOD021KM.A2005123.0100.crefl.hdf", "x\n");
    site_->Write("RESOLV.SRV", "N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,MASK=" + d +
                                   "/store/*.hdf,Q=granules,C=test store\n"
                                   "N1=MODIS,N2=ODD,MASK=" +
                                   d +
                                   "/odd/*.hdf\n"
                                   "N1=MODIS,N2=BAD,MASK=" +
                                   d +
                                   "/bad/*.hdf\n"
                                   "N1=MODIS,N2=SHORT,MASK=" +
                                   d +
                                   "/data1/*.hdf\n"
                                   "N1=MODIS,N2=V51,MASK=" +
                                   d +
                                   "/v5.1/*.hdf\n"
                                   "N1=MODIS,N2=NORES,MASK=" +
                                   d +
                                   "/nores/*.hdf\n"
                                   "N1=MODIS,N2=CREFL,MASK=" +
                                   d + "/crefl/*.hdf\n" + "N1=MODIS,N2=MIXED,MASK=" + d +
                                   "/mixed/*.hdf\n");
    return ok;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_) << "the fixture store could not be written"; }

  // Runs one request in a fresh working directory; the trace file, if any, is read back.
  e2e::RunResult Run(const std::string &request, std::string *trace = nullptr,
                     const std::string &tvpath = site_->path()) {
    return e2e::RunRequest("korvanix", request, tvpath, trace);
  }
};

std::vector<int> Positions(const T0Reply &reply) {
  std::vector<int> out;
  for (int i = 0; i < reply.nimages; ++i)
    out.push_back(reply.images[i].directory.word[0]);
  return out;
}

std::string Show(const std::vector<int> &v) {
  std::string s;
  for (int x : v)
    s += std::to_string(x) + " ";
  return s;
}

using e2e::CardText;

TEST_F(Korvanix, WalksAndOptions) {
  struct Case {
    const char *request;
    std::vector<int> positions;
    int status;
    const char *message;
  } cases[] = {
      {"MODIS L1B", {10}, 0, ""},
      {"MODIS L1B -3", {10, 9, 8, 7}, 0, ""},
      {"MODIS L1B -20", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0, ""},
      {"MODIS L1B 3", {3}, 0, ""},
      {"MODIS L1B 3 50", {3, 4, 5, 6, 7, 8, 9, 10}, 0, ""},
      {"MODIS L1B ALL", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, ""},
      {"MODIS L1B 11", {}, -30, "Invalid Beginning Position"},
      {"MODIS L1B 5 4", {}, -30, "Invalid Ending Position"},
      {"MODIS L1B 1 100000", {}, -30, "Invalid Ending Position"},
      {"MODIS L1B ABC", {}, -30, "Invalid Beginning Position"},
      {"MODIS L1B ALL BAND=0", {}, -34, "Invalid band number specified"},
      {"MODIS L1B ALL BAND=39", {}, -34, "Invalid band number specified"},
      {"MODIS L1B ALL BAND=3 40", {}, -34, "Invalid band number specified"},
      {"MODIS L1B ALL BAND=ALL", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, ""},
      {"MODIS L1B ALL BAN=3 5", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, ""},
      // The granules of the other satellite are skipped, the walk goes on to the last one.
      {"MODIS L1B ALL SS=111 111", {10}, 0, ""},
      {"MODIS L1B -20 SS=111 111", {10}, 0, ""},
      {"MODIS L1B ALL SS=101", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, ""},
      // Both satellites alternating in runs (kMixed): the filter skips the granules of the
      // other satellite whichever way the walk runs and wherever the first of them stands.
      {"MODIS MIXED ALL SS=111", {2, 3, 4}, 0, ""},
      {"MODIS MIXED ALL SS=101", {1, 5, 6}, 0, ""},
      {"MODIS MIXED ALL SS=101 111", {1, 2, 3, 4, 5, 6}, 0, ""},
      {"MODIS MIXED -6 SS=111", {4, 3, 2}, 0, ""},
      {"MODIS MIXED -6 SS=101", {6, 5, 1}, 0, ""},
      {"MODIS MIXED 2 5 SS=101", {5}, 0, ""},
      {"MODIS MIXED 4 6 SS=111", {4}, 0, ""},
      {"MODIS MIXED ALL SS=101 DAY=2005124", {6}, 0, ""},
      {"MODIS MIXED ALL SS=111 DAY=2005124", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS MIXED 5 6 SS=111", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS MIXED ALL SS=120", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS L1B ALL DAY=2005123", {2, 3, 4, 5, 10}, 0, ""},
      {"MODIS L1B ALL DAY=2005123 2005130", {2, 3, 4, 5, 6, 7, 8, 10}, 0, ""},
      {"MODIS L1B DAY=2005124", {6}, 0, ""},
      {"MODIS L1B ALL DAY=2005200", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS L1B ALL TIME=2:00 4:00", {3, 4, 5}, 0, ""},
      {"MODIS L1B TIME=5:00", {6}, 0, ""},
      {"MODIS NOSUCH", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS CREFL", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS CREFL ALL", {}, -30, "No images satisfy the selection criteria"},
      {"MODIS L1B 'ALL", {}, -1001, "Unable to parse client request"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    e2e::RunResult r = Run(c.request);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(Show(c.positions), Show(Positions(r.reply)));
    EXPECT_EQ(c.status, r.reply.status);
    EXPECT_STREQ(c.message, r.reply.message);
  }
}

TEST_F(Korvanix, DirectoryOfAOneKmGranule) {
  e2e::RunResult r = Run("MODIS L1B 4");
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(1, r.reply.nimages);
  const T0ReplyImage &image = r.reply.images[0];
  EXPECT_EQ(80 * 6 + 260, image.byte_count);
  EXPECT_EQ(9999, image.image_number);
  const int32_t *w = image.directory.word;
  struct Word {
    int index;
    int32_t value;
  } words[] = {
      {0, 4},    {1, 4},    {2, 101},     {3, 105123}, {4, 30000}, {5, 1},   {6, 1},
      {7, 0},    {8, 2030}, {9, 1354},    {10, 2},     {11, 4},    {12, 4},  {13, 38},
      {14, 40},  {15, 0},   {16, 105123}, {17, 30000}, {18, -1},   {19, 63}, {33, 441384},
      {34, 256}, {50, 40},  {59, 1280},   {60, 3},     {62, 768},  {63, 6},
  };
  for (const auto &x : words)
    EXPECT_EQ(x.value, w[x.index]) << "word " << x.index;
  EXPECT_EQ(0, std::memcmp(&w[51], "MODS", 4));
  EXPECT_EQ(0, std::memcmp(&w[52], "RAW ", 4));
  for (int i : {20, 24, 31, 32, 35, 49, 53, 58, 61})
    EXPECT_EQ(0, w[i]) << "word " << i;
  const char *cards[] = {
      "Center latitude = 13.000000",         "Computed Latitude resolution (km) = 1.000000",
      "Center longitude = 89.500000",        "Computed Longitude resolution (km) = 1.000000",
      "Latitude resolution (km) = 1.000000", "Longitude resolution (km) = 1.000000"};
  ASSERT_EQ(6, image.ncards);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(e2e::PaddedCard(cards[i]), CardText(image, i)) << "card " << i;
  }
  EXPECT_EQ(0, r.reply.status);
}

TEST_F(Korvanix, AuxiliaryCards) {
  struct Case {
    const char *request;
    int cards;
  } cases[] = {{"MODIS L1B 2 AUX=Y", 6}, {"MODIS L1B 2 AUX=YES", 174}, {"MODIS L1B 2 AUX=NO", 6}};
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    e2e::RunResult r = Run(c.request);
    ASSERT_EQ(0, r.decode) << r.Describe();
    ASSERT_EQ(1, r.reply.nimages);
    EXPECT_EQ(c.cards, r.reply.images[0].ncards);
    EXPECT_EQ(c.cards, r.reply.images[0].directory.word[63]);
  }
  e2e::RunResult r = Run("MODIS L1B 2 AUX=YES");
  ASSERT_EQ(1, r.reply.nimages);
  // The first band of the file is band 8 (reflective): its cards follow the six.
  EXPECT_EQ(e2e::PaddedCard("Valid calibration unit for band 8 = RAW  \"SCALED INTEGERS\""),
            CardText(r.reply.images[0], 6));
}

TEST_F(Korvanix, MessageFieldEndings) {
  // Designed failures end the text with one NUL and keep start-up's blanks after it; the
  // empty-walk message is followed by NUL bytes only.
  struct Case {
    const char *request;
    const char *text;
    char fill;
  } cases[] = {
      {"MODIS L1B 11", "Invalid Beginning Position", ' '},
      {"MODIS L1B ALL BAND=0", "Invalid band number specified", ' '},
      {"MODIS L1B ALL DAY=2005200", "No images satisfy the selection criteria", '\0'},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    e2e::RunResult r = Run(c.request);
    ASSERT_EQ(0, r.decode) << r.Describe();
    const unsigned char *field = r.reply.trailer + 8;
    size_t len = std::strlen(c.text);
    EXPECT_EQ(0, std::memcmp(field, c.text, len));
    EXPECT_EQ(0, field[len]);
    for (size_t i = len + 1; i < 72; ++i)
      ASSERT_EQ(c.fill, static_cast<char>(field[i])) << "byte " << i;
    // The status code travels big-endian: -30 is FF FF FF E2.
    const unsigned char *code = r.reply.trailer + 4;
    EXPECT_EQ(0xFF, code[0]);
    EXPECT_EQ(0xFF, code[2]);
  }
}

TEST_F(Korvanix, FileThatIsNotHdfIsSkipped) {
  std::string trace;
  e2e::RunResult r = Run("MODIS ODD ALL TRACE=1", &trace);
  ASSERT_EQ(0, r.decode) << r.Describe();
  EXPECT_EQ("2 ", Show(Positions(r.reply)));
  EXPECT_EQ(0, r.reply.status);
  std::string line =
      "KORVANIX   START: FAILED for " + site_->path() + "/odd/MOD021KM.A2005123.0100.005.hdf\r\n";
  EXPECT_NE(std::string::npos, trace.find(line)) << trace;
}

TEST_F(Korvanix, NameWithoutSatelliteEndsTheRequest) {
  e2e::RunResult r = Run("MODIS BAD ALL");
  ASSERT_EQ(0, r.decode) << r.Describe();
  EXPECT_EQ("1 ", Show(Positions(r.reply))); // the image sent before stays sent
  EXPECT_EQ(-30, r.reply.status);
  EXPECT_STREQ("Invalid filename convention", r.reply.message);
}

TEST_F(Korvanix, NameWithoutResolutionEndsTheWalk) {
  struct Case {
    const char *request;
    std::vector<int> positions;
    int status;
  } cases[] = {{"MODIS NORES ALL", {1}, 0}, {"MODIS NORES 2 3", {}, -30}};
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    std::string trace;
    e2e::RunResult r = Run(std::string(c.request) + " TRACE=1", &trace);
    ASSERT_EQ(0, r.decode) << r.Describe();
    EXPECT_EQ(Show(c.positions), Show(Positions(r.reply)));
    EXPECT_EQ(c.status, r.reply.status);
    const std::string line = "KORVANIX   FILE RESOLUTION: FAILED for " + site_->path() +
                             "/nores/MOD02SSH.A2005123.0200.005.hdf\r\n";
    EXPECT_NE(std::string::npos, trace.find(line)) << trace;
    EXPECT_EQ(std::string::npos,
              trace.find("FAILED for " + site_->path() + "/nores/MOD02SSH.A2005123.0300"))
        << "the walk went on after the first name without a resolution";
  }
}

TEST_F(Korvanix, ShortNamesAndShiftedFields) {
  e2e::RunResult r = Run("MODIS SHORT ALL");
  ASSERT_EQ(0, r.decode) << r.Describe();
  ASSERT_EQ(1, r.reply.nimages);
  const int32_t *w = r.reply.images[0].directory.word;
  struct Word {
    int index;
    int32_t value;
  } words[] = {{0, 1},  {2, 111}, {3, 105123}, {4, 123400}, {8, 4060}, {9, 2708}, {11, 2},
               {12, 2}, {13, 7},  {14, 8},     {18, 127},   {19, 0},   {50, 8},   {63, 6}};
  for (const auto &x : words)
    EXPECT_EQ(x.value, w[x.index]) << "word " << x.index;
  EXPECT_EQ(e2e::PaddedCard("Computed Latitude resolution (km) = 0.500000"),
            CardText(r.reply.images[0], 1));

  // The period of "v5.1" makes "/v5" the command word: no satellite.
  e2e::RunResult v = Run("MODIS V51 ALL");
  ASSERT_EQ(0, v.decode) << v.Describe();
  EXPECT_EQ(0, v.reply.nimages);
  EXPECT_EQ(-30, v.reply.status);
  EXPECT_STREQ("Invalid filename convention", v.reply.message);
}

TEST_F(Korvanix, DatasetTableMissing) {
  // No RESOLV.SRV along TVPATH: the name resolves into the first writable TVPATH directory,
  // where the table cannot be opened (-18). The lookup read no table line; its status is
  // traced and the request ends like one for an unknown dataset.
  e2e::TempDir empty;
  std::string trace;
  e2e::RunResult r = Run("MODIS L1B TRACE=1", &trace, empty.path());
  ASSERT_EQ(0, r.decode) << r.Describe();
  EXPECT_EQ(0, r.reply.nimages);
  EXPECT_EQ(-30, r.reply.status);
  EXPECT_STREQ("No images satisfy the selection criteria", r.reply.message);
  EXPECT_NE(std::string::npos, trace.find("KORVANIX   DATASET LOOKUP FAILED: status = -18\r\n"
                                          "KORVANIX   group = MODIS\r\n"))
      << trace;
}

TEST_F(Korvanix, TraceLinesInOrder) {
  std::string trace;
  e2e::RunResult r = Run("MODIS L1B 4 TRACE=1", &trace);
  ASSERT_EQ(0, r.decode) << r.Describe();
  const std::string mask = site_->path() + "/store/*.hdf";
  const std::string lines[] = {
      "KORVANIX: |MODIS L1B 4 TRACE=1|\r\n",
      "KORVANIX   NEW KORVANIX Trace Level = 1\r\n",
      "KORVANIX   group = MODIS\r\n",
      "KORVANIX   dataset = L1B\r\n",
      "KORVANIX   type = IMAGE\r\n",
      "KORVANIX   format = MODS\r\n",
      "KORVANIX   mask = " + mask + "\r\n",
      "KORVANIX   info = granules\r\n",
      "KORVANIX   comment = test store\r\n",
      "KORVANIX   Request = MODIS L1B 4 TRACE=1\r\n",
      "KORVANIX   Dataset = MODIS\r\n",
      "KORVANIX   File Mask = " + mask + "\r\n",
      "KORVANIX   Number of file found = 10\r\n",
      "KORVANIX   file 0 = " + site_->path() + "/store/" + kStore[0] + "\r\n",
      "KORVANIX   file 9 = " + site_->path() + "/store/" + kStore[9] + "\r\n",
      "KORVANIX   bPos: 4, ePos: 4\r\n",
      "KORVANIX   value for AUX flag: 0\r\n",
      "KORVANIX   BEFORE  MAIN LOOP --- bpos=4 epos=4 ipos=1\r\n",
      "KORVANIX   cdate: A2005123, image_cyd 2005123, image_iyd 105123\r\n",
      "KORVANIX   image_hms 30000\r\n",
      "KORVANIX   READ the LATITUDE field\r\n",
      "KORVANIX      lines= 406  elems= 271\r\n",
      "KORVANIX      Center = 13.000000\r\n",
      "KORVANIX      Center = 89.500000\r\n",
      "KORVANIX   Dir Size = 64  Num Cards = 6\r\n",
      "KORVANIX   Send Byte Total = 740\r\n",
      "KORVANIX   exit\r\n",
  };
  size_t at = 0;
  for (const auto &line : lines) {
    size_t found = trace.find(line, at);
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << line << "\n" << trace;
    at = found + line.size();
  }
  EXPECT_EQ(at, trace.size()) << "lines after the exit line:\n" << trace.substr(at);
}

} // namespace

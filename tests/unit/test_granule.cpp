// Tests of korvanix's granule recognition from file names: both naming schemes, satellite,
// resolution, date, time, the name that shows no satellite or no resolution, and the trace
// lines recognition writes. The program links the server's recognition library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "granule.h"
#include "tv/trace.h"

namespace {

struct Case {
  const char *path;
  int outcome;
  int satellite;
  int mode;
  int factor;
  float km;
  int cyd;
  int iyd;
  int hms;
};

TEST(Granule, RecognisesNamesOfBothSchemes) {
  const Case cases[] = {
      {"/d/MOD021KM.A2005123.1234.005.2005124000000.hdf", kGranuleRecognised, 101, 1, 4, 1.0f,
       2005123, 105123, 123400},
      {"/d/MYD02QKM.A2005123.0005.005.hdf", kGranuleRecognised, 111, 1, 1, 0.25f, 2005123, 105123,
       500},
      {"/d/MOD02HKM.A2004366.2355.005.hdf", kGranuleRecognised, 101, 1, 2, 0.5f, 2004366, 104366,
       235500},
      {"/d/t1.05123.1234.1000m.hdf", kGranuleRecognised, 101, 2, 4, 1.0f, 2005123, 105123, 123400},
      {"/d/a1.05123.1234.250m.hdf", kGranuleRecognised, 111, 2, 1, 0.25f, 2005123, 105123, 123400},
      {"/d/t1.05123.0100.500m.hdf", kGranuleRecognised, 101, 2, 2, 0.5f, 2005123, 105123, 10000},
      // "/data1/t1" holds both "t1" and "a1": the later test wins.
      {"/data1/t1.05123.1234.1000m.hdf", kGranuleRecognised, 111, 2, 4, 1.0f, 2005123, 105123,
       123400},
      // The time field "hdf" does not convert; a name without a time field has none.
      {"/d/MOD021KM.A2005123.hdf", kGranuleRecognised, 101, 1, 4, 1.0f, 2005123, 105123, 0},
      {"/d/MOD021KM.A2005123", kGranuleRecognised, 101, 1, 4, 1.0f, 2005123, 105123, 0},
      // "KM.P" anywhere in the path means satellite 111, also after a "MOD02" product.
      {"/d/MOD021KM.P2005123.1234.hdf", kGranuleRecognised, 111, 1, 4, 1.0f, 2005123, 105123,
       123400},
      // The quarter-km token wins over a half-km text elsewhere in the path.
      {"/HKM/MYD02QKM.A2005123.1234.hdf", kGranuleRecognised, 111, 1, 1, 0.25f, 2005123, 105123,
       123400},
      // A date field without digits gives CYD 0, in both schemes.
      {"/d/MOD021KM.Axyz.1234.hdf", kGranuleRecognised, 101, 1, 4, 1.0f, 0, -1900000, 123400},
      {"/d/a1.xx.1234.250m.hdf", kGranuleRecognised, 111, 2, 1, 0.25f, 0, -1900000, 123400},
      // Digits followed by other characters do not convert: 0, plus the short-name century.
      {"/d/a1.05x.1234.250m.hdf", kGranuleRecognised, 111, 2, 1, 0.25f, 2000000, 100000, 123400},
      // Characters the tokenizer treats specially: a command separator ends the fields, a
      // keyword marker turns the field before it into a keyword.
      {"/d/MOD021KM.A2005123;.1234.hdf", kGranuleRecognised, 101, 1, 4, 1.0f, 2005123, 105123, 0},
      {"/d/MOD021KM.A2005123.1234=5.hdf", kGranuleRecognised, 101, 1, 4, 1.0f, 2005123, 105123, 0},
      {"/d/MOD021KM.{A2005123}.1234.hdf", kGranuleRecognised, 101, 1, 4, 1.0f, 0, -1900000, 0},
      {"/d/other.A2005123.1234.hdf", kGranuleNoSatellite, 0, 0, 0, 0.0f, 0, 0, 0},
      // A period in a directory shifts the fields: the command word is "/v5".
      {"/v5.1/MOD021KM.A2005123.1234.hdf", kGranuleNoSatellite, 0, 0, 0, 0.0f, 0, 0, 0},
      {"/d/MOD02SSH.A2005123.1234.hdf", kGranuleNoResolution, 101, 1, 0, 0.0f, 0, 0, 0},
      {"/d/t1.05123.1234.hdf", kGranuleNoResolution, 101, 2, 0, 0.0f, 0, 0, 0},
      // An unbalanced quote: the name cannot be split and shows no satellite, whatever it holds.
      {"/d/it's/MOD021KM.A2005123.1234.hdf", kGranuleNoSatellite, 0, 0, 0, 0.0f, 0, 0, 0},
      {"/d/it's/MOD021KM.P2005123.1234.hdf", kGranuleNoSatellite, 0, 0, 0, 0.0f, 0, 0, 0},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.path);
    GranuleInfo info{};
    ASSERT_EQ(c.outcome, GranuleInfoFromName("KORVANIX", c.path, &info));
    EXPECT_EQ(c.satellite, info.satellite);
    EXPECT_EQ(c.mode, info.mode);
    EXPECT_EQ(c.factor, info.resFactor);
    EXPECT_FLOAT_EQ(c.km, info.resKm);
    if (c.outcome == kGranuleRecognised) {
      EXPECT_EQ(c.cyd, info.cyd);
      EXPECT_EQ(c.iyd, info.iyd);
      EXPECT_EQ(c.hms, info.hms);
    }
  }
}

TEST(Granule, RejectsNullArguments) {
  GranuleInfo info{};
  EXPECT_EQ(kBadParameter, GranuleInfoFromName("KORVANIX", nullptr, &info));
  EXPECT_EQ(kBadParameter, GranuleInfoFromName("KORVANIX", "/d/MOD021KM.A2005123", nullptr));
}

// Runs recognition with tracing on in a fresh directory and returns the trace file.
std::string TraceOf(const char *path, bool withTime) {
  char dir[] = "/tmp/granule-traceXXXXXX";
  if (mkdtemp(dir) == nullptr)
    return "mkdtemp failed";
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr || chdir(dir) != 0)
    return "chdir failed";
  T0traceResetForTest();
  T0SetTraceFlag(1);
  GranuleInfo info{};
  if (GranuleInfoFromName("KORVANIX", path, &info) == kGranuleRecognised && withTime)
    TraceGranuleTime("KORVANIX", info);
  T0traceResetForTest();
  std::ifstream in(std::string(dir) + "/trce", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::remove((std::string(dir) + "/trce").c_str());
  if (chdir(old) != 0 || rmdir(dir) != 0)
    return "cleanup failed";
  return text.str();
}

TEST(Granule, WritesItsTraceLines) {
  const struct {
    const char *path;
    bool withTime;
    const char *trace;
  } cases[] = {
      {"/d/MOD021KM.A2005123.1234.hdf", true,
       "KORVANIX   cdate: A2005123, image_cyd 2005123, image_iyd 105123\r\n"
       "KORVANIX   image_hms 123400\r\n"},
      {"/d/MOD02SSH.A2005123.1234.hdf", true,
       "KORVANIX   FILE RESOLUTION: FAILED for /d/MOD02SSH.A2005123.1234.hdf\r\n"},
      {"/d/other.A2005123.1234.hdf", true, ""},
      {"/d/t1.05123.1234.1000m.hdf", false,
       "KORVANIX   cdate: 05123, image_cyd 2005123, image_iyd 105123\r\n"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.path);
    EXPECT_EQ(c.trace, TraceOf(c.path, c.withTime));
  }
}

// The names the walk keeps, and the resolution marks read from anywhere in a path (the
// marks the site check looks for in directories).
TEST(Granule, ListedNamesAndResolutionMarks) {
  struct MarkCase {
    const char *text;
    int listed;
    const char *mark; // null: none
  } cases[] = {
      {"/d/MOD021KM.A2005123.1234.hdf", 1, "1KM"},
      {"/d/MOD021KM.A2005123.crefl.hdf", 0, "1KM"},
      {"/d/x500m/MOD02.hdf", 1, "500m"},
      {"/d/qkm/hkm/1km", 1, nullptr},
      {"/d/cal1000/a", 1, "cal1000"},
      {"/d/HKM/QKM", 1, "QKM"}, // in the order recognition tests them
      {"", 1, nullptr},
  };
  for (const MarkCase &c : cases) {
    EXPECT_EQ(GranuleListed(c.text), c.listed) << c.text;
    const char *mark = GranuleResolutionMark(c.text);
    EXPECT_STREQ(mark, c.mark) << c.text;
  }
  EXPECT_EQ(GranuleListed(nullptr), 0);
  EXPECT_EQ(GranuleResolutionMark(nullptr), nullptr);
}

} // namespace


// Hostile request texts end to end: empty, at and past the 120 characters of the accounting
// block's request field, very long, unbalanced quotes and braces, several commands, control
// bytes, one keyword given a thousand times and positions at the integer limits. Each one is
// sent to both servers as the dispatcher would; each must end with exactly one trailer and
// exit status 0 (the harness kills a server that runs for a minute, far beyond any request).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// "<group> <descriptor> ALL AUX=NNN..." grown to exactly n characters (n >= 20).
std::string OfLength(const std::string &group, size_t n) {
  std::string s = group + " ALL AUX=";
  if (s.size() < n)
    s.append(n - s.size(), 'N');
  return s;
}

std::string Repeat(const std::string &piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i)
    s += piece;
  return s;
}

// Any status is acceptable for a row with this code; the trailer must still be there.
constexpr int kAnyStatus = 1;

struct Case {
  std::string request; // after "<group> <descriptor>" unless whole is set
  bool whole;          // the text is the whole request
  int status;          // expected trailer code, or kAnyStatus
  std::string message; // expected message when status is not kAnyStatus
};

std::vector<Case> Cases() {
  const std::string bad = "Invalid Beginning Position";
  const std::string badEnd = "Invalid Ending Position";
  const std::string parse = "Unable to parse client request";
  return {
      {"", true, kAnyStatus, ""},
      {" ", true, kAnyStatus, ""},
      {"", false, 0, ""},
      {"@120", true, 0, ""},
      {"@121", true, 0, ""},
      {"@100000", true, 0, ""},
      {"'ALL", false, -1001, parse},
      {"\"ALL", false, kAnyStatus, ""},
      {"{ALL", false, kAnyStatus, ""},
      {"ALL}", false, kAnyStatus, ""},
      {"ALL {a {b} c} 'x''y' \"z", false, kAnyStatus, ""},
      {"ALL; MODIS L1B 1", false, kAnyStatus, ""},
      {";;;", true, kAnyStatus, ""},
      {"; ALL", false, kAnyStatus, ""},
      {"ALL\t\x01\x02\x1b[0m\x7f\xff\r\n", false, kAnyStatus, ""},
      {"\x01\x02\x03 \x04", true, kAnyStatus, ""},
      {"ALL TRACE=\x01", false, kAnyStatus, ""},
      {"ALL" + Repeat(" DAY=2005123", 1000), false, kAnyStatus, ""},
      {"ALL" + Repeat(" BAND=3", 1000), false, kAnyStatus, ""},
      {"ALL DAY=" + Repeat("2005123 ", 1000), false, kAnyStatus, ""},
      {"ALL" + Repeat(" X=", 1000), false, kAnyStatus, ""},
      {Repeat("ALL ", 1000), false, kAnyStatus, ""},
      {"2147483647", false, -30, bad},
      {"2147483648", false, -30, bad},
      {"-2147483648", false, kAnyStatus, ""},
      {"-2147483649", false, -30, bad},
      {"99999999999999999999", false, -30, bad},
      {"-99999", false, 0, ""},
      {"-100000", false, -30, bad},
      {"1 2147483647", false, -30, badEnd},
      {"1 -2147483648", false, -30, badEnd},
      {"1 99999", false, 0, ""},
      {"ALL BAND=2147483647", false, -34, "Invalid band number specified"},
      {"ALL BAND=-2147483648 2147483647", false, -34, "Invalid band number specified"},
      {"ALL DAY=2147483647 -2147483648", false, kAnyStatus, ""},
      {"ALL TIME=2147483647", false, kAnyStatus, ""},
      {"ALL TIME=-2147483648 2147483647", false, kAnyStatus, ""},
      {"ALL SS=-2147483648 2147483647", false, 0, ""},
      {"ALL SS=2147483647", false, -30, "No images satisfy the selection criteria"},
      {"$7FFFFFFF", false, -30, bad},
      {"ALL DAY=$FFFFFFFF TIME=1e308 SS=1e309", false, kAnyStatus, ""},
  };
}

class Hostile : public e2e::SiteSuite<Hostile> {
public:
  // Two granules and two TMI files, and their table.
  static bool WriteSite() {
    const std::string d = site_->path();
    const bool ok = ::mkdir(site_->Path("modis").c_str(), 0755) == 0 &&
                    ::mkdir(site_->Path("tmi").c_str(), 0755) == 0 &&
                    e2e::RunProgram("modis-fixture",
                                    {"1km", site_->Path("modis/MOD021KM.A2005123.0100.005.hdf")}) &&
                    e2e::RunProgram("modis-fixture",
                                    {"1km", site_->Path("modis/MOD021KM.A2005123.0200.005.hdf")}) &&
                    e2e::RunProgram("tmi-fixture", {site_->Path("tmi/tmi_1.nc"), "time=3600"}) &&
                    e2e::RunProgram("tmi-fixture", {site_->Path("tmi/tmi_2.nc"), "time=7200"});
    site_->Write("RESOLV.SRV", "N1=MODIS,N2=L1B,MASK=" + d + "/modis/*.hdf\n" +
                                   "N1=TMI,N2=SWATH,MASK=" + d + "/tmi/*.nc\n");
    return ok;
  }

protected:
  void SetUp() override {
    if (!e2e::Built("korvanix") || !e2e::Built("pelixond"))
      GTEST_SKIP() << "both servers are needed";
    ASSERT_TRUE(ok_) << "the stores could not be written";
  }

  // One request in a fresh working directory, as the dispatcher would start the server.
  static e2e::RunResult Run(const std::string &server, const std::string &request) {
    return e2e::RunRequest(server, request, site_->path());
  }
};

// Shows control bytes and long texts readably in failure messages.
std::string Shown(const std::string &s) {
  std::string out;
  for (const char ch : s.substr(0, 80)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (s.size() > 80)
    out += "... (" + std::to_string(s.size()) + " characters)";
  return out;
}

TEST_F(Hostile, EveryRequestEndsWithOneTrailer) {
  const std::vector<Case> cases = Cases();
  for (const char *server : {"korvanix", "pelixond"}) {
    const std::string group = std::string(server) == "korvanix" ? "MODIS L1B" : "TMI SWATH";
    for (size_t row = 0; row < cases.size(); ++row) {
      const Case &c = cases[row];
      std::string request = c.request;
      if (!request.empty() && request[0] == '@')
        request = OfLength(group, std::stoul(request.substr(1)));
      else if (!c.whole)
        request = group + (request.empty() ? "" : " " + request);
      SCOPED_TRACE(testing::Message() << server << " row " << row << ": " << Shown(request));
      e2e::RunResult r = Run(server, request);
      ASSERT_TRUE(r.started) << r.Describe();
      ASSERT_FALSE(r.timed_out) << r.Describe();
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ(1, r.reply.has_trailer);
      EXPECT_EQ("", r.err) << "descriptor 2 stays quiet";
      if (c.status != kAnyStatus) {
        EXPECT_EQ(c.status, r.reply.status) << r.reply.message;
        EXPECT_EQ(c.message, r.reply.message);
      } else {
        EXPECT_LE(r.reply.status, 0);
      }
      if (r.reply.status == 0) {
        EXPECT_GT(r.reply.nimages, 0) << "a successful reply lists an image";
      }
    }
  }
}

// Odd argument vectors: numbers that are no numbers or do not fit 32 bits still end the request
// with one trailer and exit status 0; a vector that is not the launcher's eight entries is no
// request at all: the server writes nothing on descriptor 1, a usage on 2, and exits with 2.
TEST_F(Hostile, OddArgumentVectors) {
  struct VectorCase {
    std::vector<std::string> args; // after the program name
    int status;                    // expected trailer code, or kAnyStatus
  } vectorCases[] = {
      {{}, kAnyStatus},
      {{"16777343"}, kAnyStatus},
      {{"16777343", "0", "0", "0", "0", "0"}, kAnyStatus},
      {{"abc", "x", "y", "z", "w", "v", "@ L1B 1"}, 0},
      {{"99999999999999999999", "-99999999999999999999", "2147483648", "-2147483649", "4294967296",
        "1e99", "@ L1B 1"},
       0},
      {{"", "", "", "", "", "", "@ L1B 1"}, 0},
      {{"16777343", "0", "0", "0", "0", "2147483647", "@ L1B 1"}, 0},
      {{"16777343", "0", "0", "0", "0", "0", "@ L1B 1", "extra", "entries"}, 0},
  };
  for (const char *server : {"korvanix", "pelixond"}) {
    const std::string group = std::string(server) == "korvanix" ? "MODIS" : "TMI";
    const std::string desc = std::string(server) == "korvanix" ? " L1B" : " SWATH";
    for (size_t row = 0; row < std::size(vectorCases); ++row) {
      std::vector<std::string> argv{server};
      for (std::string a : vectorCases[row].args) {
        if (a.rfind("@ L1B", 0) == 0)
          a = group + desc + a.substr(5);
        argv.push_back(a);
      }
      SCOPED_TRACE(testing::Message()
                   << server << " row " << row << ": " << argv.size() << " entries");
      e2e::RunResult r = e2e::RunArgv(server, argv, site_->path());
      if (argv.size() != 8) {
        ASSERT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(2, r.exit_status) << r.Describe();
        EXPECT_EQ(0u, r.bytes.size()) << "no reply bytes without a request";
        EXPECT_NE(std::string::npos, r.err.find("orda-list --exec")) << r.err;
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ("", r.err);
      if (vectorCases[row].status != kAnyStatus) {
        EXPECT_EQ(vectorCases[row].status, r.reply.status) << r.reply.message;
      }
    }
  }
}

} // namespace

// make-sample-store's choice of directory: it writes only into a new or empty directory that
// is not the root, checks everything before it creates anything, and a refused path leaves
// no trace (the directory itself is not created). Its granules follow the satellites'
// orbits: the centres the servers list move along the ground tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e_util.h"

namespace {

using nlohmann::json;

// The names in a directory besides "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (const dirent *e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..")
        names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SampleStore : public testing::Test {
protected:
  void SetUp() override {
    if (!e2e::Built("make-sample-store"))
      GTEST_SKIP() << "make-sample-store not built";
  }
};

// The root and every spelling of it is refused before anything is written there. The writers
// are pointed at a place without them, so that even a regression could not fill the root with
// granules; the names the store would make are checked before and after.
TEST_F(SampleStore, TheRootIsRefused) {
  const char *const made[] = {"/RESOLV.SRV", "/modis", "/tmi"};
  std::vector<bool> before;
  for (const char *name : made)
    before.push_back(e2e::Exists(name));
  e2e::TempDir out;
  for (const char *root : {"/", "//", "/.", "/tmp/.."}) {
    SCOPED_TRACE(root);
    e2e::RunJob job;
    job.program = e2e::BinPath("make-sample-store");
    job.argv = {
        "make-sample-store",    "--quiet", "--step", "1440", "--tmi-passes", "0", "--writers",
        "/nonexistent-writers", root};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 30;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(2, r.exit_status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the store cannot be the root directory")) << r.err;
    for (size_t i = 0; i < std::size(made); ++i) {
      EXPECT_EQ(before[i], e2e::Exists(made[i])) << made[i];
      if (!before[i] && e2e::Exists(made[i])) // a regression: put the root back as it was
        (void)::rmdir(made[i]);
    }
  }
}

// Paths that cannot hold the store are refused and leave everything as it was: nothing is
// created, an existing directory keeps exactly what it held.
TEST_F(SampleStore, RefusedPathsCreateNothing) {
  e2e::TempDir site;
  site.Write("full/RESOLV.SRV", "N1=SITE,N2=OWN,MASK=/data/*\n");
  site.Write("full/notes.txt", "the site's own\n");
  site.Write("afile", "not a directory\n");
  struct Case {
    std::string dir;
    const char *err;
  } cases[] = {
      {site.Path("full"), "is not empty"},
      {site.Path("full") + "/", "is not empty"},
      {site.Path("afile"), "is not a directory"},
      {site.Path("missing/store"), "is not a directory"},
      {site.Path("with.period"), "characters RESOLV.SRV cannot carry"},
      {site.Path("dir_HKM"), "the directory's path holds the resolution mark HKM, which the "
                             "MODIS server reads anywhere in a granule's path"},
      {site.Path("my1KMstore"), "holds the resolution mark 1KM"},
      {site.Path("x500m"), "holds the resolution mark 500m"},
      {site.Path("quote'd"), "characters RESOLV.SRV cannot carry"},
  };
  const std::vector<std::string> siteBefore = Entries(site.path());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << cases[i].dir);
    e2e::RunJob job;
    job.program = e2e::BinPath("make-sample-store");
    job.argv = {"make-sample-store", "--quiet", "--step",    "1440",
                "--tmi-passes",      "1",       cases[i].dir};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 60;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(2, r.exit_status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(cases[i].err)) << r.err;
    EXPECT_EQ(siteBefore, Entries(site.path()));
    EXPECT_EQ((std::vector<std::string>{"RESOLV.SRV", "notes.txt"}), Entries(site.Path("full")));
    EXPECT_EQ("N1=SITE,N2=OWN,MASK=/data/*\n", e2e::ReadFile(site.Path("full/RESOLV.SRV")));
  }
}

// A new directory and an empty one both take the store.
TEST_F(SampleStore, NewAndEmptyDirectoriesTakeTheStore) {
  e2e::TempDir site;
  ASSERT_EQ(0, ::mkdir(site.Path("empty").c_str(), 0755));
  for (const std::string &dir : {site.Path("new"), site.Path("empty")}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--quiet", "--step", "1440",
                                "--tmi-passes", "1", dir},
                               "/dev/null"));
    EXPECT_EQ((std::vector<std::string>{"RESOLV.SRV", "modis", "tmi"}), Entries(dir));
    EXPECT_EQ(6u, Entries(dir + "/modis").size());
    EXPECT_EQ(1u, Entries(dir + "/tmi").size());
  }
}

// Options out of range are refused before anything is written.
TEST_F(SampleStore, BadHoursAreRefused) {
  e2e::TempDir site;
  for (const char *hours : {"0", "25", "-1", "1.5", "x", ""}) {
    SCOPED_TRACE(hours);
    e2e::RunJob job;
    job.program = e2e::BinPath("make-sample-store");
    job.argv = {"make-sample-store", "--quiet", "--hours", hours, site.Path("store")};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 30;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(2, r.exit_status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("--hours needs a number of hours 1-24")) << r.err;
    EXPECT_FALSE(e2e::Exists(site.Path("store")));
  }
}

// The writers refuse an orbit they do not know, a time or centre that is no number, and
// write nothing then; a good orbit or centre is written.
TEST_F(SampleStore, WritersCheckTheirOrbit) {
  for (const char *writer : {"sample-modis-writer", "sample-tmi-writer"})
    if (!e2e::Built(writer))
      GTEST_SKIP() << writer << " not built";
  e2e::TempDir dir;
  const std::string modis = e2e::BinPath("sample-modis-writer");
  const std::string tmi = e2e::BinPath("sample-tmi-writer");
  const std::string out = dir.Path("granule");
  struct Row {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{modis, "1km", out, "orbit", "terra", "1115078400"}, 0},
      {{modis, "1km", out, "orbit", "aqua", "1115078400", "60"}, 0},
      {{modis, "oddgeo", out, "orbit", "terra", "-5"}, 0},
      {{modis, "1km", out, "orbit", "Terra", "1115078400"}, 2},
      {{modis, "1km", out, "orbit", "envisat", "1115078400"}, 2},
      {{modis, "1km", out, "orbit", "terra", "12x"}, 2},
      {{modis, "1km", out, "orbit", "terra", "nan"}, 2},
      {{modis, "1km", out, "orbit", "terra", ""}, 2},
      {{modis, "1km", out, "orbit", "terra", "0", "0"}, 2},
      {{modis, "1km", out, "orbit", "terra", "0", "-300"}, 2},
      {{modis, "1km", out, "orbit", "terra"}, 2},
      {{modis, "1km", out, "orbit", "terra", "0", "300", "more"}, 2},
      {{modis, "1km", out, "12.5", "-80"}, 0},
      {{modis, "1km", out, "north", "-80"}, 2},
      {{modis, "1km", out, "12.5", "80W"}, 2},
      {{tmi, out, "orbit=trmm", "span=5417"}, 0},
      {{tmi, out, "orbit=trmm", "coords=tiny"}, 0},
      {{tmi, out, "orbit=trmm", "lines=0"}, 0},
      {{tmi, out, "orbit=none"}, 0},
      {{tmi, out, "orbit=TRMM"}, 2},
      {{tmi, out, "orbit="}, 2},
      {{tmi, out, "orbit=trmm", "span=-1"}, 2},
      {{tmi, out, "orbit=trmm", "span=inf"}, 2},
      {{tmi, out, "orbit=trmm", "span=1s"}, 2},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    (void)::unlink(out.c_str());
    EXPECT_EQ(rows[i].status, e2e::RunToEnd(rows[i].args, "/dev/null"));
    EXPECT_EQ(rows[i].status == 0, e2e::Exists(out));
  }
}

// Great-circle distance in km of two centres (the same longitude convention on both).
double Km(double lat1, double lon1, double lat2, double lon2) {
  const double r = 3.14159265358979323846 / 180;
  const double h =
      std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
      std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
  return 2 * 6371.0 * std::asin(std::sqrt(std::fmin(1.0, h)));
}

// Hours of the day (0-24) of an ISO time's clock, "YYYY-MM-DDTHH:MM:SS...".
double ClockHours(const std::string &iso) {
  return std::stoi(iso.substr(11, 2)) + std::stoi(iso.substr(14, 2)) / 60.0 +
         std::stoi(iso.substr(17, 2)) / 3600.0;
}

// The images of a listing by orda-list --json through the server, sorted by satellite and
// time; empty when the listing failed (the failure reported).
std::map<std::string, std::vector<json>> Listing(const std::string &server,
                                                 const std::string &store,
                                                 const std::vector<std::string> &request,
                                                 const std::string &out) {
  std::vector<std::string> args = {e2e::BinPath("orda-list"), "--exec", e2e::BinPath(server),
                                   "--json"};
  args.insert(args.end(), request.begin(), request.end());
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVPATH=" + store);
  std::map<std::string, std::vector<json>> bySatellite;
  const int status = e2e::RunToEnd(args, out, env);
  EXPECT_EQ(0, status) << e2e::ReadFile(out);
  const json doc = json::parse(e2e::ReadFile(out), nullptr, false);
  EXPECT_TRUE(doc.is_object() && doc["images"].is_array()) << e2e::ReadFile(out);
  if (status != 0 || !doc.is_object() || !doc["images"].is_array())
    return bySatellite;
  for (const json &image : doc["images"])
    bySatellite[image["satellite_name"].get<std::string>()].push_back(image);
  for (auto &[name, images] : bySatellite)
    std::sort(images.begin(), images.end(), [](const json &a, const json &b) {
      return a["start_time"].get<std::string>() < b["start_time"].get<std::string>();
    });
  return bySatellite;
}

// An hour of five-minute granules and four TMI passes, listed by the real servers: each
// satellite's centres move along its ground track. Consecutive Terra and Aqua granules lie
// about 2000 km apart (five minutes of a 6.8 km/s track), change hemisphere only near the
// equator, and cross it at their nodes' local solar times (the MODIS cards give longitudes
// positive to the west); the TMI passes stay within TRMM's 35 degrees and step west an
// orbit's turn of the Earth each.
TEST_F(SampleStore, CentresFollowTheOrbits) {
  for (const char *program : {"korvanix", "pelixond", "orda-list"})
    if (!e2e::Built(program))
      GTEST_SKIP() << program << " not built";
  e2e::TempDir site;
  const std::string store = site.Path("store");
  ASSERT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--quiet", "--step", "5",
                              "--hours", "1", "--tmi-passes", "4", store},
                             "/dev/null"));
  auto modis =
      Listing("korvanix", store, {"MODIS", "1KM", "ALL", "DAY=2005123"}, site.Path("modis.json"));
  struct Row {
    const char *satellite;
    double descending, ascending; // local solar hours of the nodes
  } rows[] = {{"Terra", 10.5, 22.5}, {"Aqua", 1.5, 13.5}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.satellite);
    const std::vector<json> &g = modis[row.satellite];
    ASSERT_EQ(12u, g.size());
    auto lat = [&](size_t i) { return g[i]["center_latitude"].get<double>(); };
    auto lon = [&](size_t i) { return g[i]["center_longitude"].get<double>(); };
    // The first granule of the day lies on the track like any other, not at 0 / 180.
    EXPECT_FALSE(std::fabs(lat(0)) < 1 && std::fabs(std::fabs(lon(0)) - 90) > 89) << lat(0);
    int crossings = 0;
    for (size_t i = 0; i < g.size(); ++i) {
      SCOPED_TRACE(g[i]["start_time"].get<std::string>());
      ASSERT_LE(std::fabs(lat(i)), 82.0);
      ASSERT_LE(std::fabs(lon(i)), 180.0);
      if (i + 1 < g.size()) {
        const double km = Km(lat(i), lon(i), lat(i + 1), lon(i + 1));
        EXPECT_GT(km, 1700.0);
        EXPECT_LT(km, 2200.0);
        if ((lat(i) < 0) != (lat(i + 1) < 0)) {
          EXPECT_LT(std::fabs(lat(i)), 20.0);
          EXPECT_LT(std::fabs(lat(i + 1)), 20.0);
        }
      }
      if (std::fabs(lat(i)) < 9 && i + 1 < g.size()) {
        ++crossings;
        // The centre line is scanned 149 s after the granule's start.
        const double clock = ClockHours(g[i]["start_time"].get<std::string>()) + 149 / 3600.0;
        const double solar = std::fmod(clock + lon(i) / 15 + 48, 24);
        const double want = lat(i + 1) < lat(i) ? row.descending : row.ascending;
        EXPECT_NEAR(0.0, std::remainder(solar - want, 24.0), 0.3) << solar;
      }
    }
    EXPECT_GE(crossings, 1);
  }

  auto tmi = Listing("pelixond", store, {"TMI", "ALL", "ALL"}, site.Path("tmi.json"));
  const std::vector<json> &p = tmi["TRMM"];
  ASSERT_EQ(4u, p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const double lat = p[i]["center_latitude"].get<double>();
    const double lon = p[i]["center_longitude"].get<double>();
    EXPECT_LE(std::fabs(lat), 35.5) << i;
    if (i > 0) {
      const double step = std::remainder(lon - p[i - 1]["center_longitude"].get<double>(), 360.0);
      EXPECT_GT(step, -35.0) << i;
      EXPECT_LT(step, -20.0) << i;
      EXPECT_LT(std::fabs(lat - p[i - 1]["center_latitude"].get<double>()), 10.0) << i;
    }
  }
}

} // namespace

// The outline of each image, from the examination through the scan index to the launcher:
// korvanix and pelixond list stores whose geolocation grids are planar swaths round known
// centres; through the launch path (httpgw::RunListing) every image arrives with the note of
// its file, whose outline holds the centre the image's cards give, and the outline is the same
// with the index off, cold and warm (a record from the index gives what the examination gave).
// A file without coordinates has a note without an outline.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../tools/footprint.h"
#include "e2e_util.h"
#include "notes_util.h"
#include "records.h"

namespace {

// One file of the store: its centre (longitude east-positive) and whether its grids give an
// outline.
struct Planned {
  double lat, lon;
  bool outline;
};

std::map<std::string, Planned> &Files() {
  static std::map<std::string, Planned> files;
  return files;
}

class OutlineStore : public e2e::SiteSuite<OutlineStore> {
public:
  static bool WriteSite() {
    const struct {
      const char *kind; // modis-fixture kind
      double lat, lon;
      bool outline;
    } granules[] = {
        {"1km", 35.25, 89.5, true}, {"1km", -12.5, 170.25, true}, {"hkm", -60, -120, true},
        {"qkm", 70, 0, true},       {"1km", 0, -170, true},       {"nolat", 0, 40, false},
    };
    const struct {
      double lat, lon;
      const char *coords; // tmi-fixture coords option
      bool outline;
    } passes[] = {
        {10, -30, "both", true},   {-20, 100, "both", true}, {30, 170, "both", true},
        {-35, -175, "both", true}, {0, 0, "none", false},
    };
    if (::mkdir(site_->Path("modis").c_str(), 0755) != 0 ||
        ::mkdir(site_->Path("tmi").c_str(), 0755) != 0)
      return false;
    int n = 0;
    for (const auto &g : granules) {
      char name[64];
      std::snprintf(name, sizeof name, "modis/MOD021KM.A2005123.%02d00.005.hdf", n++);
      const std::string path = site_->Path(name);
      if (!e2e::RunProgram("modis-fixture",
                           {g.kind, path, std::to_string(g.lat), std::to_string(g.lon)}))
        return false;
      Files()[path] = {g.lat, g.lon, g.outline};
    }
    n = 0;
    for (const auto &p : passes) {
      char name[64];
      std::snprintf(name, sizeof name, "tmi/tmi_%05d.nc", n);
      const std::string path = site_->Path(name);
      const std::string date = "date=" + std::to_string(38000 + n++);
      const bool ok =
          p.outline
              ? e2e::RunProgram("tmi-planar", {path, std::to_string(p.lat), std::to_string(p.lon),
                                               date, "lines=40", "samples=16"})
              : e2e::RunProgram("tmi-fixture", {path, date, std::string("coords=") + p.coords});
      if (!ok)
        return false;
      Files()[path] = {p.outline ? p.lat : 0, p.outline ? p.lon : 0, p.outline};
    }
    site_->Write("RESOLV.SRV", "N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,MASK=" + site_->path() +
                                   "/modis/*.hdf\nN1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=" +
                                   site_->path() + "/tmi/*.nc\n");
    return true;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
};

// What the sink saw of one image.
struct Seen {
  long position;
  bool noted;
  notes::ImageNote note;
  records::Centre centre;
};

std::vector<Seen> List(const httpgw::Collection &c, const std::string &text,
                       const std::string &workdir, httpgw::RunEnd *end) {
  std::vector<Seen> seen;
  *end = e2e::ListWithNotes(c, text, workdir,
                            [&](const T0ReplyImage &image, const notes::ImageNote *note) {
                              seen.push_back({image.directory.word[0], note != nullptr,
                                              note != nullptr ? *note : notes::ImageNote{},
                                              records::ImageCentre(image.cards, image.ncards)});
                            });
  return seen;
}

// The hits the index at path has counted (orda-index --stats), -1 when it cannot tell.
long Hits(const std::string &index, const std::string &workdir) {
  const std::string out = workdir + "/stats";
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVSCANINDEX=" + index);
  if (e2e::RunToEnd({e2e::BinPath("orda-index"), "--stats"}, out, env) != 0)
    return -1;
  const std::string text = e2e::ReadFile(out);
  const size_t at = text.find("hits ");
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 5, nullptr, 10);
}

TEST_F(OutlineStore, EveryImageCarriesAnOutlineAroundItsCentre) {
  e2e::TempDir work;
  ::setenv("TVPATH", site_->path().c_str(), 1);
  const struct {
    httpgw::Collection collection;
    const char *text;
    double lonSign; // the centre card's longitude times this is east-positive
    size_t images;
  } cases[] = {
      {{"MODIS", "L1B", ""}, "MODIS L1B ALL", -1.0, 6},
      {{"TMI", "ALL", ""}, "TMI ALL ALL", 1.0, 5},
  };
  for (const auto &c : cases) {
    const std::string index = work.Path(c.collection.group + ".DB");
    std::vector<Seen> first;
    for (const char *mode : {"off", "cold", "warm"}) {
      SCOPED_TRACE(std::string(c.text) + ", index " + mode);
      ::setenv("TVSCANINDEX", std::string(mode) == "off" ? "off" : index.c_str(), 1);
      const long hitsBefore = std::string(mode) == "warm" ? Hits(index, work.path()) : 0;
      httpgw::RunEnd end;
      const std::vector<Seen> seen = List(c.collection, c.text, work.path(), &end);
      ASSERT_EQ(httpgw::RunEnd::kCompleted, end.kind) << end.fault;
      ASSERT_EQ(c.images, seen.size());
      if (std::string(mode) == "warm") { // every file's record came from the index
        EXPECT_GE(Hits(index, work.path()) - hitsBefore, static_cast<long>(c.images));
      }
      for (const Seen &s : seen) {
        SCOPED_TRACE(testing::Message() << "position " << s.position);
        ASSERT_TRUE(s.noted);
        EXPECT_EQ(s.position, s.note.position);
        const auto planned = Files().find(s.note.path);
        ASSERT_NE(planned, Files().end()) << s.note.path;
        ASSERT_TRUE(s.centre.known());
        const footprint::LonLat centre{*s.centre.longitude * c.lonSign, *s.centre.latitude};
        // The card holds the centre of the file the note names.
        EXPECT_NEAR(planned->second.lat, centre[1], 0.006) << s.note.path;
        EXPECT_NEAR(planned->second.lon, centre[0], 0.006) << s.note.path;
        if (!planned->second.outline) {
          EXPECT_TRUE(s.note.outline.empty()) << s.note.path;
          continue;
        }
        ASSERT_GE(s.note.outline.size(), 4u) << s.note.path;
        const footprint::Shape shape = footprint::Geometry(s.note.outline);
        EXPECT_TRUE(footprint::Contains(shape.geometry, centre))
            << s.note.path << " " << shape.geometry.dump();
      }
      if (first.empty()) {
        first = seen;
        continue;
      }
      ASSERT_EQ(first.size(), seen.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(first[i].note.path, seen[i].note.path) << "image " << i;
        EXPECT_EQ(first[i].note.outline, seen[i].note.outline) << "image " << i;
      }
    }
  }
  ::unsetenv("TVSCANINDEX");
  ::unsetenv("TVPATH");
}

} // namespace

// Tests of a swath's outline (server/common/footprint.cpp) and of its GeoJSON geometry
// (tools/footprint.cpp) on synthetic swaths made as latitude and longitude grids along real
// orbits: a MODIS-like granule at mid latitudes, across the antimeridian and over either pole,
// one with fill values in its edges and corners, a whole TMI-like orbit and grids too small or
// too empty to have an outline. Every geometry is checked here (closed counterclockwise rings,
// coordinates in range, no part across the antimeridian, no edges crossing, the swath inside)
// and by GDAL's ogrinfo (ST_IsValid).
#include "../../server/common/footprint.h"
#include "../../tools/footprint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr double kEarthKm = 6371.0;
constexpr float kFill = -999.0f;

// A swath as its grids hold it, and the position of its centre sample.
struct Swath {
  int lines = 0;
  int elements = 0;
  std::vector<float> lat, lon;
  double centreLon = 0, centreLat = 0;
};

// The index of sample (i, j) in the grids.
size_t Idx(const Swath &s, int i, int j) {
  return static_cast<size_t>(i) * static_cast<size_t>(s.elements) + static_cast<size_t>(j);
}

// An orbit and the part of it a swath covers: the argument of latitude at the first line
// (degrees from the ascending node), the node's longitude, the time covered and the swath's
// half width across the track.
struct Orbit {
  double inclination; // degrees
  double periodS;
  double startU;  // degrees
  double nodeLon; // degrees
  double spanS;
  double halfWidthKm;
};

using Vec = std::array<double, 3>;

Vec Cross(const Vec &a, const Vec &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The swath of lines x elements samples along the orbit, the earth turning beneath it.
Swath MakeSwath(const Orbit &o, int lines, int elements) {
  Swath s;
  s.lines = lines;
  s.elements = elements;
  s.lat.resize(static_cast<size_t>(lines) * static_cast<size_t>(elements));
  s.lon.resize(s.lat.size());
  const double inc = o.inclination * kRad;
  const double node = o.nodeLon * kRad;
  const double spin = 2 * kPi / 86164.0;
  const double half = o.halfWidthKm / kEarthKm;
  for (int i = 0; i < lines; ++i) {
    const double t = lines > 1 ? o.spanS * i / (lines - 1) : 0;
    const double u = o.startU * kRad + 2 * kPi * t / o.periodS;
    // The subpoint and the velocity's direction in the frame of the stars.
    const Vec r0 = {std::cos(u), std::sin(u) * std::cos(inc), std::sin(u) * std::sin(inc)};
    const Vec v0 = {-std::sin(u), std::cos(u) * std::cos(inc), std::cos(u) * std::sin(inc)};
    const Vec n0 = Cross(r0, v0);
    for (int j = 0; j < elements; ++j) {
      const double a = elements > 1 ? -half + 2 * half * j / (elements - 1) : 0;
      Vec p;
      for (size_t k = 0; k < 3; ++k)
        p[k] = r0[k] * std::cos(a) + n0[k] * std::sin(a);
      const double x = p[0] * std::cos(node) - p[1] * std::sin(node);
      const double y = p[0] * std::sin(node) + p[1] * std::cos(node);
      double lon = std::atan2(y, x) - spin * t;
      lon = std::remainder(lon, 2 * kPi);
      const size_t k = Idx(s, i, j);
      s.lat[k] = static_cast<float>(std::asin(std::clamp(p[2], -1.0, 1.0)) / kRad);
      s.lon[k] = static_cast<float>(lon / kRad);
    }
  }
  const size_t c = Idx(s, lines / 2, elements / 2);
  if (!s.lat.empty()) {
    s.centreLat = s.lat[c];
    s.centreLon = s.lon[c];
  }
  return s;
}

// A MODIS granule: five minutes of a sun-synchronous orbit, 2330 km wide, at a tenth of the
// 1 km grid.
Swath Granule(double startU, double nodeLon) {
  return MakeSwath({98.2, 5933.0, startU, nodeLon, 300.0, 1165.0}, 203, 136);
}

// A whole TRMM orbit: 35 degrees inclination, 878 km wide, a scan line every 1.9 seconds.
Swath WholeOrbit(double nodeLon) {
  return MakeSwath({35.0, 5550.0, -90.0, nodeLon, 5548.0, 439.0}, 2920, 104);
}

// A swath file holding more than one orbit: its end passes over its start.
Swath OrbitAndAQuarter() {
  return MakeSwath({35.0, 5550.0, -90.0, 60.0, 6940.0, 439.0}, 3650, 104);
}

double ArcKm(double la1, double lo1, double la2, double lo2) {
  const double s1 = std::sin((la2 - la1) * kRad / 2);
  const double s2 = std::sin((lo2 - lo1) * kRad / 2);
  const double h = s1 * s1 + std::cos(la1 * kRad) * std::cos(la2 * kRad) * s2 * s2;
  return 2 * kEarthKm * std::asin(std::sqrt(std::min(1.0, h)));
}

// Whether (lat, lon) is one of the swath's samples.
bool IsSample(const Swath &s, float lat, float lon) {
  for (size_t k = 0; k < s.lat.size(); ++k)
    if (s.lat[k] == lat && s.lon[k] == lon)
      return true;
  return false;
}

void FillLine(Swath &s, int line) {
  for (int j = 0; j < s.elements; ++j)
    s.lat[Idx(s, line, j)] = kFill;
}

void FillElement(Swath &s, int element) {
  for (int i = 0; i < s.lines; ++i)
    s.lon[Idx(s, i, element)] = kFill;
}

// The grids of a swath with fill in its first line, its last element and around a corner, and a
// value out of range and a NaN in its last line.
Swath GranuleWithFill() {
  Swath s = Granule(30.0, -60.0);
  FillLine(s, 0);
  FillElement(s, s.elements - 1);
  for (int i = s.lines - 4; i < s.lines; ++i)
    for (int j = 0; j < 4; ++j)
      s.lat[Idx(s, i, j)] = kFill;
  s.lat[Idx(s, s.lines - 1, 40)] = 95.0f;
  s.lon[Idx(s, s.lines - 1, 60)] = std::nanf("");
  return s;
}

struct OutlineCase {
  const char *name;
  std::function<Swath()> make;
  double maxGapKm; // the longest step between neighbouring outline points
};

const OutlineCase kOutlineCases[] = {
    {"mid-latitude granule", [] { return Granule(40.0, 10.0); }, 300},
    {"granule across the antimeridian", [] { return Granule(20.0, 175.0); }, 300},
    {"granule over the north pole", [] { return Granule(88.0, 0.0); }, 300},
    {"granule over the south pole", [] { return Granule(268.0, -120.0); }, 300},
    {"granule with fill in edges and corners", GranuleWithFill, 300},
    {"whole orbit", [] { return WholeOrbit(-30.0); }, 1500},
    {"whole orbit starting near the antimeridian", [] { return WholeOrbit(170.0); }, 1500},
};

TEST(SwathOutline, FollowsTheSwathEdgesWithUsableSamples) {
  for (const auto &c : kOutlineCases) {
    SCOPED_TRACE(c.name);
    const Swath s = c.make();
    Outline o;
    const int n = SwathOutline(s.lat.data(), s.lon.data(), s.lines, s.elements, kFill, &o);
    ASSERT_EQ(n, o.count);
    ASSERT_GE(n, 16);
    ASSERT_LE(n, kOutlineMax);
    double gap = 0;
    for (int k = 0; k < n; ++k) {
      EXPECT_TRUE(IsSample(s, o.lat[k], o.lon[k])) << "point " << k;
      EXPECT_TRUE(o.lat[k] >= -90 && o.lat[k] <= 90 && o.lon[k] >= -180 && o.lon[k] <= 180);
      const int m = (k + 1) % n;
      EXPECT_FALSE(o.lat[k] == o.lat[m] && o.lon[k] == o.lon[m]) << "point " << k;
      gap = std::max(gap, ArcKm(o.lat[k], o.lon[k], o.lat[m], o.lon[m]));
    }
    EXPECT_LE(gap, c.maxGapKm);
  }
}

TEST(SwathOutline, StartsAtTheFirstCornerAndGoesRoundInOrder) {
  const Swath s = Granule(40.0, 10.0);
  Outline o;
  ASSERT_GT(SwathOutline(s.lat.data(), s.lon.data(), s.lines, s.elements, kFill, &o), 0);
  const auto at = [&](int i, int j) {
    return std::array<float, 2>{s.lat[Idx(s, i, j)], s.lon[Idx(s, i, j)]};
  };
  const std::array<std::array<float, 2>, 4> corners = {
      at(0, 0), at(0, s.elements - 1), at(s.lines - 1, s.elements - 1), at(s.lines - 1, 0)};
  size_t seen = 0;
  for (int k = 0; k < o.count && seen < 4; ++k)
    if (o.lat[k] == corners[seen][0] && o.lon[k] == corners[seen][1])
      ++seen;
  EXPECT_EQ(seen, 4u) << "the corners, in order";
  EXPECT_EQ(o.lat[0], corners[0][0]);
  EXPECT_EQ(o.lon[0], corners[0][1]);
}

TEST(SwathOutline, TakesTheFirstUsableSampleInward) {
  const Swath s = GranuleWithFill();
  Outline o;
  ASSERT_GT(SwathOutline(s.lat.data(), s.lon.data(), s.lines, s.elements, kFill, &o), 0);
  // The first line is fill: the outline's first point is the second line's first sample
  // reached along the corner's diagonal, and no point comes from the first line.
  EXPECT_EQ(o.lat[0], s.lat[Idx(s, 1, 1)]);
  EXPECT_EQ(o.lon[0], s.lon[Idx(s, 1, 1)]);
  int fromSecondLine = 0;
  for (int k = 0; k < o.count; ++k)
    for (int j = 0; j < s.elements; ++j)
      if (o.lat[k] == s.lat[Idx(s, 1, j)] && o.lon[k] == s.lon[Idx(s, 1, j)])
        ++fromSecondLine;
  EXPECT_GE(fromSecondLine, 10);
}

TEST(SwathOutline, NoneForGridsWithoutAnArea) {
  const Swath good = Granule(40.0, 10.0);
  Swath allFill = good;
  std::fill(allFill.lat.begin(), allFill.lat.end(), kFill);
  Swath twoUsable = allFill;
  twoUsable.lat[0] = good.lat[0];
  twoUsable.lat[good.lat.size() - 1] = good.lat[good.lat.size() - 1];
  Swath nan = good;
  std::fill(nan.lon.begin(), nan.lon.end(), std::nanf(""));
  const Swath oneLine = MakeSwath({98.2, 5933.0, 40.0, 10.0, 0.0, 1165.0}, 1, 136);
  const Swath oneElement = MakeSwath({98.2, 5933.0, 40.0, 10.0, 300.0, 0.0}, 203, 1);
  const struct Case {
    const char *name;
    const Swath *s;
  } cases[] = {{"every sample fill", &allFill},
               {"two usable samples", &twoUsable},
               {"longitudes not numbers", &nan},
               {"one line", &oneLine},
               {"one element", &oneElement}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Outline o;
    o.count = 99;
    EXPECT_EQ(SwathOutline(c.s->lat.data(), c.s->lon.data(), c.s->lines, c.s->elements, kFill, &o),
              0);
    EXPECT_EQ(o.count, 0);
  }
  Outline o;
  EXPECT_EQ(SwathOutline(nullptr, good.lon.data(), 2, 2, kFill, &o), 0);
}

TEST(SwathOutline, SmallestGridGivesItsFourCorners) {
  const float lat[] = {10, 10, 11, 11};
  const float lon[] = {20, 21, 20, 21};
  Outline o;
  ASSERT_EQ(SwathOutline(lat, lon, 2, 2, kFill, &o), 4);
  const float wantLat[] = {10, 10, 11, 11};
  const float wantLon[] = {20, 21, 21, 20};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.lat[k], wantLat[k]) << k;
    EXPECT_EQ(o.lon[k], wantLon[k]) << k;
  }
}

// ---- The outline as a GeoJSON geometry ----

using json = nlohmann::ordered_json;
using footprint::LonLat;

std::vector<LonLat> Points(const Outline &o) {
  std::vector<LonLat> v;
  for (int k = 0; k < o.count; ++k)
    v.push_back({o.lon[k], o.lat[k]});
  return v;
}

// The rings of a Polygon or MultiPolygon, each as its points.
std::vector<std::vector<LonLat>> Rings(const json &g) {
  std::vector<std::vector<LonLat>> rings;
  const auto add = [&](const json &polygon) {
    for (const json &ring : polygon) {
      std::vector<LonLat> r;
      for (const json &p : ring)
        r.push_back({p.at(0).get<double>(), p.at(1).get<double>()});
      rings.push_back(std::move(r));
    }
  };
  if (g.at("type") == "Polygon")
    add(g.at("coordinates"));
  else
    for (const json &polygon : g.at("coordinates"))
      add(polygon);
  return rings;
}

double Orient(const LonLat &a, const LonLat &b, const LonLat &c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool OnSegment(const LonLat &a, const LonLat &b, const LonLat &p) {
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) &&
         std::min(a[1], b[1]) <= p[1] && p[1] <= std::max(a[1], b[1]);
}

// Whether segments ab and cd cross or overlap: any common point other than a shared end.
bool Meet(const LonLat &a, const LonLat &b, const LonLat &c, const LonLat &d) {
  const double o1 = Orient(a, b, c), o2 = Orient(a, b, d);
  const double o3 = Orient(c, d, a), o4 = Orient(c, d, b);
  if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
    return true;
  // Collinear overlap (more than a shared end point).
  if (o1 == 0 && o2 == 0) {
    int inside = 0;
    for (const LonLat *p : {&c, &d})
      if (OnSegment(a, b, *p) && *p != a && *p != b)
        ++inside;
    for (const LonLat *p : {&a, &b})
      if (OnSegment(c, d, *p) && *p != c && *p != d)
        ++inside;
    if (inside > 0 || ((a == c && b == d) || (a == d && b == c)))
      return true;
  }
  // An end point lying inside the other segment.
  if (o1 == 0 && OnSegment(a, b, c) && c != a && c != b)
    return true;
  if (o2 == 0 && OnSegment(a, b, d) && d != a && d != b)
    return true;
  return false;
}

// What is wrong with a geometry and bbox as RFC 7946 and the simple-features rules want them;
// empty when nothing is.
std::string Fault(const footprint::Shape &shape) {
  const json &g = shape.geometry;
  if (!g.is_object() || (g.value("type", "") != "Polygon" && g.value("type", "") != "MultiPolygon"))
    return "not a Polygon or MultiPolygon";
  const auto rings = Rings(g);
  if (rings.empty())
    return "no rings";
  const auto &b = shape.bbox;
  for (size_t r = 0; r < rings.size(); ++r) {
    const auto &ring = rings[r];
    const std::string at = "ring " + std::to_string(r) + ": ";
    if (ring.size() < 4)
      return at + "fewer than 4 points";
    if (ring.front() != ring.back())
      return at + "not closed";
    double area = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const LonLat &p = ring[i], &q = ring[i + 1];
      area += p[0] * q[1] - q[0] * p[1];
      if (!(p[0] >= -180 && p[0] <= 180 && p[1] >= -90 && p[1] <= 90))
        return at + "coordinate out of range";
      // An edge longer than half the earth crosses the antimeridian.
      if (std::fabs(q[0] - p[0]) > 180)
        return at + "edge across the antimeridian";
      const bool inLat = p[1] >= b[1] && p[1] <= b[3];
      const bool inLon = b[0] <= b[2] ? p[0] >= b[0] && p[0] <= b[2] : p[0] >= b[0] || p[0] <= b[2];
      if (!inLat || !inLon)
        return at + "point outside the bbox";
    }
    if (area <= 0)
      return at + "not counterclockwise";
  }
  // No two edges meet except neighbours of one ring at their shared point.
  struct Seg {
    size_t ring, index;
    LonLat a, b;
  };
  std::vector<Seg> segs;
  for (size_t r = 0; r < rings.size(); ++r)
    for (size_t i = 0; i + 1 < rings[r].size(); ++i)
      segs.push_back({r, i, rings[r][i], rings[r][i + 1]});
  for (size_t i = 0; i < segs.size(); ++i)
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const Seg &s = segs[i], &t = segs[j];
      if (s.ring == t.ring) {
        const size_t edges = rings[s.ring].size() - 1;
        if (t.index == s.index + 1 || (s.index == 0 && t.index == edges - 1))
          continue; // neighbours share their end point only
      }
      if (Meet(s.a, s.b, t.a, t.b))
        return "edges cross: ring " + std::to_string(s.ring) + " edge " + std::to_string(s.index) +
               " and ring " + std::to_string(t.ring) + " edge " + std::to_string(t.index);
    }
  return "";
}

struct GeometryCase {
  const char *name;
  std::function<Swath()> make;
  const char *type; // the geometry's type
  int pole;         // +1, -1: the geometry holds that pole
  bool wrapsBox;    // the bbox crosses the antimeridian (west > east) or spans the earth
};

const GeometryCase kGeometryCases[] = {
    {"mid-latitude granule", [] { return Granule(40.0, 10.0); }, "Polygon", 0, false},
    {"granule across the antimeridian", [] { return Granule(20.0, 175.0); }, "MultiPolygon", 0,
     true},
    {"granule over the north pole", [] { return Granule(88.0, 0.0); }, "Polygon", 1, true},
    {"granule over the south pole", [] { return Granule(268.0, -120.0); }, "Polygon", -1, true},
    {"granule with fill in edges and corners", GranuleWithFill, "Polygon", 0, false},
    {"whole orbit", [] { return WholeOrbit(-30.0); }, "MultiPolygon", 0, true},
    {"whole orbit starting near the antimeridian", [] { return WholeOrbit(170.0); }, "MultiPolygon",
     0, true},
    {"orbit and a quarter, over its own start", OrbitAndAQuarter, "Polygon", 0, true},
};

TEST(FootprintGeometry, SwathsGiveValidGeometriesHoldingTheSwath) {
  for (const auto &c : kGeometryCases) {
    SCOPED_TRACE(c.name);
    const Swath s = c.make();
    Outline o;
    ASSERT_GT(SwathOutline(s.lat.data(), s.lon.data(), s.lines, s.elements, kFill, &o), 0);
    const footprint::Shape shape = footprint::Geometry(Points(o));
    ASSERT_EQ(Fault(shape), "") << shape.geometry.dump();
    EXPECT_EQ(shape.geometry["type"], c.type);
    EXPECT_TRUE(footprint::Contains(shape.geometry, {s.centreLon, s.centreLat}));
    // Samples well inside the swath (a tenth of it in from each edge) are inside.
    int outside = 0, tried = 0;
    for (int i = s.lines / 10; i <= s.lines - s.lines / 10; i += std::max(1, s.lines / 40))
      for (int j = s.elements / 10; j <= s.elements - s.elements / 10;
           j += std::max(1, s.elements / 10)) {
        const size_t k = Idx(s, i, j);
        if (s.lat[k] == kFill || s.lon[k] == kFill || !std::isfinite(s.lon[k]))
          continue;
        ++tried;
        if (!footprint::Contains(shape.geometry, {s.lon[k], s.lat[k]}))
          ++outside;
      }
    EXPECT_GT(tried, 50);
    EXPECT_EQ(outside, 0);
    const auto &b = shape.bbox;
    EXPECT_EQ(b[0] > b[2] || (b[0] == -180 && b[2] == 180), c.wrapsBox)
        << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    if (c.pole != 0) {
      EXPECT_TRUE(footprint::Contains(shape.geometry, {0.0, c.pole * 89.9}));
      EXPECT_TRUE(footprint::Contains(shape.geometry, {179.9, c.pole * 89.9}));
      EXPECT_TRUE(footprint::Contains(shape.geometry, {-179.9, c.pole * 89.9}));
      EXPECT_EQ(b[0], -180);
      EXPECT_EQ(b[2], 180);
      EXPECT_EQ(c.pole > 0 ? b[3] : b[1], c.pole * 90.0);
    }
    // Far from the swath is outside it.
    EXPECT_FALSE(footprint::Contains(shape.geometry, {s.centreLon, -s.centreLat}) &&
                 std::fabs(s.centreLat) > 30);
  }
}

TEST(FootprintGeometry, NoShapeForTooFewOrWindingPoints) {
  std::vector<LonLat> twice;
  for (int k = 0; k < 72; ++k)
    twice.push_back({std::remainder(k * 10.0, 360.0), 80.0 + (k % 36 == 0 ? 0.5 : 0.0)});
  const struct Case {
    const char *name;
    std::vector<LonLat> outline;
  } cases[] = {
      {"empty", {}},
      {"two points", {{10, 10}, {11, 11}}},
      {"three points, two the same", {{10, 10}, {11, 11}, {10, 10}}},
      {"out of range and not numbers", {{200, 10}, {10, 95}, {std::nan(""), 0}, {1, 1}}},
      {"round the pole twice", twice},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    footprint::Shape shape;
    shape.bbox = {1, 2, 3, 4};
    shape = footprint::Geometry(c.outline);
    EXPECT_TRUE(shape.geometry.is_null());
    EXPECT_FALSE(footprint::Contains(shape.geometry, {10.5, 10.5}));
  }
}

TEST(FootprintGeometry, HandMadeOutlines) {
  std::vector<LonLat> capNorth, capSouth;
  for (int k = 0; k < 36; ++k) {
    capNorth.push_back({-175.0 + 10 * k, 80});
    capSouth.push_back({175.0 - 10 * k, -75});
  }
  const struct Case {
    const char *name;
    std::vector<LonLat> outline;
    size_t parts;
    std::array<double, 4> bbox;
    std::vector<LonLat> in, out;
  } cases[] = {
      {"square", {{10, 0}, {20, 0}, {20, 10}, {10, 10}}, 1, {10, 0, 20, 10}, {{15, 5}}, {{25, 5}}},
      {"square clockwise",
       {{10, 0}, {10, 10}, {20, 10}, {20, 0}},
       1,
       {10, 0, 20, 10},
       {{15, 5}},
       {{5, 5}}},
      {"square across the antimeridian",
       {{170, 0}, {-170, 0}, {-170, 10}, {170, 10}},
       2,
       {170, 0, -170, 10},
       {{175, 5}, {-175, 5}, {180, 5}},
       {{0, 5}, {165, 5}}},
      // A C opening east across the antimeridian: the line meets it twice, so the east side is
      // two parts, not one joined along the line.
      {"C across the antimeridian",
       {{170, 0}, {-170, 0}, {-170, 3}, {175, 3}, {175, 7}, {-170, 7}, {-170, 10}, {170, 10}},
       3,
       {170, 0, -170, 10},
       {{-175, 1}, {-175, 9}, {172, 5}},
       {{-175, 5}, {178, 5}}},
      {"cap round the north pole",
       capNorth,
       1,
       {-180, 80, 180, 90},
       {{0, 85}, {179, 89}, {-179, 81}},
       {{0, 79}}},
      {"cap round the south pole, clockwise",
       capSouth,
       1,
       {-180, -90, 180, -75},
       {{0, -85}, {180, -80}},
       {{0, -70}}},
      // An outline that crosses itself (a folded grid) stands as its convex hull.
      {"bow tie",
       {{0, 0}, {10, 10}, {10, 0}, {0, 10}},
       1,
       {0, 0, 10, 10},
       {{5, 5}, {2, 5}},
       {{11, 5}}},
      {"folded across the antimeridian",
       {{175, 0}, {-175, 0}, {-175, 10}, {178, 2}, {-178, 2}, {175, 10}},
       2,
       {175, 0, -175, 10},
       {{179, 5}, {-179, 5}},
       {{170, 5}}},
      // Folded so that its hull is a whole turn wide but for rounding: the band it covers.
      // Folded so that its hull is a whole turn wide but for rounding (found by the fuzz
      // target): the band it covers.
      {"folded a whole turn wide",
       {{-175.0, 80.0},
        {-165.0, 80.0},
        {-154.94, 80.0},
        {-145.0, 80.0},
        {-135.0, 80.0},
        {-125.0, 80.0},
        {-115.0, 25.28},
        {115.33999999999997, 25.319999999999993},
        {-159.53, 80.0},
        {-85.0, 80.0},
        {-75.0, 80.0},
        {-66.4, 80.0},
        {-55.0, 80.0},
        {-45.0, 80.0},
        {-35.0, 80.0},
        {-25.0, 80.0},
        {-15.659999999999997, 80.0},
        {-5.0, 80.0},
        {5.0, 80.0},
        {15.0, 80.0},
        {25.0, 80.0},
        {115.33999999999997, 25.319999999999993},
        {115.33999999999997, -43.8},
        {54.28, -46.32},
        {115.33999999999997, 25.319999999999993},
        {85.29000000000002, -2.510000000000005},
        {23.849999999999994, 38.49000000000001},
        {-37.59, -2.430000000000007},
        {-99.03, -2.3900000000000006}},
       1,
       {-180, -46.32, 180, 80},
       {{25, 50}, {-179, 0}},
       {{0, 85}}},
      {"on the antimeridian",
       {{180, 0}, {180, 10}, {170, 10}, {170, 0}},
       1,
       {170, 0, 180, 10},
       {{175, 5}},
       {{-175, 5}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const footprint::Shape shape = footprint::Geometry(c.outline);
    ASSERT_EQ(Fault(shape), "") << shape.geometry.dump();
    const size_t parts =
        shape.geometry["type"] == "Polygon" ? 1 : shape.geometry["coordinates"].size();
    EXPECT_EQ(parts, c.parts) << shape.geometry.dump();
    for (size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(shape.bbox[k], c.bbox[k], 1e-9) << k;
    for (const LonLat &p : c.in)
      EXPECT_TRUE(footprint::Contains(shape.geometry, p)) << p[0] << " " << p[1];
    for (const LonLat &p : c.out)
      EXPECT_FALSE(footprint::Contains(shape.geometry, p)) << p[0] << " " << p[1];
  }
}

// Hostile outlines, made from a fixed seed: random points anywhere, near the antimeridian,
// round a pole, folded and repeated, and on the lines where the plane is cut.
std::vector<std::vector<LonLat>> HostileOutlines(int count) {
  std::mt19937 random(20051231);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<LonLat>> outlines;
  for (int round = 0; round < count; ++round) {
    const int n = 3 + static_cast<int>(unit(random) * 62);
    std::vector<LonLat> outline;
    for (int k = 0; k < n; ++k) {
      double lon = 0, lat = 0;
      switch (round % 5) {
      case 0: // anywhere
        lon = -180 + 360 * unit(random);
        lat = -90 + 180 * unit(random);
        break;
      case 1: // a wobbly ring near the antimeridian
        lon = std::remainder(180 + 20 * std::cos(2 * kPi * k / n) + 3 * unit(random), 360.0);
        lat = 10 * std::sin(2 * kPi * k / n) + 3 * unit(random);
        break;
      case 2: // round a pole, wobbling in latitude
        lon = std::remainder(-180 + 360.0 * k / n + 5 * unit(random), 360.0);
        lat = (round % 2 ? 1 : -1) * (70 + 15 * unit(random));
        break;
      case 3: // a few points repeated
        lon = std::round(unit(random) * 4) * 90 - 180;
        lat = std::round(unit(random) * 2) * 45 - 45;
        break;
      default: // on the lines where the plane is cut
        lon = unit(random) < 0.5 ? 180 : -180;
        lat = -90 + 180 * unit(random);
        if (k % 3 == 0)
          lon = 170 + 20 * unit(random) - 10;
        break;
      }
      outline.push_back({lon, lat});
    }
    outlines.push_back(std::move(outline));
  }
  return outlines;
}

// Whatever the outline, the geometry is null or valid, and its bbox holds it.
TEST(FootprintGeometry, AnyOutlineGivesNoneOrAValidGeometry) {
  int shapes = 0, round = 0;
  for (const auto &outline : HostileOutlines(3000)) {
    const footprint::Shape shape = footprint::Geometry(outline);
    ++round;
    if (shape.geometry.is_null())
      continue;
    ++shapes;
    ASSERT_EQ("", Fault(shape)) << "round " << round - 1 << ": " << json(outline).dump() << "\n"
                                << shape.geometry.dump();
  }
  EXPECT_GT(shapes, 2000);
}

TEST(FootprintGeometry, BoxesMeet) {
  const struct Case {
    std::array<double, 4> a, b;
    bool meet;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, true},
      {{0, 0, 10, 10}, {11, 0, 20, 10}, false},
      {{0, 0, 10, 10}, {0, 11, 10, 20}, false},
      {{0, 0, 10, 10}, {10, 10, 20, 20}, true},
      {{170, 0, -170, 10}, {175, 5, 178, 6}, true},
      {{170, 0, -170, 10}, {-179, 5, -175, 6}, true},
      {{170, 0, -170, 10}, {-160, 0, 160, 10}, false},
      {{170, 0, -170, 10}, {160, 0, -160, 10}, true},
      {{-180, 80, 180, 90}, {100, 85, 101, 86}, true},
      {{-180, 80, 180, 90}, {100, 0, 101, 79}, false},
      {{-10, -5, 10, 5}, {175, -5, -175, 5}, false},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    EXPECT_EQ(footprint::BoxesMeet(c.a, c.b), c.meet);
    EXPECT_EQ(footprint::BoxesMeet(c.b, c.a), c.meet);
  }
}

// GDAL reads every geometry back and finds it valid (ST_IsValid of its SQLite dialect).
TEST(FootprintGeometry, GdalFindsTheGeometriesValid) {
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ogrinfo is not installed (scripts/bootstrap --test installs gdal-bin)";
  json features = json::array();
  for (const auto &c : kGeometryCases) {
    const Swath s = c.make();
    Outline o;
    ASSERT_GT(SwathOutline(s.lat.data(), s.lon.data(), s.lines, s.elements, kFill, &o), 0);
    const footprint::Shape shape = footprint::Geometry(Points(o));
    features.push_back(
        {{"type", "Feature"}, {"properties", {{"name", c.name}}}, {"geometry", shape.geometry}});
  }
  size_t expected = std::size(kGeometryCases);
  int round = 0;
  for (const auto &outline : HostileOutlines(500)) {
    const footprint::Shape shape = footprint::Geometry(outline);
    const std::string name = "hostile " + std::to_string(round++);
    if (shape.geometry.is_null())
      continue;
    features.push_back(
        {{"type", "Feature"}, {"properties", {{"name", name}}}, {"geometry", shape.geometry}});
    ++expected;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("footprints-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "footprints.geojson").string();
  std::ofstream(file) << json{{"type", "FeatureCollection"}, {"features", features}}.dump();
  const std::string command =
      "timeout 60 ogrinfo -ro -q -dialect SQLite -sql \"SELECT name, ST_IsValid(geometry) AS "
      "valid, ST_IsValidReason(geometry) AS reason FROM footprints\" '" +
      file + "' 2>&1";
  std::string output;
  if (FILE *p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
      output.append(buf, got);
    EXPECT_EQ(::pclose(p), 0) << output;
  }
  std::filesystem::remove_all(dir);
  if (output.find("ST_IsValid") != std::string::npos &&
      output.find("valid (Integer)") == std::string::npos)
    GTEST_SKIP() << "this GDAL's SQLite dialect has no ST_IsValid: " << output;
  size_t valid = 0, pos = 0;
  while ((pos = output.find("valid (Integer) = 1", pos)) != std::string::npos) {
    ++valid;
    ++pos;
  }
  EXPECT_EQ(valid, expected) << output;
  EXPECT_EQ(output.find("valid (Integer) = 0"), std::string::npos) << output;
}

} // namespace

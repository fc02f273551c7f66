// Tests of a swath's outline (server/common/footprint.cpp) on synthetic swaths made as
// latitude and longitude grids along real orbits: a MODIS-like granule at mid latitudes, across
// the antimeridian and over either pole, one with fill values in its edges and corners, a whole
// TMI-like orbit and grids too small or too empty to have an outline.
#include "footprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

} // namespace

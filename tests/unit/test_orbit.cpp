// Tests of the sample store's orbits (tools/orbit.h): where the satellites go, the local solar
// time of their nodes, the westward step of the ground track, the swath width, and granules
// that join line to line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orbit.h"

namespace {

using orbit::LatLon;
using orbit::Satellite;

const double kDay2005123 = 1115078400.0; // 2005-05-03 00:00 UTC

// An equator crossing found by the sign of the latitude, refined by halving the interval.
struct Crossing {
  double t;
  double lon;
  bool ascending;
};

std::vector<Crossing> Crossings(const Satellite &sat, double from, double to) {
  std::vector<Crossing> out;
  const double step = 10.0;
  double prev = orbit::SubSatellitePoint(sat, from).lat;
  for (double t = from + step; t <= to; t += step) {
    const double lat = orbit::SubSatellitePoint(sat, t).lat;
    if ((prev < 0) != (lat < 0)) {
      double a = t - step, b = t;
      const bool ascending = prev < 0;
      for (int i = 0; i < 60; ++i) {
        const double m = (a + b) / 2;
        const bool south = orbit::SubSatellitePoint(sat, m).lat < 0;
        (south == ascending ? a : b) = m;
      }
      out.push_back({a, orbit::SubSatellitePoint(sat, a).lon, ascending});
    }
    prev = lat;
  }
  return out;
}

// The signed difference b - a of two longitudes, in (-180, 180].
double LonStep(double a, double b) { return -orbit::NormalLon(a - b); }

TEST(Orbit, DayStart) {
  struct Row {
    int cyd;
    double seconds;
  } rows[] = {{1970001, 0.0},
              {1972366, 94608000.0},
              {2000001, 946684800.0},
              {2005123, kDay2005123},
              {2099365, 4102358400.0}};
  for (const Row &r : rows)
    EXPECT_EQ(r.seconds, orbit::DayStart(r.cyd)) << r.cyd;
}

// The highest latitude of the track over a day is the orbit's inclination (or 180 minus it for
// a retrograde orbit); the swath's edges reach a little beyond it, never more than its half
// width; every point lies on the map's ranges.
TEST(Orbit, LatitudeBounds) {
  struct Row {
    const Satellite *sat;
    double maxLat;
  } rows[] = {{&orbit::Terra(), 81.8}, {&orbit::Aqua(), 81.8}, {&orbit::Trmm(), 35.0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.sat->name);
    const double halfDegrees = r.sat->swathKm / 2 / 111.19;
    double track = 0, edge = 0;
    for (double t = kDay2005123; t < kDay2005123 + 86400; t += 5) {
      const LatLon p = orbit::SubSatellitePoint(*r.sat, t);
      ASSERT_TRUE(p.lon >= -180 && p.lon <= 180) << p.lon;
      track = std::fmax(track, std::fabs(p.lat));
      for (double side : {-0.5, 0.5}) {
        const LatLon e = orbit::ScanPoint(*r.sat, t, side * r.sat->swathKm);
        ASSERT_TRUE(e.lon >= -180 && e.lon <= 180 && e.lat >= -90 && e.lat <= 90);
        edge = std::fmax(edge, std::fabs(e.lat));
      }
    }
    EXPECT_NEAR(r.maxLat, track, 0.02);
    EXPECT_GT(edge, track + 0.5 * halfDegrees);
    EXPECT_LE(edge, track + halfDegrees + 0.01);
  }
}

// The sun-synchronous satellites cross the equator at the same local solar time every orbit,
// days and years apart; every orbit's track lies west of the one before by the Earth's turn
// during one period, less the orbit plane's own drift.
TEST(Orbit, NodesAndWestwardStep) {
  struct Row {
    const Satellite *sat;
    double descendingHours; // local solar time going south (negative: not fixed)
    double ascendingHours;
    double step; // degrees east per orbit
  } rows[] = {{&orbit::Terra(), 10.5, 22.5, -24.725},
              {&orbit::Aqua(), 1.5, 13.5, -24.725},
              {&orbit::Trmm(), -1, -1, -23.61}};
  for (const Row &r : rows) {
    for (double day : {orbit::DayStart(2000001), kDay2005123, orbit::DayStart(2019200)}) {
      SCOPED_TRACE(testing::Message() << r.sat->name << " " << day);
      const std::vector<Crossing> c = Crossings(*r.sat, day, day + 86400);
      ASSERT_GE(c.size(), 28u);
      for (size_t i = 0; i < c.size(); ++i) {
        if (i > 0) {
          EXPECT_NE(c[i - 1].ascending, c[i].ascending);
        }
        const double want = c[i].ascending ? r.ascendingHours : r.descendingHours;
        if (want >= 0) {
          const double got = orbit::LocalSolarHours(c[i].lon, c[i].t);
          EXPECT_NEAR(0.0, std::remainder(got - want, 24.0), 0.01) << got;
        }
        if (i >= 2) { // the same node one orbit later
          EXPECT_NEAR(r.sat->periodSeconds, c[i].t - c[i - 2].t, 0.5);
          EXPECT_NEAR(r.step, LonStep(c[i - 2].lon, c[i].lon), 0.02);
        }
      }
    }
  }
}

// The scan reaches half the swath width to either side of the track, across it: its ends lie
// the swath's width apart; the right end lies west of the track going south, east going north.
TEST(Orbit, ScanAcrossTrack) {
  struct Row {
    const Satellite *sat;
    double width;
  } rows[] = {{&orbit::Terra(), 2330}, {&orbit::Aqua(), 2330}, {&orbit::Trmm(), 878}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.sat->name);
    const std::vector<Crossing> c = Crossings(*r.sat, kDay2005123, kDay2005123 + 12000);
    ASSERT_GE(c.size(), 2u);
    for (const Crossing &x : c) {
      const LatLon centre = orbit::SubSatellitePoint(*r.sat, x.t);
      const LatLon right = orbit::ScanPoint(*r.sat, x.t, r.width / 2);
      EXPECT_LT(0.0, LonStep(centre.lon, right.lon) * (x.ascending ? 1 : -1));
    }
    for (double t = kDay2005123; t < kDay2005123 + 86400; t += 997) {
      const LatLon left = orbit::ScanPoint(*r.sat, t, -r.width / 2);
      const LatLon right = orbit::ScanPoint(*r.sat, t, r.width / 2);
      const LatLon centre = orbit::SubSatellitePoint(*r.sat, t);
      EXPECT_NEAR(r.width, orbit::DistanceKm(left, right), 1.0);
      EXPECT_NEAR(r.width / 2, orbit::DistanceKm(centre, left), 0.5);
      EXPECT_NEAR(r.width / 2, orbit::DistanceKm(centre, right), 0.5);
      // Across the track: a point ahead on the track is as far from both ends.
      const LatLon ahead = orbit::SubSatellitePoint(*r.sat, t + 30);
      EXPECT_NEAR(orbit::DistanceKm(ahead, left), orbit::DistanceKm(ahead, right), 0.03 * r.width);
    }
  }
}

// Consecutive granules join: the last line of one and the first of the next lie one line's
// spacing apart, sample by sample, wherever the orbit is (poles and the antimeridian
// included); within a granule no two lines are farther apart.
TEST(Orbit, GranulesJoin) {
  struct Row {
    const Satellite *sat;
    double seconds;
    int lines, samples;
  } rows[] = {{&orbit::Terra(), 300, 406, 271},
              {&orbit::Aqua(), 300, 406, 271},
              {&orbit::Trmm(), 5417, 290, 104}};
  for (const Row &r : rows) {
    const double line = r.seconds / r.lines;
    for (int k = 0; k < 20; ++k) {
      const double start = kDay2005123 + k * r.seconds;
      SCOPED_TRACE(testing::Message() << r.sat->name << " granule " << k);
      const orbit::Grid a = orbit::SwathGrid(*r.sat, start, line, r.lines, r.samples);
      const orbit::Grid b = orbit::SwathGrid(*r.sat, start + r.seconds, line, r.lines, r.samples);
      ASSERT_EQ(static_cast<size_t>(r.lines * r.samples), a.lat.size());
      auto at = [&](const orbit::Grid &g, int i, int j) {
        const size_t n = static_cast<size_t>(i * r.samples + j);
        return LatLon{g.lat[n], g.lon[n]};
      };
      for (int j : {0, r.samples / 2, r.samples - 1}) {
        double widest = 0;
        for (int i = 1; i < r.lines; ++i)
          widest = std::fmax(widest, orbit::DistanceKm(at(a, i - 1, j), at(a, i, j)));
        const double join = orbit::DistanceKm(at(a, r.lines - 1, j), at(b, 0, j));
        EXPECT_GT(join, 0.0) << j;
        EXPECT_LE(join, widest * 1.0001) << j;
      }
      // The scan of a line spans the swath.
      EXPECT_NEAR(r.sat->swathKm, orbit::DistanceKm(at(a, 0, 0), at(a, 0, r.samples - 1)), 1.0);
    }
  }
}

// Speed over the ground: about 6.8 km/s for the 705 km orbits, 7.3 for TRMM's lower one; the
// Earth's turn adds or takes up to half a km/s.
TEST(Orbit, GroundSpeed) {
  struct Row {
    const Satellite *sat;
    double low, high;
  } rows[] = {{&orbit::Terra(), 6.4, 7.1}, {&orbit::Trmm(), 6.8, 7.8}};
  for (const Row &r : rows)
    for (double t = kDay2005123; t < kDay2005123 + 86400; t += 613) {
      const double v = orbit::DistanceKm(orbit::SubSatellitePoint(*r.sat, t),
                                         orbit::SubSatellitePoint(*r.sat, t + 10)) /
                       10;
      EXPECT_GT(v, r.low) << r.sat->name << " " << t;
      EXPECT_LT(v, r.high) << r.sat->name << " " << t;
    }
}

TEST(Orbit, Names) {
  EXPECT_EQ(&orbit::Terra(), orbit::Named("terra"));
  EXPECT_EQ(&orbit::Aqua(), orbit::Named("aqua"));
  EXPECT_EQ(&orbit::Trmm(), orbit::Named("trmm"));
  for (const char *bad : {"", "Terra", "terra ", "envisat"})
    EXPECT_EQ(nullptr, orbit::Named(bad)) << bad;
}

TEST(Orbit, EmptyGrid) {
  for (int lines : {0, -1, 3})
    for (int samples : {0, -5}) {
      const orbit::Grid g = orbit::SwathGrid(orbit::Terra(), kDay2005123, 1, lines, samples);
      EXPECT_TRUE(g.lat.empty() && g.lon.empty());
    }
  const orbit::Grid one = orbit::SwathGrid(orbit::Terra(), kDay2005123, 1, 1, 1);
  ASSERT_EQ(1u, one.lat.size());
  const LatLon p = orbit::SubSatellitePoint(orbit::Terra(), kDay2005123);
  EXPECT_NEAR(p.lat, one.lat[0], 1e-9);
  EXPECT_NEAR(p.lon, one.lon[0], 1e-9);
}

} // namespace

// orbit.cpp - circular orbits over a turning spherical Earth (orbit.h).
//
// In a frame turning with the Earth, the orbit's ascending node lies at a longitude that moves
// by (nodeRate - the Earth's sidereal rate) per day; the satellite's argument of latitude u
// (its angle from the ascending node along the orbit) grows by 360 degrees a period. Below it
// lies latitude asin(sin i sin u) at longitude node + atan2(cos i sin u, cos u).
#include "orbit.h"

#include <cmath>

namespace orbit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr double kEarthKm = 6371.0;              // the sphere the points lie on
constexpr double kSiderealDay = 360.98564736629; // the Earth's turn in inertial space, deg/day
constexpr double kSunRate = 360.0 / 365.2421897; // the mean sun's, deg/day
constexpr double kMu = 398600.4418;              // km^3/s^2
constexpr double kEquatorKm = 6378.137;          // for the oblateness term
constexpr double kJ2 = 1.08262668e-3;
constexpr double kEpoch2000 = 946684800.0; // 2000-01-01 00:00 UTC

// The drift of a node in inertial space (degrees a day) caused by the Earth's oblateness, for
// a circular orbit of that inclination and period.
double J2NodeRate(double inclination, double periodSeconds) {
  const double n = 2 * kPi / periodSeconds;
  const double a = std::cbrt(kMu / (n * n));
  const double ratio = kEquatorKm / a;
  return -1.5 * n * kJ2 * ratio * ratio * std::cos(inclination * kRad) / kRad * 86400.0;
}

// The longitude of a node crossed at local solar time hours, at the UTC time t.
double NodeLonAt(double hours, double t) {
  const double utc = std::fmod(t, 86400.0) / 3600.0;
  return NormalLon((hours - utc) * 15.0);
}

// The argument of latitude (radians, [0, 2 pi)) at t.
double ArgumentOfLatitude(const Satellite &sat, double t) {
  double orbits = (t - sat.nodeTime) / sat.periodSeconds;
  orbits -= std::floor(orbits);
  return (sat.nodeAscending ? 0.0 : kPi) + 2 * kPi * orbits;
}

// The longitude of the ascending node (degrees) at t in the frame turning with the Earth.
double AscendingNodeLon(const Satellite &sat, double t) {
  const double days = (t - sat.nodeTime) / 86400.0;
  const double drift = std::fmod((sat.nodeRate - kSiderealDay) * days, 360.0);
  const double start = sat.nodeAscending ? sat.nodeLon : sat.nodeLon - 180.0;
  return start + drift;
}

// The point below argument of latitude u (radians) of an orbit whose ascending node lies at
// longitude node.
LatLon OrbitPoint(double inclination, double node, double u) {
  const double i = inclination * kRad;
  LatLon p;
  p.lat = std::asin(std::sin(i) * std::sin(u)) / kRad;
  p.lon = NormalLon(node + std::atan2(std::cos(i) * std::sin(u), std::cos(u)) / kRad);
  return p;
}

// The azimuth (degrees clockwise from north) of the great circle from a towards b.
double Bearing(LatLon a, LatLon b) {
  const double la = a.lat * kRad, lb = b.lat * kRad, dl = (b.lon - a.lon) * kRad;
  return std::atan2(std::sin(dl) * std::cos(lb),
                    std::cos(la) * std::sin(lb) - std::sin(la) * std::cos(lb) * std::cos(dl)) /
         kRad;
}

Satellite SunSynchronous(const char *name, double nodeHours, bool ascending, double crossing) {
  const double t = kEpoch2000 + crossing;
  return {name, 98.2, 98.9 * 60, 2330.0, kSunRate, t, ascending, NodeLonAt(nodeHours, t)};
}

} // namespace

const Satellite &Terra() {
  static const Satellite sat = SunSynchronous("Terra", 10.5, false, 17 * 60);
  return sat;
}

const Satellite &Aqua() {
  static const Satellite sat = SunSynchronous("Aqua", 13.5, true, 41 * 60);
  return sat;
}

const Satellite &Trmm() {
  static const Satellite sat = {
      "TRMM", 35.0, 92.5 * 60, 878.0, J2NodeRate(35.0, 92.5 * 60), kEpoch2000 + 5 * 60,
      true,   -37.5};
  return sat;
}

const Satellite *Named(const std::string &name) {
  if (name == "terra")
    return &Terra();
  if (name == "aqua")
    return &Aqua();
  if (name == "trmm")
    return &Trmm();
  return nullptr;
}

LatLon SubSatellitePoint(const Satellite &sat, double t) {
  return OrbitPoint(sat.inclination, AscendingNodeLon(sat, t), ArgumentOfLatitude(sat, t));
}

double Heading(const Satellite &sat, double t) {
  const double node = AscendingNodeLon(sat, t), u = ArgumentOfLatitude(sat, t);
  const double step = 1e-4; // radians of orbit, about 0.7 km
  return Bearing(OrbitPoint(sat.inclination, node, u - step),
                 OrbitPoint(sat.inclination, node, u + step));
}

LatLon ScanPoint(const Satellite &sat, double t, double acrossKm) {
  return Destination(SubSatellitePoint(sat, t), Heading(sat, t) + 90.0, acrossKm);
}

Grid SwathGrid(const Satellite &sat, double start, double lineSeconds, int lines, int samples) {
  Grid g;
  if (lines <= 0 || samples <= 0)
    return g;
  g.lines = lines;
  g.samples = samples;
  const size_t n = static_cast<size_t>(lines) * static_cast<size_t>(samples);
  g.lat.resize(n);
  g.lon.resize(n);
  for (int i = 0; i < lines; ++i) {
    const double t = start + i * lineSeconds;
    const LatLon centre = SubSatellitePoint(sat, t);
    const double across = Heading(sat, t) + 90.0;
    for (int j = 0; j < samples; ++j) {
      const double km =
          samples == 1 ? 0.0 : (static_cast<double>(j) / (samples - 1) - 0.5) * sat.swathKm;
      const LatLon p = Destination(centre, across, km);
      const size_t at =
          static_cast<size_t>(i) * static_cast<size_t>(samples) + static_cast<size_t>(j);
      g.lat[at] = p.lat;
      g.lon[at] = p.lon;
    }
  }
  return g;
}

double DistanceKm(LatLon a, LatLon b) {
  const double dlat = (b.lat - a.lat) * kRad, dlon = (b.lon - a.lon) * kRad;
  const double h =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(a.lat * kRad) * std::cos(b.lat * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * kEarthKm * std::asin(std::sqrt(std::fmin(1.0, h)));
}

LatLon Destination(LatLon from, double azimuth, double km) {
  const double d = km / kEarthKm, az = azimuth * kRad, la = from.lat * kRad;
  const double lat =
      std::asin(std::sin(la) * std::cos(d) + std::cos(la) * std::sin(d) * std::cos(az));
  const double dlon = std::atan2(std::sin(az) * std::sin(d) * std::cos(la),
                                 std::cos(d) - std::sin(la) * std::sin(lat));
  return {lat / kRad, NormalLon(from.lon + dlon / kRad)};
}

double LocalSolarHours(double lon, double t) {
  double h = std::fmod(t, 86400.0) / 3600.0 + lon / 15.0;
  h = std::fmod(h, 24.0);
  return h < 0 ? h + 24.0 : h;
}

double NormalLon(double lon) {
  double l = std::fmod(lon + 180.0, 360.0);
  if (l < 0)
    l += 360.0;
  return l - 180.0;
}

double DayStart(int cyd) {
  const int year = cyd / 1000, day = cyd % 1000;
  const long days = 365L * (year - 1970) + (year - 1) / 4 - 1969 / 4 + (day - 1);
  return static_cast<double>(days) * 86400.0;
}

} // namespace orbit

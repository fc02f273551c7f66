// orbit.h - where a satellite of the sample store is and what its scanner sees: circular
// orbits over a spherical Earth that turns under them, for the sample-store writers' latitude
// and longitude grids. Pure functions of a satellite and a time (seconds since 1970-01-01
// 00:00 UTC); longitudes east-positive in [-180, 180], latitudes and angles in degrees.
#ifndef TOOLS_ORBIT_H
#define TOOLS_ORBIT_H

#include <string>
#include <vector>

namespace orbit {

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// A circular orbit and the swath its scanner covers. Its plane turns about the Earth's axis
// by nodeRate degrees a day (to the east when positive); a sun-synchronous orbit turns with
// the mean sun, so each node is crossed at the same local solar time every orbit.
struct Satellite {
  const char *name;
  double inclination;   // degrees; above 90 for a retrograde orbit
  double periodSeconds; // one revolution, node to node
  double swathKm;       // across track, edge to edge on the ground
  double nodeRate;      // degrees a day, in inertial space
  double nodeTime;      // a time at which the satellite crosses the equator
  bool nodeAscending;   // ... going north (else going south)
  double nodeLon;       // ... at this longitude
};

// Terra: sun-synchronous at 98.2 degrees, 98.9 minutes, descending node at 10:30 local solar
// time; 2330 km swath.
const Satellite &Terra();
// Aqua: as Terra, ascending node at 13:30.
const Satellite &Aqua();
// TRMM: 35 degrees, 92.5 minutes, its plane drifting west with the Earth's oblateness;
// 878 km swath.
const Satellite &Trmm();
// The satellite of a lower-case name (terra, aqua, trmm); nullptr for another.
const Satellite *Named(const std::string &name);

// The point below the satellite at time t.
LatLon SubSatellitePoint(const Satellite &sat, double t);

// The direction across which the scanner sweeps at time t: the azimuth (degrees clockwise
// from north) of the orbit's motion over the ground below it, the Earth held still.
double Heading(const Satellite &sat, double t);

// The point of the scan at time t that lies acrossKm from the track on the ground, to the
// right of the direction of flight when positive, to the left when negative.
LatLon ScanPoint(const Satellite &sat, double t, double acrossKm);

// A swath's geolocation: lines x samples, row-major. Line i is the scan at
// start + i * lineSeconds; its samples spread evenly over the swath width, sample 0 at the
// left edge of the direction of flight and sample samples - 1 at the right one.
struct Grid {
  int lines = 0;
  int samples = 0;
  std::vector<double> lat, lon;
};
Grid SwathGrid(const Satellite &sat, double start, double lineSeconds, int lines, int samples);

// Great-circle distance in km on the sphere of the model.
double DistanceKm(LatLon a, LatLon b);
// The point km away from `from` along azimuth (degrees clockwise from north).
LatLon Destination(LatLon from, double azimuth, double km);
// Local mean solar time (hours 0-24) at a longitude at time t.
double LocalSolarHours(double lon, double t);
// The longitude in [-180, 180).
double NormalLon(double lon);

// Seconds since 1970-01-01 00:00 UTC at 00:00 UTC of a day YYYYDDD (year 1970-2099).
double DayStart(int cyd);

} // namespace orbit

#endif

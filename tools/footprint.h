// footprint.h - a swath's outline (server/common/footprint.h) as a GeoJSON geometry as RFC 7946
// asks for it: a Polygon, or a MultiPolygon when the swath crosses the antimeridian (cut there,
// each part within [-180, 180]); an outline that goes round a pole is closed over that pole;
// exterior rings run counterclockwise; and the bbox member ([west, south, east, north], west >
// east when the swath crosses the antimeridian). Plain C++ for the tools; no process-wide state.
#ifndef TV_TOOLS_FOOTPRINT_H
#define TV_TOOLS_FOOTPRINT_H

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

namespace footprint {

// A point: longitude (east-positive), latitude, in degrees.
using LonLat = std::array<double, 2>;

// The geometry of an outline (points going once round the swath, first not repeated) and its
// bbox. geometry is null (and bbox untouched) when the outline has fewer than three points.
struct Shape {
  nlohmann::ordered_json geometry;  // {"type": "Polygon" | "MultiPolygon", "coordinates": ...}
  std::array<double, 4> bbox{};     // west, south, east, north
};
Shape Geometry(const std::vector<LonLat> &outline);

// Whether a Polygon or MultiPolygon geometry (as Geometry makes it) contains the point.
bool Contains(const nlohmann::ordered_json &geometry, LonLat point);

// Whether a bbox (west > east: crossing the antimeridian) meets another.
bool BoxesMeet(const std::array<double, 4> &a, const std::array<double, 4> &b);

} // namespace footprint

#endif

// fuzz_footprint.cpp - the footprint of any outline: up to 64 points from the input (two
// 16-bit words each, spread over [-180, 180] x [-90, 90] in steps of 0.01 degree, so the
// antimeridian, the poles and repeated points come often). The geometry must be null or made
// of closed counterclockwise rings of at least four points within range, held by its bbox, and
// the bbox must meet itself.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "footprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<footprint::LonLat> outline;
  for (size_t i = 0; i + 4 <= size && outline.size() < 64; i += 4) {
    uint16_t lon, lat;
    std::memcpy(&lon, data + i, 2);
    std::memcpy(&lat, data + i + 2, 2);
    outline.push_back({(lon % 36001) / 100.0 - 180.0, (lat % 18001) / 100.0 - 90.0});
  }
  const footprint::Shape shape = footprint::Geometry(outline);
  for (const footprint::LonLat &p : outline)
    (void)footprint::Contains(shape.geometry, p);
  if (shape.geometry.is_null())
    return 0;
  const auto &b = shape.bbox;
  if (!footprint::BoxesMeet(b, b))
    __builtin_trap();
  const auto &coords = shape.geometry["coordinates"];
  const bool multi = shape.geometry["type"] == "MultiPolygon";
  for (size_t k = 0; k < (multi ? coords.size() : 1); ++k) {
    const auto &ring = multi ? coords[k][0] : coords[0];
    if (ring.size() < 4 || ring.front() != ring.back())
      __builtin_trap();
    double area = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const double x = ring[i][0], y = ring[i][1], x2 = ring[i + 1][0], y2 = ring[i + 1][1];
      area += x * y2 - x2 * y;
      if (!(x >= -180 && x <= 180 && y >= -90 && y <= 90) || std::fabs(x2 - x) > 180)
        __builtin_trap();
      if (y < b[1] || y > b[3] || (b[0] <= b[2] ? (x < b[0] || x > b[2]) : (x < b[0] && x > b[2])))
        __builtin_trap();
    }
    if (!(area > 0))
      __builtin_trap();
  }
  return 0;
}

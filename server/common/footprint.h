// footprint.h - the outline of a swath, taken from its own geolocation arrays when a file is
// examined: corner points and points along each edge of the latitude and longitude grids,
// enough that the outline follows the swath's curve, with fill values and values outside the
// valid ranges skipped. The outline is kept with the rest of the examination (the scan index
// stores it) and handed to the launcher beside each image (notes.h); the tools turn it into a
// GeoJSON geometry. Plain C++ for the servers and tools; no data library, no process-wide state.
#ifndef SERVER_COMMON_FOOTPRINT_H
#define SERVER_COMMON_FOOTPRINT_H

#include <cstdint>

// Points an outline holds at most.
constexpr int kOutlineMax = 64;

// An outline: count points, longitude east-positive and latitude in degrees, going once round
// the swath (first line's edge, the last element's edge, the last line's edge backwards, the
// first element's edge backwards), the first point not repeated at the end. count is 0 when
// the grids gave no usable outline. Fixed size: it is part of the records the examination
// children send back and the scan index stores.
struct Outline {
  int32_t count;
  float lon[kOutlineMax];
  float lat[kOutlineMax];
};

// The outline of a swath whose geolocation is lines x elements grids in row-major order
// (lat[i * elements + j]); longitudes east-positive. A sample is usable when it is finite,
// not fill (either grid equal to fill) and inside [-90, 90] x [-180, 180]; along each edge the
// first usable sample inward is taken. Returns the number of points (0, with out->count 0, when
// fewer than three usable points remain).
int SwathOutline(const float *lat, const float *lon, int lines, int elements, float fill,
                 Outline *out);

#endif

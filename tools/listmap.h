// listmap.h - the map of a listing: coastlines, a graticule, each image centre marked and
// labelled with its position and time and its footprint outlined when known, coloured by
// satellite or by time of day, the request and the status as the title. Drawn with the Generic
// Mapping Tools when the build found them (BuiltIn); the drawing runs in a child process of its
// own, so nothing the mapping library does can reach the listing's own output or state.
//
// The projection is equidistant cylindrical, kWidthCm wide over the region: one degree of
// longitude and one of latitude span the same kWidthCm / (east - west) centimetres, so a test
// can tell where a centre lands in the picture. PNG pictures are drawn at kDpi dots per inch.
// Plain C++ for the tools, no process-wide state.
#ifndef TV_TOOLS_LISTMAP_H
#define TV_TOOLS_LISTMAP_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "footprint.h"

namespace listmap {

constexpr double kWidthCm = 18.0;
constexpr int kDpi = 150;
// Labels are written next to the markers up to this many images; a denser map shows the
// markers alone.
constexpr size_t kMaxLabels = 200;

struct Rgb {
  int r, g, b;
};

// The marker colour of a satellite: Terra red, Aqua blue, TRMM green, others magenta.
Rgb SatelliteColour(int32_t satellite);

// The map region in degrees.
struct Region {
  double west, east, south, north;
};

// Parses "WEST/EAST/SOUTH/NORTH" (decimal degrees, west < east <= west + 360, -90 <= south <
// north <= 90, longitudes within -360..360). nullopt for anything else.
std::optional<Region> ParseRegion(std::string_view text);

// One marked image.
struct Point {
  double lon = 0, lat = 0;
  int32_t satellite = 0;
  std::string satellite_name; // the legend entry of its colour ("other" when empty)
  double hour = 0;            // time of day in hours (0 <= hour < 24), for the colour by time
  std::string label;          // e.g. "3 10:30:00"
  // The image's footprint: the rings of its parts (footprint::Geometry), each closed; empty
  // when the outline is not known. Drawn as lines in the satellite's colour (dark grey when
  // the markers are coloured by time).
  std::vector<std::vector<footprint::LonLat>> outline;
};

// The rings of a footprint geometry (a Polygon or MultiPolygon as footprint::Geometry makes
// it); empty for anything else.
std::vector<std::vector<footprint::LonLat>> Rings(const nlohmann::ordered_json &geometry);

// The region that shows all points and their footprints: their box widened by 10 degrees on
// each side, the bounds rounded outward to multiples of 10 degrees and kept within -180..360
// and -90..90; the whole world for no points.
Region AutoRegion(const std::vector<Point> &points);

enum class Colour { kSatellite, kTime };

struct Job {
  int fd = -1;               // the picture is written to this descriptor (open for writing)
  std::string format;        // "png" or "pdf"
  std::string title;         // the request and the status
  std::vector<Point> points; // the images with a known centre
  Colour colour = Colour::kSatellite;
  std::optional<Region> region; // AutoRegion(points) when not given
  int limit_seconds = 120;      // the drawing child is killed after this long
};

// True when this build draws maps.
bool BuiltIn();

// The picture format for a file name: "png" or "pdf" by its extension (case ignored); empty for
// another name.
std::string FormatFor(std::string_view path);

// Draws the map and writes the picture to job.fd. Returns "" or what went wrong (the mapping
// library's own messages go to standard error).
std::string Render(const Job &job);

} // namespace listmap

#endif

// records.h - one image of a directory reply as a record for people and scripts: its
// properties as a JSON object, the same as a GeoJSON Feature (RFC 7946) with the image's
// footprint or a Point at its centre, and the reply's status as a JSON object. The listing
// client writes these records; any other front end (an HTTP gateway) hands out exactly the same
// ones.
//
// The records come from the decoded reply (tv/client.h): the directory in host order and its
// cards, and the dataset the request named (toolkit.h, RequestDataset). Texts from the reply
// (character words, cards, the status message) pass through ValidUtf8, so every record is
// valid JSON and valid UTF-8 text stays itself. Plain C++ for the tools, no process-wide state.
#ifndef TV_TOOLS_RECORDS_H
#define TV_TOOLS_RECORDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "footprint.h"
#include "toolkit.h"
#include "tv/client.h"
#include "tv/reply.h"

namespace records {

// A record: a JSON object whose members keep the order in which they were set.
using Record = nlohmann::ordered_json;

// The satellite numbers the servers send and their names.
constexpr int32_t kTerra = 101;
constexpr int32_t kAqua = 111;
constexpr int32_t kTrmm = 220;

// "Terra", "Aqua", "TRMM"; empty for another number.
std::string SatelliteName(int32_t number);

// The image centre from the cards "Center latitude = ..." and "Center longitude = ...".
struct Centre {
  std::optional<double> latitude;
  std::optional<double> longitude;
  bool known() const { return latitude.has_value() && longitude.has_value(); }
};
Centre ImageCentre(const char *cards, int ncards);

// The image centre with its longitude east-positive, as GeoJSON and maps take it: the cards of
// a MODIS image (source "MODS") give the longitude positive to the west, so it is turned; those
// of other sources give it east-positive already.
Centre EastCentre(const ImageDirectory &dir, const char *cards, int ncards);

// The resolution in km along lines (latitude) and elements (longitude): from the cards
// ("Computed Latitude resolution (km)", else "Latitude resolution (km)"; the same for
// longitude), else from the directory's resolution factors (words 11 and 12) for a MODIS image
// (source "MODS": factor 1, 2, 4 = 0.25, 0.5, 1 km); nullopt when neither gives one.
struct Resolution {
  std::optional<double> latitude_km;
  std::optional<double> longitude_km;
};
Resolution ImageResolution(const ImageDirectory &dir, const char *cards, int ncards);

// "YYYY-MM-DDTHH:MM:SSZ" for the image start (words 3 and 4, UTC); nullopt when the date or the
// time is not a valid one.
std::optional<std::string> StartTime(const ImageDirectory &dir);

// The properties of one image, a flat object (every value a number, a text, null or an array of
// those, so GIS tools read each as a field):
//   group, descriptor            the request's dataset
//   position                     word 0
//   satellite, satellite_name    word 2 and its name (null when unknown)
//   source, calibration          words 51 and 52, description words 24-31 (texts)
//   start_time                   ISO-8601 UTC (null when the date or time is not valid)
//   iyd, date, calendar          word 3, "YYYY-DDD" and "YYYY-MM-DD" ("?" when not valid)
//   hms, time                    word 4 and "HH:MM:SS"
//   lines, elements, bytes_per_value                words 8, 9, 10
//   line_resolution_factor, element_resolution_factor  words 11, 12
//   latitude_resolution_km, longitude_resolution_km    ImageResolution (null when unknown)
//   band_count, bands            word 13 and the band numbers of the maps (words 18, 19)
//   center_latitude, center_longitude                  EastCentre: longitude east-positive as
//                                in the geometry (a MODIS card's is positive to the west and
//                                stays so in cards); null when unknown
//   card_count, cards            the cards without trailing blanks
Record ImageProperties(const tools::Dataset &dataset, const ImageDirectory &dir, const char *cards,
                       int ncards);
inline Record ImageProperties(const tools::Dataset &dataset, const T0ReplyImage &image) {
  return ImageProperties(dataset, image.directory, image.cards, image.ncards);
}

// A GeoJSON Feature: "id" the position, properties as ImageProperties, and geometry the
// image's footprint with its "bbox" (footprint::Geometry) when outline is given and makes one,
// else a Point [longitude, latitude] at the centre (EastCentre: longitude east-positive), else
// null (the cards give no centre).
Record ImageFeature(const tools::Dataset &dataset, const ImageDirectory &dir, const char *cards,
                    int ncards, const std::vector<footprint::LonLat> *outline = nullptr);
inline Record ImageFeature(const tools::Dataset &dataset, const T0ReplyImage &image,
                           const std::vector<footprint::LonLat> *outline = nullptr) {
  return ImageFeature(dataset, image.directory, image.cards, image.ncards, outline);
}

// The reply's end: {"status": code, "message": text} from the trailer of *end (both null when
// the trailer did not arrive), "image_count": the number of images read, "complete": true for a
// well-framed reply (framing == 0 and no fault), and "fault" (only when there is one).
Record StatusObject(const T0Reply &end, int framing, const std::string &fault);

// What a framing fault of the reply reader (kReplyShort, kReplyCountMismatch, kReplyExtraBytes,
// kOutOfMemory) means, in plain words; a general text for any other code.
const char *FramingText(int rc);

// A record as one line of text (no newline): compact, non-ASCII characters as they are.
std::string Line(const Record &record);

} // namespace records

#endif

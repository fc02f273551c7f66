// records.cpp - image records as JSON and GeoJSON (see records.h). Exports the functions of
// records.h; the word readers are file-local. No process-wide state.
#include "records.h"

#include <cmath>

namespace records {

namespace {

using json = Record;

// A directory text (nwords words from word) without trailing blanks and NULs, as valid UTF-8.
std::string WordText(const ImageDirectory &dir, int word, int nwords) {
  // The bytes are taken as they lie in memory, with no swapping, four to a word: one word gives 4
  // characters, the eight of the description 32. The caller must keep word + nwords inside the
  // directory.
  std::string s(reinterpret_cast<const char *>(&dir.word[word]), static_cast<size_t>(4 * nwords));
  // Only the end is trimmed, so blanks or NULs between characters stay in the text. A field of
  // nothing but blanks becomes an empty string, not null.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
    s.pop_back();
  return tools::ValidUtf8(s);
}

json OrNull(const std::optional<double> &v) { return v ? json(*v) : json(nullptr); }

// The first of the card labels that gives a number.
std::optional<double> FirstCardNumber(const char *cards, int ncards,
                                      std::initializer_list<std::string_view> labels) {
  // The order of the labels is their precedence: a later one is looked up only when those before
  // it gave no number.
  for (std::string_view label : labels)
    if (auto v = tools::CardNumber(cards, ncards, label))
      return v;
  return std::nullopt;
}

// The km of a MODIS resolution factor; nullopt for another value.
std::optional<double> ModisKm(int32_t factor) {
  switch (factor) {
  case 1:
    return 0.25;
  case 2:
    return 0.5;
  case 4:
    return 1.0;
  default:
    return std::nullopt;
  }
}

} // namespace

std::string SatelliteName(int32_t number) {
  switch (number) {
  case kTerra:
    return "Terra";
  case kAqua:
    return "Aqua";
  case kTrmm:
    return "TRMM";
  default:
    return "";
  }
}

Centre ImageCentre(const char *cards, int ncards) {
  return {tools::CardNumber(cards, ncards, "Center latitude"),
          tools::CardNumber(cards, ncards, "Center longitude")};
}

Centre EastCentre(const ImageDirectory &dir, const char *cards, int ncards) {
  Centre c = ImageCentre(cards, ncards);
  // A card longitude of 75.5 becomes -75.5. Zero is kept apart because negating it gives -0.0,
  // which the JSON output would show as "-0.0".
  if (c.longitude && tools::UnpackWord(dir.word[kDirSourceType]) == "MODS")
    c.longitude = *c.longitude == 0.0 ? 0.0 : -*c.longitude;
  return c;
}

Resolution ImageResolution(const ImageDirectory &dir, const char *cards, int ncards) {
  Resolution r;
  r.latitude_km = FirstCardNumber(
      cards, ncards, {"Computed Latitude resolution (km)", "Latitude resolution (km)"});
  r.longitude_km = FirstCardNumber(
      cards, ncards, {"Computed Longitude resolution (km)", "Longitude resolution (km)"});
  // Each direction is filled on its own, and a number from a card wins. With a latitude card, no
  // longitude card and word 12 equal to 2, the longitude resolution is 0.5 km.
  if (tools::UnpackWord(dir.word[kDirSourceType]) == "MODS") {
    if (!r.latitude_km)
      r.latitude_km = ModisKm(dir.word[11]);
    if (!r.longitude_km)
      r.longitude_km = ModisKm(dir.word[12]);
  }
  return r;
}

std::optional<std::string> StartTime(const ImageDirectory &dir) {
  const std::string date = tools::FormatCalendar(dir.word[3]);
  const std::string time = tools::FormatTime(dir.word[4]);
  // Both parts must be sound, since a half-valid timestamp would mislead a reader of ISO times. A
  // good time has the eight characters of "HH:MM:SS", with a colon at index 2.
  if (date == "?" || time.size() != 8 || time[2] != ':')
    return std::nullopt;
  return date + "T" + time + "Z";
}

json ImageProperties(const tools::Dataset &dataset, const ImageDirectory &dir, const char *cards,
                     int ncards) {
  // Without card storage the count must be 0, because the lookups and the card loop below rely on
  // it; card_count then reports 0 too.
  if (cards == nullptr || ncards < 0)
    ncards = 0;
  const Centre centre = EastCentre(dir, cards, ncards);
  const Resolution res = ImageResolution(dir, cards, ncards);
  const std::string name = SatelliteName(dir.word[2]);
  const auto start = StartTime(dir);

  json bands = json::array();
  for (int b = 1; b <= 64; ++b) {
    // Bands 1-32 are in word 18 and 33-64 in word 19. The unsigned type keeps the shift from
    // dragging in the sign bit when band 32 or 64 is set.
    const auto map = static_cast<uint32_t>(dir.word[b <= 32 ? 18 : 19]);
    // The lowest bit is the first band of its word: band 34 tests bit (34 - 1) % 32 = 1 of word
    // 19.
    if (map >> ((b - 1) % 32) & 1)
      bands.push_back(b);
  }
  json cardTexts = json::array();
  for (int c = 0; c < ncards; ++c)
    cardTexts.push_back(tools::ValidUtf8(tools::CardText(cards, c)));

  json p = json::object();
  p["group"] = tools::ValidUtf8(dataset.group);
  p["descriptor"] = tools::ValidUtf8(dataset.descriptor);
  p["position"] = dir.word[0];
  p["satellite"] = dir.word[2];
  p["satellite_name"] = name.empty() ? json(nullptr) : json(name);
  p["source"] = WordText(dir, kDirSourceType, 1);
  p["calibration"] = WordText(dir, kDirCalType, 1);
  p["description"] = WordText(dir, kDirText, 8);
  p["start_time"] = start ? json(*start) : json(nullptr);
  p["iyd"] = dir.word[3];
  p["date"] = tools::FormatYearDay(dir.word[3]);
  p["calendar"] = tools::FormatCalendar(dir.word[3]);
  p["hms"] = dir.word[4];
  p["time"] = tools::FormatTime(dir.word[4]);
  p["lines"] = dir.word[8];
  p["elements"] = dir.word[9];
  p["bytes_per_value"] = dir.word[10];
  p["line_resolution_factor"] = dir.word[11];
  p["element_resolution_factor"] = dir.word[12];
  p["latitude_resolution_km"] = OrNull(res.latitude_km);
  p["longitude_resolution_km"] = OrNull(res.longitude_km);
  // Taken from the directory as sent, not counted from the bands array, so the two can differ.
  p["band_count"] = dir.word[13];
  p["bands"] = std::move(bands);
  p["center_latitude"] = OrNull(centre.latitude);
  p["center_longitude"] = OrNull(centre.longitude);
  p["card_count"] = ncards;
  p["cards"] = std::move(cardTexts);
  return p;
}

json ImageFeature(const tools::Dataset &dataset, const ImageDirectory &dir, const char *cards,
                  int ncards, const std::vector<footprint::LonLat> *outline) {
  const Centre centre = EastCentre(dir, cards, ncards < 0 ? 0 : ncards);
  json f = json::object();
  f["type"] = "Feature";
  f["id"] = dir.word[0];
  footprint::Shape shape;
  if (outline != nullptr)
    shape = footprint::Geometry(*outline);
  // Without an outline the shape keeps its null geometry, and the choice falls to the centre
  // point. Only a footprint brings a bbox.
  if (!shape.geometry.is_null()) {
    f["bbox"] = shape.bbox;
    f["geometry"] = std::move(shape.geometry);
  } else if (centre.known())
    f["geometry"] = {{"type", "Point"},
                     {"coordinates", json::array({*centre.longitude, *centre.latitude})}};
  else
    f["geometry"] = nullptr;
  // The properties work out the centre again from the same cards through EastCentre, so
  // center_longitude agrees with the Point.
  f["properties"] = ImageProperties(dataset, dir, cards, ncards);
  return f;
}

json StatusObject(const T0Reply &end, int framing, const std::string &fault) {
  json s = json::object();
  if (end.has_trailer) {
    s["status"] = end.status;
    s["message"] = tools::ValidUtf8(end.message);
  } else {
    s["status"] = nullptr;
    s["message"] = nullptr;
  }
  s["image_count"] = end.nimages;
  // This judges the framing, not the outcome: a well-framed reply whose trailer carries an error
  // status is still complete.
  s["complete"] = framing == 0 && fault.empty();
  if (!fault.empty())
    s["fault"] = tools::ValidUtf8(fault);
  return s;
}

// The dump escapes line breaks inside texts, so a record stays on one line whatever its cards
// hold.
std::string Line(const json &record) {
  // Every text went through ValidUtf8, so the strict handler never throws; replace keeps a
  // record whole should one slip through all the same.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char *FramingText(int rc) {
  // The texts are string literals, so the caller never frees them. A code of 0 also gets the
  // general failure text; call this only after a fault.
  switch (rc) {
  case kReplyShort:
    return "the reply ended before its trailer was complete";
  case kReplyCountMismatch:
    return "an image block's byte count does not match its card count";
  case kReplyExtraBytes:
    return "bytes follow the trailer";
  case kOutOfMemory:
    return "out of memory while reading the reply";
  default:
    return "the reply could not be read";
  }
}

} // namespace records

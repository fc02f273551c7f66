// Tests of the image records: the properties of a MODIS and a TMI image as the servers fill
// their directories, the resolution from the cards or the directory, texts that are not UTF-8,
// the GeoJSON Feature and the status object. Every record is also parsed back from its text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records.h"

namespace {

using records::Record;

// A card area of the texts, each blank-padded to 80 characters.
std::string Cards(const std::vector<std::string> &texts) {
  std::string area;
  for (std::string t : texts) {
    t.resize(80, ' ');
    area += t;
  }
  return area;
}

void PutText(ImageDirectory &d, int word, const char *text, size_t n) {
  std::memcpy(reinterpret_cast<char *>(&d.word[word]), text, n);
}

// A directory as korvanix fills it for a 1-km Terra granule of 2005-123 at 10:30.
ImageDirectory Modis(int32_t factor) {
  ImageDirectory d{};
  d.word[0] = 3;
  d.word[1] = 4;
  d.word[2] = 101;
  d.word[3] = 105123;
  d.word[4] = 103000;
  d.word[8] = 2030;
  d.word[9] = 1354;
  d.word[10] = 2;
  d.word[11] = factor;
  d.word[12] = factor;
  d.word[13] = 3;
  d.word[18] = 0x3;  // bands 1, 2
  d.word[19] = 0x20; // band 38
  PutText(d, kDirSourceType, "MODS", 4);
  PutText(d, kDirCalType, "RAW ", 4);
  return d;
}

// A directory as pelixond fills it.
ImageDirectory Tmi() {
  ImageDirectory d{};
  d.word[0] = 1;
  d.word[2] = 220;
  d.word[3] = 105123;
  d.word[4] = 13017;
  d.word[8] = 290;
  d.word[9] = 104;
  d.word[11] = 1;
  d.word[12] = 1;
  d.word[13] = 9;
  d.word[18] = 511;
  PutText(d, kDirText, "TRMM MICROWAVE INSTRUMENT\0\0\0\0\0\0\0", 32);
  PutText(d, kDirSourceType, "TMI ", 4);
  PutText(d, kDirCalType, "RAW ", 4);
  return d;
}

const tools::Dataset kModis{"MODIS", "L1B"};

// The record's text, parsed back: what a script reading it gets.
Record RoundTrip(const Record &r) { return Record::parse(records::Line(r)); }

TEST(Records, ModisImageProperties) {
  const std::string cards =
      Cards({"Center latitude = 35.250000", "Computed Latitude resolution (km) = 1.000000",
             "Center longitude = -89.500000", "Computed Longitude resolution (km) = 1.000000"});
  const Record p = RoundTrip(records::ImageProperties(kModis, Modis(4), cards.data(), 4));
  EXPECT_EQ("MODIS", p["group"]);
  EXPECT_EQ("L1B", p["descriptor"]);
  EXPECT_EQ(3, p["position"]);
  EXPECT_EQ(101, p["satellite"]);
  EXPECT_EQ("Terra", p["satellite_name"]);
  EXPECT_EQ("MODS", p["source"]);
  EXPECT_EQ("RAW", p["calibration"]);
  EXPECT_EQ("", p["description"]);
  EXPECT_EQ("2005-05-03T10:30:00Z", p["start_time"]);
  EXPECT_EQ(105123, p["iyd"]);
  EXPECT_EQ("2005-123", p["date"]);
  EXPECT_EQ("2005-05-03", p["calendar"]);
  EXPECT_EQ(103000, p["hms"]);
  EXPECT_EQ("10:30:00", p["time"]);
  EXPECT_EQ(2030, p["lines"]);
  EXPECT_EQ(1354, p["elements"]);
  EXPECT_EQ(2, p["bytes_per_value"]);
  EXPECT_EQ(4, p["line_resolution_factor"]);
  EXPECT_EQ(1.0, p["latitude_resolution_km"]);
  EXPECT_EQ(1.0, p["longitude_resolution_km"]);
  EXPECT_EQ(3, p["band_count"]);
  EXPECT_EQ(Record::array({1, 2, 38}), p["bands"]);
  EXPECT_EQ(35.25, p["center_latitude"]);
  // East-positive, as GIS fields are; the MODIS card says it positive to the west.
  EXPECT_EQ(89.5, p["center_longitude"]);
  EXPECT_EQ("Center longitude = -89.500000", p["cards"][2]);
  EXPECT_EQ(4, p["card_count"]);
  EXPECT_EQ("Center latitude = 35.250000", p["cards"][0]);
}

// The resolution: cards first (computed, else the whole-number cards), else the MODIS factor of
// the directory; a TMI image without cards has none.
TEST(Records, ResolutionFromCardsOrDirectory) {
  struct Case {
    ImageDirectory dir;
    std::vector<std::string> cards;
    Record lat, lon;
  } cases[] = {
      {Modis(1), {}, 0.25, 0.25},
      {Modis(2), {}, 0.5, 0.5},
      {Modis(4), {}, 1.0, 1.0},
      {Modis(3), {}, nullptr, nullptr},
      {Modis(4), {"Computed Latitude resolution (km) = 0.750000"}, 0.75, 1.0},
      {Tmi(),
       {"Computed Latitude resolution (km) = 6.000000",
        "Computed Longitude resolution (km) = 3.000000"},
       6.0,
       3.0},
      {Tmi(), {"Latitude resolution (km) = 6", "Longitude resolution (km) = 3"}, 6.0, 3.0},
      {Tmi(), {}, nullptr, nullptr},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const std::string area = Cards(cases[i].cards);
    const Record p = records::ImageProperties(kModis, cases[i].dir, area.data(),
                                              static_cast<int>(cases[i].cards.size()));
    EXPECT_EQ(cases[i].lat, p["latitude_resolution_km"]) << "row " << i;
    EXPECT_EQ(cases[i].lon, p["longitude_resolution_km"]) << "row " << i;
  }
}

TEST(Records, TmiAndUnknownValues) {
  ImageDirectory d = Tmi();
  Record p = RoundTrip(records::ImageProperties({"TMI", "ALL"}, d, nullptr, 0));
  EXPECT_EQ("TRMM", p["satellite_name"]);
  EXPECT_EQ("TMI", p["source"]);
  EXPECT_EQ("TRMM MICROWAVE INSTRUMENT", p["description"]);
  EXPECT_EQ("2005-05-03T01:30:17Z", p["start_time"]);
  EXPECT_EQ(9, p["bands"].size());
  EXPECT_TRUE(p["center_latitude"].is_null());
  EXPECT_EQ(0, p["card_count"]);
  EXPECT_TRUE(p["cards"].empty());

  // A satellite without a name, a day and a time that are none.
  d.word[2] = 7;
  d.word[3] = 0;
  d.word[4] = 256199;
  p = RoundTrip(records::ImageProperties({"TMI", "ALL"}, d, nullptr, 0));
  EXPECT_TRUE(p["satellite_name"].is_null());
  EXPECT_TRUE(p["start_time"].is_null());
  EXPECT_EQ("?", p["calendar"]);
  EXPECT_EQ("256199", p["time"]);
}

// Texts from the reply that are not UTF-8 keep the record valid; valid UTF-8 stays itself.
TEST(Records, TextsThatAreNotUtf8) {
  ImageDirectory d = Modis(4);
  PutText(d, kDirSourceType, "M\xff\xfeS", 4);
  const std::string cards = Cards({"Station = h\xc3\xa9llo", "Station = h\xe9llo"});
  const std::string text = records::Line(records::ImageProperties(kModis, d, cards.data(), 2));
  const Record p = Record::parse(text); // throws, failing the test, for invalid JSON or UTF-8
  EXPECT_EQ("M\\xFF\\xFES", p["source"]);
  EXPECT_EQ("Station = h\xc3\xa9llo", p["cards"][0]);
  EXPECT_EQ("Station = h\\xE9llo", p["cards"][1]);
  EXPECT_NE(std::string::npos, text.find("h\xc3\xa9llo")) << "non-ASCII is written as it is";
}

TEST(Records, FeatureAtTheCentre) {
  const std::string cards = Cards({"Center latitude = -5.250000", "Center longitude = 164.230000"});
  const Record f = RoundTrip(records::ImageFeature({"TMI", "ALL"}, Tmi(), cards.data(), 2));
  EXPECT_EQ("Feature", f["type"]);
  EXPECT_EQ(1, f["id"]);
  EXPECT_EQ("Point", f["geometry"]["type"]);
  EXPECT_EQ(Record::array({164.23, -5.25}), f["geometry"]["coordinates"]);
  EXPECT_EQ("TRMM", f["properties"]["satellite_name"]);

  // Without both centre cards there is no point to place.
  const std::string half = Cards({"Center latitude = -5.250000"});
  const Record g = records::ImageFeature({"TMI", "ALL"}, Tmi(), half.data(), 1);
  EXPECT_TRUE(g["geometry"].is_null());
  EXPECT_EQ(-5.25, g["properties"]["center_latitude"]);
}

// The centre east-positive: a MODIS card's longitude is positive to the west, a TMI card's
// east-positive; the GeoJSON Point takes it east-positive, the property as the card gives it.
TEST(Records, CentreEastPositive) {
  const std::string cards = Cards({"Center latitude = 10.000000", "Center longitude = 30.500000"});
  const struct Case {
    const char *name;
    ImageDirectory dir;
    double east;
  } cases[] = {{"MODIS", Modis(4), -30.5}, {"TMI", Tmi(), 30.5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const records::Centre e = records::EastCentre(c.dir, cards.data(), 2);
    ASSERT_TRUE(e.known());
    EXPECT_EQ(c.east, *e.longitude);
    EXPECT_EQ(10.0, *e.latitude);
    EXPECT_EQ(30.5, *records::ImageCentre(cards.data(), 2).longitude) << "the card as it is";
    const Record f = RoundTrip(records::ImageFeature(kModis, c.dir, cards.data(), 2));
    EXPECT_EQ(Record::array({c.east, 10.0}), f["geometry"]["coordinates"]);
    EXPECT_EQ(c.east, f["properties"]["center_longitude"]);
  }
}

TEST(Records, FeatureWithItsFootprint) {
  const std::string cards = Cards({"Center latitude = 5.000000", "Center longitude = 180.000000"});
  const std::vector<footprint::LonLat> across = {{170, 0}, {-170, 0}, {-170, 10}, {170, 10}};
  const std::vector<footprint::LonLat> tooFew = {{170, 0}, {-170, 0}};
  const struct Case {
    const char *name;
    const std::vector<footprint::LonLat> *outline;
    const char *type; // the geometry's type
    bool bbox;
  } cases[] = {
      {"outline across the antimeridian", &across, "MultiPolygon", true},
      {"outline of two points: the centre", &tooFew, "Point", false},
      {"no outline: the centre", nullptr, "Point", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Record f =
        RoundTrip(records::ImageFeature({"TMI", "ALL"}, Tmi(), cards.data(), 2, c.outline));
    EXPECT_EQ(c.type, f["geometry"]["type"]);
    EXPECT_EQ(c.bbox, f.contains("bbox"));
    if (c.bbox) {
      EXPECT_EQ(Record::array({170.0, 0.0, -170.0, 10.0}), f["bbox"]);
      EXPECT_TRUE(footprint::Contains(f["geometry"], {180.0, 5.0}));
    }
    EXPECT_EQ(1, f["id"]);
    EXPECT_EQ(5.0, f["properties"]["center_latitude"]);
  }
}

TEST(Records, StatusObject) {
  T0Reply end{};
  end.has_trailer = 1;
  end.status = -1;
  std::strcpy(end.message, "Accounting data was not valid");
  Record s = RoundTrip(records::StatusObject(end, 0, ""));
  EXPECT_EQ(-1, s["status"]);
  EXPECT_EQ("Accounting data was not valid", s["message"]);
  EXPECT_EQ(0, s["image_count"]);
  EXPECT_EQ(true, s["complete"]);
  EXPECT_FALSE(s.contains("fault"));

  T0Reply none{};
  none.nimages = 2;
  s = RoundTrip(records::StatusObject(none, kReplyShort, "the reply ended before its trailer"));
  EXPECT_TRUE(s["status"].is_null());
  EXPECT_TRUE(s["message"].is_null());
  EXPECT_EQ(2, s["image_count"]);
  EXPECT_EQ(false, s["complete"]);
  EXPECT_EQ("the reply ended before its trailer", s["fault"]);

  // A well-framed reply with a transport fault afterwards is not complete either.
  s = records::StatusObject(end, 0, "x ended by signal 9");
  EXPECT_EQ(false, s["complete"]);
}

} // namespace

// Tests of the HTTP gateway's pieces: query parameters checked and turned into the request text
// (a table of good and bad queries), RFC 3339 times, the filters on decoded image properties,
// the collections read from a dataset table, the server-address word and the HTTP status of a
// server run's end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

#include "http_gateway.h"
#include "testutil.h"

namespace {

using httpgw::Params;
using httpgw::Query;

const httpgw::Collection kModis{"MODIS", "L1B", "MODIS granules", "/data/modis/*.hdf"};

// Good queries: the parameters and the request text they give.
TEST(HttpGateway, QueriesBecomeRequestTexts) {
  struct Case {
    Params params;
    const char *text;
    long limit, offset;
  } cases[] = {
      {{}, "MODIS L1B ALL", 100, 0},
      {{{"datetime", "2005-05-03"}},
       "MODIS L1B ALL DAY=2005123 2005123 TIME=00:00:00 23:59:59",
       100,
       0},
      {{{"datetime", "2005-05-03T10:00:00Z/2005-05-03T16:30:00Z"}},
       "MODIS L1B ALL DAY=2005123 2005123 TIME=10:00:00 16:30:00",
       100,
       0},
      // An offset moves the times to UTC; an interval across midnight gives only days.
      {{{"datetime", "2005-05-03T22:00:00-02:00/2005-05-04T01:00:00Z"}},
       "MODIS L1B ALL DAY=2005124 2005124 TIME=00:00:00 01:00:00",
       100,
       0},
      {{{"datetime", "2005-05-03T22:00:00Z/2005-05-04T01:00:00Z"}},
       "MODIS L1B ALL DAY=2005123 2005124",
       100,
       0},
      {{{"datetime", "2005-12-31T10:00:00.250Z"}},
       "MODIS L1B ALL DAY=2005365 2005365 TIME=10:00:00 10:00:00",
       100,
       0},
      {{{"datetime", "2004-12-31"}},
       "MODIS L1B ALL DAY=2004366 2004366 TIME=00:00:00 23:59:59",
       100,
       0},
      // Open ends: no server option, the images are filtered by the gateway.
      {{{"datetime", "../2005-05-03T00:00:00Z"}}, "MODIS L1B ALL", 100, 0},
      {{{"datetime", "2005-05-03T00:00:00Z/"}}, "MODIS L1B ALL", 100, 0},
      {{{"positions", "3,7"}, {"satellite", "111"}, {"band", "1,7"}},
       "MODIS L1B 3 7 SS=111 BAND=1 7",
       100,
       0},
      {{{"positions", "ALL"}, {"band", "ALL"}, {"limit", "10000"}, {"offset", "20"}},
       "MODIS L1B ALL",
       10000,
       20},
      {{{"positions", "5"}, {"bbox", "-10.5,-20,30,40.25"}, {"limit", "1"}}, "MODIS L1B 5 5", 1, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    Query q;
    ASSERT_EQ("", httpgw::ParseQuery(c.params, &q)) << "row " << i;
    EXPECT_EQ(c.text, httpgw::RequestText(kModis, q)) << "row " << i;
    EXPECT_EQ(c.limit, q.limit) << "row " << i;
    EXPECT_EQ(c.offset, q.offset) << "row " << i;
  }
}

// Bad queries: each is refused with a text naming what was wrong.
TEST(HttpGateway, BadQueriesAreRefused) {
  struct Case {
    Params params;
    const char *says;
  } cases[] = {
      {{{"datetime", "2005-05-03T10:00:00"}}, "datetime must be"}, // no zone
      {{{"datetime", "2005-02-29"}}, "datetime must be"},          // no such day
      {{{"datetime", "2005-05-03T24:00:00Z"}}, "datetime must be"},
      {{{"datetime", ".."}}, "datetime must be"},
      {{{"datetime", "../.."}}, "datetime must be"},
      {{{"datetime", "2005-05-03/2005-05-04/2005-05-05"}}, "datetime must be"},
      {{{"datetime", "2005-05-04/2005-05-03"}}, "ends before it starts"},
      {{{"datetime", "2005-05-03 DAY=1"}}, "datetime must be"},
      {{{"bbox", "1,2,3"}}, "bbox must be"},
      {{{"bbox", "0,10,20,5"}}, "bbox must be"}, // south above north
      {{{"bbox", "0,0,181,10"}}, "bbox must be"},
      {{{"bbox", "nan,0,10,10"}}, "bbox must be"},
      {{{"bbox", "1e1,0,10,10"}}, "bbox must be"},
      {{{"limit", "0"}}, "limit must be"},
      {{{"limit", "10001"}}, "limit must be"},
      {{{"limit", "ten"}}, "limit must be"},
      {{{"offset", "-1"}}, "offset must be"},
      {{{"positions", "7,3"}}, "positions must be"},
      {{{"positions", "1 ALL"}}, "positions must be"},
      {{{"positions", "0"}}, "positions must be"},
      {{{"satellite", "101 SS=111"}}, "satellite must be"},
      {{{"band", "1,2,3"}}, "band must be"},
      {{{"limit", "5"}, {"limit", "6"}}, "limit is given more than once"},
      {{{"DAY", "2005123"}}, "unknown parameter: DAY"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Query q;
    std::string why = httpgw::ParseQuery(cases[i].params, &q);
    EXPECT_NE(std::string::npos, why.find(cases[i].says)) << "row " << i << ": " << why;
  }
}

TEST(HttpGateway, DateTimes) {
  struct Case {
    const char *text;
    bool endOfDay;
    bool ok;
    long long seconds;
    const char *formatted; // FormatDateTime of the result, when ok
  } cases[] = {
      {"1970-01-01T00:00:00Z", false, true, 0, "1970-01-01T00:00:00Z"},
      {"2005-05-03T10:30:00Z", false, true, 1115116200, "2005-05-03T10:30:00Z"},
      {"2005-05-03t10:30:00z", false, true, 1115116200, "2005-05-03T10:30:00Z"},
      {"2005-05-03T12:30:00+02:00", false, true, 1115116200, "2005-05-03T10:30:00Z"},
      {"2005-05-03T10:30:00.999999999Z", false, true, 1115116200, "2005-05-03T10:30:00Z"},
      {"2005-05-03", false, true, 1115078400, "2005-05-03T00:00:00Z"},
      {"2005-05-03", true, true, 1115164799, "2005-05-03T23:59:59Z"},
      {"1969-12-31T23:59:59Z", false, true, -1, "1969-12-31T23:59:59Z"},
      {"2005-05-03T10:30Z", false, false, 0, ""},
      {"2005-13-01", false, false, 0, ""},
      {"2005-05-03T10:30:00.Z", false, false, 0, ""},
      {"2005-05-03T10:30:00+2:00", false, false, 0, ""},
      {"20050503", false, false, 0, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    auto t = httpgw::ParseDateTime(c.text, c.endOfDay);
    ASSERT_EQ(c.ok, t.has_value()) << "row " << i << ": " << c.text;
    if (!t)
      continue;
    EXPECT_EQ(c.seconds, *t) << "row " << i;
    EXPECT_EQ(c.formatted, httpgw::FormatDateTime(*t)) << "row " << i;
  }
}

// The filters on what records::ImageProperties gives.
TEST(HttpGateway, FiltersOnTimeAndCentre) {
  auto image = [](const char *start, double lat, double lon) {
    records::Record p = {{"position", 1}};
    p["start_time"] = start ? records::Record(start) : records::Record();
    p["center_latitude"] = lat;
    p["center_longitude"] = lon;
    return p;
  };
  struct Case {
    Params params;
    records::Record properties;
    bool passes;
  } cases[] = {
      {{}, image(nullptr, 0, 0), true},
      {{{"datetime", "2005-05-03"}}, image("2005-05-03T10:00:00Z", 0, 0), true},
      {{{"datetime", "2005-05-03"}}, image("2005-05-04T00:00:00Z", 0, 0), false},
      {{{"datetime", "2005-05-03"}}, image(nullptr, 0, 0), false},
      {{{"datetime", "2005-05-03T10:00:00Z/.."}}, image("2005-05-03T10:00:00Z", 0, 0), true},
      {{{"datetime", "2005-05-03T10:00:00Z/.."}}, image("2005-05-03T09:59:59Z", 0, 0), false},
      {{{"datetime", "../2005-05-03T10:00:00Z"}}, image("2005-05-03T10:00:01Z", 0, 0), false},
      {{{"bbox", "-10,-10,10,10"}}, image(nullptr, 10, -10), true},
      {{{"bbox", "-10,-10,10,10"}}, image(nullptr, 10.01, 0), false},
      {{{"bbox", "-10,-10,10,10"}}, image(nullptr, 0, 10.5), false},
      // Across 180 degrees: west above east.
      {{{"bbox", "170,-10,-170,10"}}, image(nullptr, 0, 175), true},
      {{{"bbox", "170,-10,-170,10"}}, image(nullptr, 0, -175), true},
      {{{"bbox", "170,-10,-170,10"}}, image(nullptr, 0, 0), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Query q;
    ASSERT_EQ("", httpgw::ParseQuery(cases[i].params, &q)) << "row " << i;
    EXPECT_EQ(cases[i].passes, httpgw::Matches(q, cases[i].properties)) << "row " << i;
  }
  // An image without a centre fails any bounding box.
  Query q;
  ASSERT_EQ("", httpgw::ParseQuery({{"bbox", "-180,-90,180,90"}}, &q));
  records::Record none = {{"center_latitude", nullptr}, {"center_longitude", nullptr}};
  EXPECT_FALSE(httpgw::Matches(q, none));
}

// The datasets of the table as the servers' lookup reads it: first line of a name wins, lines
// without a group or descriptor are left out, a line that does not parse ends the table.
TEST(HttpGateway, CollectionsFromTheDatasetTable) {
  tvtest::SearchDir dir("tvhttp");
  std::vector<httpgw::Collection> got;
  EXPECT_NE("", httpgw::ReadCollections(&got)); // no table yet
  dir.write("RESOLV.SRV", "N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,C=All granules,MASK=/s/*.hdf\n"
                          "N1=MODIS,N2=1KM,C=One kilometre,MASK=/s/*1KM*.hdf\r\n"
                          "N1=MODIS,N2=L1B,C=Second line of a name,MASK=/x\n"
                          "N2=NOGROUP,C=no group,MASK=/x\n"
                          "N1=TMI,N2=ALL,MASK=/t/*.nc\n"
                          "N1='AFTER,N2=X,C=an unbalanced quote\n"
                          "N1=LOST,N2=LINE,MASK=/x\n");
  ASSERT_EQ("", httpgw::ReadCollections(&got));
  struct Want {
    const char *id, *comment, *mask;
  } want[] = {{"MODIS.L1B", "All granules", "/s/*.hdf"},
              {"MODIS.1KM", "One kilometre", "/s/*1KM*.hdf"},
              {"TMI.ALL", "", "/t/*.nc"}};
  ASSERT_EQ(std::size(want), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(want[i].id, got[i].Id()) << "row " << i;
    EXPECT_EQ(want[i].comment, got[i].comment) << "row " << i;
    EXPECT_EQ(want[i].mask, got[i].mask) << "row " << i;
  }
}

TEST(HttpGateway, ServerAddressWordNeverLoopback) {
  struct Case {
    const char *local;
    const char *word; // dotted form of the word, or "" for 0
  } cases[] = {
      {"127.0.0.1", ""}, {"127.1.2.3", ""},          {"::ffff:127.0.0.1", ""},
      {"::1", ""},       {"192.0.2.7", "192.0.2.7"}, {"::ffff:198.51.100.1", "198.51.100.1"},
      {"", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    int32_t want = 0;
    if (*cases[i].word != '\0') {
      ASSERT_EQ(1, ::inet_pton(AF_INET, cases[i].word, &want));
    }
    EXPECT_EQ(want, httpgw::ServerAddressWord(cases[i].local)) << "row " << i;
  }
}

TEST(HttpGateway, HttpStatusOfARun) {
  using K = httpgw::RunEnd;
  struct Case {
    K::Kind kind;
    int32_t status;
    int http;
  } cases[] = {
      {K::kCompleted, 0, 200},  {K::kCompleted, -30, 200},  {K::kCompleted, -34, 400},
      {K::kCompleted, -1, 403}, {K::kCompleted, -100, 503}, {K::kCompleted, -11111, 502},
      {K::kCompleted, 5, 502},  {K::kStopped, 0, 200},      {K::kTimedOut, 0, 504},
      {K::kFaulty, 0, 502},     {K::kNotStarted, 0, 502},   {K::kNoProgram, 0, 502},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    K end;
    end.kind = cases[i].kind;
    end.status = cases[i].status;
    EXPECT_EQ(cases[i].http, httpgw::HttpStatus(end)) << "row " << i;
  }
}

// A server that says the site is misconfigured (a table or a dataset it cannot find) makes
// the answer 500 whatever it answered; other causes leave the status as it was.
TEST(HttpGateway, HttpStatusOfARunWithCauses) {
  using K = httpgw::RunEnd;
  struct Case {
    K::Kind kind;
    int32_t status;
    std::vector<notes::DiagNote> causes;
    int http;
  } cases[] = {
      {K::kCompleted, -30, {{"table", "RESOLV.SRV not found"}}, 500},
      {K::kCompleted, 0, {{"mask", "m"}, {"dataset", "d"}}, 500},
      {K::kFaulty, 0, {{"dataset", "d"}}, 500},
      {K::kCompleted, -30, {{"mask", "the directory /s/gone does not exist"}}, 200},
      {K::kCompleted, 0, {{"accounting", "not written"}}, 200},
      {K::kCompleted, -34, {{"value", "BAND=99"}}, 400},
      {K::kCompleted, -1, {{"keyword", "DATE"}}, 403},
      {K::kTimedOut, 0, {{"other", "o"}}, 504},
      {K::kStopped, 0, {{"table", "t"}}, 200}, // the listing had what it wanted
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    K end;
    end.kind = cases[i].kind;
    end.status = cases[i].status;
    end.causes = cases[i].causes;
    EXPECT_EQ(cases[i].http, httpgw::HttpStatus(end)) << "row " << i;
  }
}

// The text of a cause as an error body gives it: every path is its last component.
TEST(HttpGateway, CausesWithoutDirectories) {
  struct Case {
    const char *text;
    const char *client;
  } cases[] = {
      {"dataset \"MODIS 1KMX\" is not in /etc/orda/RESOLV.SRV; nearest: MODIS 1KM",
       "dataset \"MODIS 1KMX\" is not in RESOLV.SRV; nearest: MODIS 1KM"},
      {"RESOLV.SRV not found (TVPATH=/srv/a:/srv/b/)", "RESOLV.SRV not found (TVPATH=a:b)"},
      {"the directory /srv/store/gone of the mask /srv/store/gone/*.hdf does not exist",
       "the directory gone of the mask *.hdf does not exist"},
      {"accounting record not written to /var/log/orda/SERVER.LOG: No such file",
       "accounting record not written to SERVER.LOG: No such file"},
      {"cannot open '/a/b c/d': denied", "cannot open 'b d': denied"},
      {"relative store/2005123/x.hdf and root /", "relative x.hdf and root /"},
      {"DAY=banana does not convert", "DAY=banana does not convert"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.client, httpgw::WithoutDirectories(c.text)) << c.text;
}

// A program that does not exist is reported, not run; a group without a route too.
TEST(HttpGateway, RunWithoutAProgram) {
  httpgw::RunConfig config;
  config.binDir = "/nonexistent";
  config.routes = {{"MODIS", "no-such-server"}};
  auto sink = [](const T0ReplyImage &, const notes::ImageNote *) { return true; };
  httpgw::RunEnd end = httpgw::RunListing(config, kModis, "MODIS L1B ALL", 0, "", sink);
  EXPECT_EQ(httpgw::RunEnd::kNotStarted, end.kind);
  EXPECT_EQ(tools::kRefusedNotStarted, end.status);
  EXPECT_NE(std::string::npos,
            end.fault.find("refused -1003: server no-such-server could not be started"))
      << end.fault;
  end = httpgw::RunListing(config, {"TMI", "ALL", "", ""}, "TMI ALL ALL", 0, "", sink);
  EXPECT_EQ(httpgw::RunEnd::kNoProgram, end.kind);
  EXPECT_EQ(tools::kRefusedUnknownGroup, end.status);
  EXPECT_NE(std::string::npos, end.fault.find("refused -1002: unknown group \"TMI\"")) << end.fault;
}

} // namespace

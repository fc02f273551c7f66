// Tests of orda-http's access log (tools/access_log.h): the text and JSON lines of a table of
// requests (control bytes and quotes in the target escaped, no server, refused before the
// head was read), and a log file on disk where health checks are counted and summed up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "access_log.h"

namespace {

// Builds one request for the tables below. Client, time, byte count and duration are fixed so the
// expected lines can be written out as literals; the parameters are what the rows vary. Passing
// std::nullopt as server means no server status at all, which differs from a status of 0.
httpfront::Exchange Make(const std::string &method, const std::string &target, int status,
                         std::optional<int32_t> server, const std::string &user) {
  httpfront::Exchange e;
  e.unixMillis = 1115114400250; // 2005-05-03T10:00:00.250Z
  e.client = "127.0.0.7";
  e.method = method;
  e.target = target;
  e.status = status;
  e.bytesSent = 1234;
  e.durationMillis = 12;
  e.serverStatus = server;
  e.user = user;
  return e;
}

TEST(AccessLog, Lines) {
  const struct {
    const char *name;
    httpfront::Exchange e;
    const char *text;
  } rows[] = {
      {"listing", Make("GET", "/search?limit=1", 200, 0, "OPS"),
       "2005-05-03T10:00:00.250Z 127.0.0.7 \"GET /search?limit=1\" 200 1234 12ms server=0 "
       "user=OPS"},
      {"refused by a server", Make("GET", "/collections/A.B/items", 403, -1, "HTTP"),
       "2005-05-03T10:00:00.250Z 127.0.0.7 \"GET /collections/A.B/items\" 403 1234 12ms "
       "server=-1 user=HTTP"},
      {"control bytes", Make("GET", std::string("/x\x01\x1b[2J\"\\\n\xff"), 404, std::nullopt, "A"),
       "2005-05-03T10:00:00.250Z 127.0.0.7 \"GET /x\\x01\\x1b[2J\\\"\\\\\\n\\xff\" 404 1234 12ms "
       "server=- user=A"},
      {"refused before the head", Make("", "", 431, std::nullopt, ""),
       "2005-05-03T10:00:00.250Z 127.0.0.7 \"- -\" 431 1234 12ms server=- user=-"},
  };
  // Text lines are compared whole, JSON lines field by field after parsing, so the order of the
  // JSON keys is not pinned down.
  for (const auto &r : rows) {
    EXPECT_EQ(r.text, AccessLog::Line(r.e, AccessLog::kText)) << r.name;
    const std::string line = AccessLog::Line(r.e, AccessLog::kJson);
    EXPECT_EQ(std::string::npos, line.find('\n')) << r.name;
    // The cast matters where char is signed: a byte such as 0xff would otherwise compare as -1 and
    // fail, though only bytes below 0x20 are ruled out here.
    for (const char ch : line)
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r.name;
    // With exceptions off, a malformed line gives a discarded value, which the is_object() check
    // reports together with the line. The parser also rejects invalid UTF-8, so the row with the
    // raw 0xff byte needs it escaped or replaced.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.name << ": " << line;
    EXPECT_EQ("2005-05-03T10:00:00.250Z", j["time"]) << r.name;
    EXPECT_EQ("127.0.0.7", j["client"]) << r.name;
    EXPECT_EQ(r.e.status, j["status"]) << r.name;
    EXPECT_EQ(1234, j["bytes"]) << r.name;
    EXPECT_EQ(12, j["duration_ms"]) << r.name;
    // Tests whether a status is present, not its value: the listing row holds 0 and must give the
    // number 0, not null.
    if (r.e.serverStatus) {
      EXPECT_EQ(*r.e.serverStatus, j["server_status"]) << r.name;
    } else {
      EXPECT_TRUE(j["server_status"].is_null()) << r.name;
    }
    if (r.e.user.empty()) {
      EXPECT_TRUE(j["user"].is_null()) << r.name;
    } else {
      EXPECT_EQ(r.e.user, j["user"]) << r.name;
    }
    // Valid UTF-8 targets come back as they were.
    if (std::string(r.name) == "listing") {
      EXPECT_EQ(r.e.target, j["target"]);
    }
  }
}

// A file that cannot be opened reads as an empty string, so callers see it as a log without lines.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AccessLog, HealthChecksCountedNotLogged) {
  for (const AccessLog::Format format : {AccessLog::kText, AccessLog::kJson}) {
    // mkdtemp overwrites the X's in place, so the template must be a writable array, made afresh
    // for each format.
    char dir[] = "/tmp/tv-accesslog-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string path = std::string(dir) + "/access.log";
    {
      AccessLog log;
      ASSERT_EQ("", log.Open(path, format, 10));
      // Five checks in all: i == 3 answers 503 and is the one failing, i == 4 carries a query
      // string and must still count as a health check.
      for (int i = 0; i < 5; ++i)
        log.Write(Make("GET", i == 4 ? "/healthz?probe=1" : "/healthz", i == 3 ? 503 : 200,
                       std::nullopt, ""));
      log.Write(Make("GET", "/collections", 200, std::nullopt, "HTTP"));
      log.Tick(); // not due yet
      // Read while the log is still open: the /collections line must already be in the file, and
      // no summary yet.
      const std::string before = ReadAll(path);
      EXPECT_EQ(1, std::count(before.begin(), before.end(), '\n')) << before;
      // Writes the pending summary although Tick found none due.
      log.Finish();
    }
    const std::string text = ReadAll(path);
    std::istringstream lines(text);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, third)) << text;
    EXPECT_NE(std::string::npos, first.find("/collections")) << text;
    EXPECT_EQ(std::string::npos, text.find("\"GET /healthz")) << text;
    if (format == AccessLog::kText) {
      EXPECT_NE(std::string::npos, second.find("health checks: 5 (1 failing) since ")) << text;
    } else {
      const nlohmann::json j = nlohmann::json::parse(second, nullptr, false);
      ASSERT_TRUE(j.is_object()) << second;
      EXPECT_EQ(5, j["health_checks"]);
      EXPECT_EQ(1, j["failing"]);
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
  }
}

} // namespace

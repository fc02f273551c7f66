// End-to-end tests of orda-http on a sample store: the gateway started on a free loopback port
// and asked with cpp-httplib's client: the landing page, the collections, items with datetime,
// bbox, limit and next links, the answers for bad parameters, unknown collections, busy and
// failing servers (a table); admission as for any request (an HTTP client on loopback is never
// exempt); the same records as orda-list --json; the page at /ui in headless Chromium, its
// screenshot kept in the build's test-output directory. The front under attack: forty slow
// clients and a header flood while the health check is asked, the connection limits, the
// identities of bearer tokens down to the accounting records, and the access log.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "diag_cases.h"
#include "e2e_util.h"
#include "launch_cases.h"
#include "testutil.h"

namespace {

using json = nlohmann::json;

// orda-http started with args and env (TVPATH added), its port read from its port file; ended
// with SIGTERM (SIGKILL after 10 s) when the object goes.
class Gateway {
public:
  Gateway(const std::string &tvpath, std::vector<std::string> args,
          std::vector<std::string> env = {}) {
    const std::string portFile = dir_.Path("port");
    std::vector<std::string> a = {e2e::BinPath("orda-http"),
                                  "--port",
                                  "0",
                                  "--port-file",
                                  portFile,
                                  "--workdir",
                                  dir_.path()};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> e = e2e::BaseEnv();
    e.push_back("TVPATH=" + tvpath);
    e.insert(e.end(), env.begin(), env.end());
    std::vector<char *> argv, envp;
    for (auto &x : a)
      argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto &x : e)
      envp.push_back(x.data());
    envp.push_back(nullptr);
    const std::string log = dir_.Path("log");
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    for (int waited = 0; waited < 30000 && port_ == 0; waited += 20) {
      std::string text = e2e::ReadFile(portFile);
      if (!text.empty() && text.back() == '\n')
        port_ = std::atoi(text.c_str());
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Gateway() { (void)Stop(); }
  // Sends SIGTERM (SIGKILL after 10 s) and waits: the exit status, -1 when it did not exit.
  int Stop() {
    if (pid_ <= 0)
      return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; ::waitpid(pid_, &status, WNOHANG) != pid_; waited += 20) {
      if (waited == 10000)
        ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The servers' working directory.
  std::string Workdir() const { return dir_.path(); }
  std::string Log() const { return e2e::ReadFile(dir_.Path("log")); }

  // GET path: status and body (status -1 when no answer came).
  std::pair<int, std::string> Get(const std::string &path) const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(std::chrono::seconds(120));
    auto r = cli.Get(path);
    if (!r)
      return {-1, ""};
    return {r->status, r->body};
  }
  // GET path with an Authorization header (none when empty): the whole answer, null when none
  // came.
  httplib::Result GetAs(const std::string &path, const std::string &authorization) const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(std::chrono::seconds(120));
    httplib::Headers headers;
    if (!authorization.empty())
      headers.emplace("Authorization", authorization);
    return cli.Get(path, headers);
  }
  std::pair<int, std::string> Post(const std::string &path, const std::string &body) const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(std::chrono::seconds(120));
    auto r = cli.Post(path, body, "application/json");
    if (!r)
      return {-1, ""};
    return {r->status, r->body};
  }

private:
  e2e::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

json Parse(const std::string &text) { return json::parse(text, nullptr, false); }

class HttpStore : public e2e::SiteSuite<HttpStore> {
public:
  static bool WriteSite() {
    if (e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005123", "--step", "240",
                       "--tmi-passes", "3", "--quiet", site_->Path("store")},
                      "/dev/null") != 0)
      return false;
    // Two datasets for the faults: one served by a program that is no server, one by the
    // test server (busy under a throttle).
    std::string table = e2e::ReadFile(site_->Path("store/RESOLV.SRV"));
    table += "N1=BROKEN,N2=ALL,MASK=/nonexistent/*,C=A program that is no server\n"
             "N1=TEST,N2=ALL,MASK=/nonexistent/*,C=The test server\n";
    site_->Write("store/RESOLV.SRV", table);
    return launchcases::WriteSite(*site_, "store") &&
           !(settings_ = diagcases::WriteSettings(*site_, "store")).store.empty();
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
  static std::string Store() { return site_->Path("store"); }
  static inline diagcases::Settings settings_;
  static std::vector<std::string> Routes() {
    return {"--route", "MODIS=korvanix",   "--route", "TMI=pelixond",
            "--route", "BROKEN=/bin/true", "--route", "TEST=" + e2e::BinPath("tv-test-server")};
  }
};

TEST_F(HttpStore, LandingAndCollections) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  auto [status, body] = gw.Get("/");
  ASSERT_EQ(200, status) << body;
  json landing = Parse(body);
  EXPECT_EQ("Catalog", landing["type"]);
  bool data = false, search = false;
  for (const auto &l : landing["links"]) {
    data = data || (l["rel"] == "data" && l["href"].get<std::string>().ends_with("/collections"));
    search = search || l["rel"] == "search";
  }
  EXPECT_TRUE(data && search) << body;
  EXPECT_FALSE(landing["conformsTo"].empty());

  std::tie(status, body) = gw.Get("/collections");
  ASSERT_EQ(200, status) << body;
  json cols = Parse(body)["collections"];
  ASSERT_EQ(14u, cols.size()) << body;
  EXPECT_EQ("MODIS.L1B", cols[0]["id"]);
  EXPECT_EQ("MODIS Level-1B granules of both satellites", cols[0]["title"]);
  EXPECT_EQ("TMI.ALL", cols[7]["id"]);

  std::tie(status, body) = gw.Get("/collections/TMI.ALL");
  ASSERT_EQ(200, status) << body;
  EXPECT_EQ("TMI swath files", Parse(body)["title"]);
  std::tie(status, body) = gw.Get("/healthz");
  EXPECT_EQ(200, status) << body;
}

// A directory client sent to the catalogue's port by mistake is told that the port speaks
// HTTP, not that the connection closed or timed out.
TEST_F(HttpStore, DirectoryClientAtTheCataloguePort) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  e2e::TempDir dir;
  const int exit =
      e2e::RunToEnd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", e2e::BinPath("orda-list"),
                     "--port", std::to_string(gw.port()), "--timeout", "10", "MODIS", "L1B", "ALL"},
                    dir.Path("out"));
  const std::string out = e2e::ReadFile(dir.Path("out"));
  EXPECT_EQ(2, exit) << out;
  // Either the gateway's own answer to a request it cannot read (a 408 or 400 once its header
  // time is up) or, when none came, orda-list's question on a connection of its own.
  EXPECT_EQ(0u, out.find("orda-list: not a reply of this protocol: ")) << out;
  const bool named =
      out.find("it began with `HTTP/1.1 ") != std::string::npos ||
      out.find("127.0.0.1:" + std::to_string(gw.port()) + " answers HTTP") != std::string::npos;
  EXPECT_TRUE(named) << out;
}

// Items of the 1-km MODIS collection (12 granules on the day: 6 per satellite, every 4 hours).
TEST_F(HttpStore, ItemsWithFilters) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  struct Case {
    const char *query;
    size_t count;      // items on the page
    long matched;      // numberMatched: the whole listing's matches
    bool next;         // a next link
    const char *prev;  // the offset of the prev link (nullptr: none; "": no offset)
    const char *first; // start time of the first item
  } cases[] = {
      {"", 12, 12, false, nullptr, "2005-05-03T00:00:00Z"},
      {"datetime=2005-05-03", 12, 12, false, nullptr, "2005-05-03T00:00:00Z"},
      {"datetime=2005-05-04", 0, 0, false, nullptr, nullptr},
      {"datetime=2005-05-03T04:00:00Z/2005-05-03T08:00:00Z", 4, 4, false, nullptr,
       "2005-05-03T04:00:00Z"},
      {"datetime=2005-05-03T04:00:01Z/..", 8, 8, false, nullptr, "2005-05-03T08:00:00Z"},
      {"datetime=2005-05-03T05:00:00%2B01:00", 2, 2, false, nullptr, "2005-05-03T04:00:00Z"},
      {"limit=5", 5, 12, true, nullptr, "2005-05-03T00:00:00Z"},
      {"limit=5&offset=5", 5, 12, true, "", "2005-05-03T20:00:00Z"},
      {"limit=5&offset=10", 2, 12, false, "offset=5", "2005-05-03T16:00:00Z"},
      {"limit=5&offset=40", 0, 12, false, "offset=7", nullptr},
      {"limit=1&offset=3&satellite=111", 1, 6, true, "offset=2", "2005-05-03T12:00:00Z"},
      {"satellite=111", 6, 6, false, nullptr, "2005-05-03T00:00:00Z"},
      {"positions=2,3", 2, 2, false, nullptr, "2005-05-03T04:00:00Z"},
      {"f=json&positions=2,3", 2, 2, false, nullptr, "2005-05-03T04:00:00Z"},
      // The centre of position 2 lies at 34.88 N, 35.22 E, of 1 at 0 N, 180 E, of 6 at 64.24 N,
      // 176.11 E.
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    auto [status, body] = gw.Get(std::string("/collections/MODIS.1KM/items?") + c.query);
    ASSERT_EQ(200, status) << "row " << i << ": " << body;
    json page = Parse(body);
    EXPECT_EQ("FeatureCollection", page["type"]);
    ASSERT_EQ(c.count, page["features"].size()) << "row " << i << ": " << c.query;
    EXPECT_EQ(static_cast<long>(c.count), page["numberReturned"]) << "row " << i;
    EXPECT_EQ(c.matched, page["numberMatched"]) << "row " << i;
    bool next = false;
    std::optional<std::string> prev;
    for (const auto &l : page["links"]) {
      next = next || l["rel"] == "next";
      if (l["rel"] == "prev") {
        const std::string href = l["href"];
        const std::smatch m = [&] {
          std::smatch found;
          std::regex_search(href, found, std::regex("offset=[0-9]+"));
          return found;
        }();
        prev = m.empty() ? "" : m.str();
      }
    }
    EXPECT_EQ(c.next, next) << "row " << i;
    EXPECT_EQ(c.prev != nullptr, prev.has_value()) << "row " << i;
    if (c.prev != nullptr && prev) {
      EXPECT_EQ(c.prev, *prev) << "row " << i;
    }
    if (c.first != nullptr) {
      const json &f = page["features"][0];
      EXPECT_EQ(c.first, f["properties"]["datetime"]) << "row " << i;
      EXPECT_EQ("MODIS.1KM", f["collection"]);
      EXPECT_TRUE(f["geometry"]["type"] == "Polygon" || f["geometry"]["type"] == "MultiPolygon")
          << f["geometry"].dump();
      EXPECT_TRUE(f["id"].get<std::string>().ends_with(".hdf")) << f["id"];
    }
  }

  // Following the next links walks the whole listing once.
  std::string url = "/collections/MODIS.1KM/items?datetime=2005-05-03&limit=5";
  std::vector<std::string> ids;
  for (int pages = 0; !url.empty() && pages < 10; ++pages) {
    auto [status, body] = gw.Get(url);
    ASSERT_EQ(200, status) << body;
    json page = Parse(body);
    for (const auto &f : page["features"])
      ids.push_back(std::to_string(f["properties"]["position"].get<long>()));
    url.clear();
    for (const auto &l : page["links"])
      if (l["rel"] == "next") {
        std::string href = l["href"];
        url = href.substr(href.find("/collections/"));
      }
  }
  ASSERT_EQ(12u, ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(std::to_string(i + 1), ids[i]);

  // One item by its file's name; the search across collections, by GET and POST.
  auto [status, body] = gw.Get("/collections/MODIS.1KM/items/MOD021KM.A2005123.0400.005.hdf");
  ASSERT_EQ(200, status) << body;
  EXPECT_EQ("MOD021KM.A2005123.0400.005.hdf", Parse(body)["id"]);
  EXPECT_EQ(2, Parse(body)["properties"]["position"]);
  std::tie(status, body) =
      gw.Get("/search?collections=MODIS.1KM,TMI.ALL&datetime=2005-05-03T03:00:00Z/"
             "2005-05-03T08:00:00Z");
  ASSERT_EQ(200, status) << body;
  json found = Parse(body);
  size_t tmi = 0;
  for (const auto &f : found["features"])
    tmi += f["collection"] == "TMI.ALL";
  EXPECT_EQ(4u, found["features"].size() - tmi);
  EXPECT_EQ(1u, tmi) << body; // the pass at 03:00:34
  // The bbox filter selects the items whose footprint's box meets it: those the whole
  // listing's boxes say (west above east crosses 180), by GET and POST.
  std::tie(status, body) = gw.Get("/collections/MODIS.1KM/items");
  ASSERT_EQ(200, status) << body;
  const json all = Parse(body)["features"];
  auto spans = [](double w, double e) { // the longitude spans of a box
    return w <= e ? std::vector<std::pair<double, double>>{{w, e}}
                  : std::vector<std::pair<double, double>>{{w, 180}, {-180, e}};
  };
  auto meet = [&](const json &a, const std::array<double, 4> &b) {
    if (a[1].get<double>() > b[3] || a[3].get<double>() < b[1])
      return false;
    for (auto [w1, e1] : spans(a[0], a[2]))
      for (auto [w2, e2] : spans(b[0], b[2]))
        if (w1 <= e2 && w2 <= e1)
          return true;
    return false;
  };
  const std::array<double, 4> boxes[] = {{30, 30, 40, 40},
                                         {170, -10, -170, 70},
                                         {-50, 20, -20, 50},
                                         {-180, -90, 180, 90},
                                         {0, 89, 1, 90}};
  for (const auto &b : boxes) {
    std::vector<std::string> expected, got, posted;
    for (const auto &f : all)
      if (meet(f["bbox"], b))
        expected.push_back(f["id"]);
    char query[160];
    std::snprintf(query, sizeof query, "%g,%g,%g,%g", b[0], b[1], b[2], b[3]);
    std::tie(status, body) = gw.Get(std::string("/collections/MODIS.1KM/items?bbox=") + query);
    ASSERT_EQ(200, status) << body;
    const json gotPage = Parse(body);
    for (const auto &f : gotPage["features"])
      got.push_back(f["id"]);
    EXPECT_EQ(expected, got) << query;
    std::tie(status, body) = gw.Post(
        "/search", std::string(R"({"collections": ["MODIS.1KM"], "bbox": [)") + query + "]}");
    ASSERT_EQ(200, status) << body;
    const json postedPage = Parse(body);
    for (const auto &f : postedPage["features"])
      posted.push_back(f["id"]);
    EXPECT_EQ(expected, posted) << query;
  }
}

// What goes wrong, and the status that says it.
TEST_F(HttpStore, FaultsAsStatuses) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  // A throttle of one: the test server counts itself and reports the server busy.
  Gateway busy(Store(), Routes(), {"ORDA_THROTTLE=1"});
  ASSERT_NE(0, busy.port()) << busy.Log();
  struct Case {
    const Gateway *gw;
    const char *path;
    int status;
    const char *says; // in the error's description
  } cases[] = {
      {&gw, "/collections/MODIS.1KM/items?datetime=yesterday", 400, "datetime must be"},
      {&gw, "/collections/MODIS.1KM/items?bbox=0,0,10", 400, "bbox must be"},
      {&gw, "/collections/MODIS.1KM/items?limit=0", 400, "limit must be"},
      {&gw, "/collections/MODIS.1KM/items?DAY=2005123", 400, "unknown parameter"},
      {&gw, "/collections/MODIS.1KM/items?f=html", 400, "f must be"},
      {&gw, "/collections/NOPE.ALL/queryables", 404, "no collection"},
      {&gw, "/collections/MODIS.1KM/items?band=100", 400, "band must be"},
      {&gw, "/collections/MODIS.1KM/items?band=39", 400, "Invalid band"}, // the server's -34
      {&gw, "/search?collections=MODIS.NONE", 404, "no collection MODIS.NONE"},
      {&gw, "/collections/MODIS.NONE", 404, "no collection"},
      {&gw, "/collections/MODIS.NONE/items", 404, "no collection"},
      {&gw, "/collections/MODIS.1KM/items/99", 404, "no item"},
      {&gw, "/nowhere", 404, "no such resource"},
      {&gw, "/collections/BROKEN.ALL/items", 502, "ended before its trailer"},
      {&busy, "/collections/TEST.ALL/items", 503, "-100"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto [status, body] = cases[i].gw->Get(cases[i].path);
    EXPECT_EQ(cases[i].status, status) << "row " << i << ": " << body;
    json error = Parse(body);
    ASSERT_TRUE(error.is_object()) << "row " << i << ": " << body;
    EXPECT_NE(std::string::npos, error.value("description", "").find(cases[i].says))
        << "row " << i << ": " << body;
  }
  auto [status, body] = gw.Post("/search", "[1, 2]");
  EXPECT_EQ(400, status) << body;
}

// Each server run is bounded by --timeout (504), and no more than --max-children run at once:
// a listing asked while the one slot is held waits until it is free.
TEST_F(HttpStore, TimeBoundAndServerLimit) {
  const std::vector<std::string> args = {
      "--route", "MODIS=korvanix", "--route", "TEST=" + e2e::BinPath("tv-slow-server"), "--timeout",
      "4",       "--max-children", "1"};
  Gateway gw(Store(), args);
  ASSERT_NE(0, gw.port()) << gw.Log();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::pair<int, std::string> slow;
  std::thread first([&] { slow = gw.Get("/collections/TEST.ALL/items"); });
  // The slow server has started: the one slot is taken.
  const std::string started = gw.Workdir() + "/started";
  for (int waited = 0; !e2e::Exists(started) && waited < 30000; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto second = Clock::now();
  auto [status, body] = gw.Get("/collections/MODIS.1KM/items?limit=1");
  const auto done = Clock::now();
  first.join();
  const auto firstSeconds = std::chrono::duration<double>(done - start).count();
  EXPECT_EQ(504, slow.first) << slow.second;
  EXPECT_NE(std::string::npos, slow.second.find("did not finish in 4 s")) << slow.second;
  EXPECT_GE(firstSeconds, 4.0);
  EXPECT_LT(firstSeconds, 30.0); // ended, not waited for
  // The fast listing ran once the slot was free again.
  EXPECT_EQ(200, status) << body;
  EXPECT_GE(std::chrono::duration<double>(done - second).count(), 1.0);
}

// Admission as for any request: with access lists on, an HTTP client on the loopback address
// is refused when the gateway's user is not listed (a request claiming the loopback exemption
// would pass), and admitted when it is.
TEST_F(HttpStore, AdmissionAppliesToHttpClients) {
  e2e::TempDir lists;
  lists.Write("SERVER.USR", "OPS\n");
  const std::string path = lists.path() + ":" + Store();
  Gateway refused(path, {"--user", "HTTP"}, {"ORDA_LOGGING=1"});
  Gateway admitted(path, {"--user", "OPS"}, {"ORDA_LOGGING=1"});
  ASSERT_NE(0, refused.port()) << refused.Log();
  ASSERT_NE(0, admitted.port()) << admitted.Log();
  auto [status, body] = refused.Get("/collections/MODIS.1KM/items?limit=1");
  EXPECT_EQ(403, status) << body;
  EXPECT_NE(std::string::npos, body.find("Accounting data was not valid")) << body;
  std::tie(status, body) = admitted.Get("/collections/MODIS.1KM/items?limit=1");
  EXPECT_EQ(200, status) << body;
}

// A refusal by the server's admission says which kind of list refused, never the lines.
TEST_F(HttpStore, AdmissionRefusalNamesTheList) {
  const struct {
    const char *file;
    const char *content;
    const char *says;
  } rows[] = {
      {"SERVER.USR", "SECRETNAME\n", "(refused by the user list)"},
      {"MODIS.PRJ", "987654\n", "(refused by the project list)"},
      {"MODIS.1KM.IP", "10.20.30.0 255.255.255.0\n", "(refused by the address list)"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.file);
    e2e::TempDir lists;
    lists.Write(r.file, r.content);
    Gateway gw(lists.path() + ":" + Store(), Routes(), {"ORDA_LOGGING=1"});
    ASSERT_NE(0, gw.port()) << gw.Log();
    auto [status, body] = gw.Get("/collections/MODIS.1KM/items?limit=1");
    EXPECT_EQ(403, status) << body;
    EXPECT_NE(std::string::npos, body.find(r.says)) << body;
    for (const char *secret : {"SECRETNAME", "987654", "10.20.30"})
      EXPECT_EQ(std::string::npos, body.find(secret)) << body;
  }
}

// The gateway hands out the records orda-list writes for the same listing.
TEST_F(HttpStore, SameRecordsAsOrdaList) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  struct Case {
    const char *server, *request, *collection;
  } cases[] = {
      {"korvanix", "MODIS L1B ALL DAY=2005123", "MODIS.L1B"},
      {"pelixond", "TMI ALL ALL", "TMI.ALL"},
  };
  for (const Case &c : cases) {
    e2e::TempDir dir;
    std::vector<std::string> args = {e2e::BinPath("orda-list"), "--exec", e2e::BinPath(c.server),
                                     "--json"};
    for (std::string rest = c.request; !rest.empty();) {
      size_t blank = rest.find(' ');
      args.push_back(rest.substr(0, blank));
      rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
    }
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + Store());
    ASSERT_EQ(0, e2e::RunToEnd(args, dir.Path("list.json"), env)) << c.request;
    json listed = Parse(e2e::ReadFile(dir.Path("list.json")));
    ASSERT_TRUE(listed.is_object()) << c.request;

    auto [status, body] =
        gw.Get(std::string("/collections/") + c.collection + "/items?limit=10000");
    ASSERT_EQ(200, status) << body;
    json items = Parse(body)["features"];
    ASSERT_EQ(listed["images"].size(), items.size()) << c.request;
    ASSERT_FALSE(items.empty());
    for (size_t i = 0; i < items.size(); ++i) {
      json props = items[i]["properties"];
      EXPECT_EQ(props["start_time"], props["datetime"]);
      props.erase("datetime");
      EXPECT_EQ(listed["images"][i], props) << c.request << " image " << i;
    }
  }
}

// ---- The page in a real browser ----

// What tests/e2e/page/drive.mjs saw in headless Chromium: its exit status, its result object
// (null when it wrote none) and its whole output for failure messages.
struct Drive {
  int status = -1;
  json result;
  std::string output;
};

// Runs the page driver (node, puppeteer-core as scripts/bootstrap --test installs it) on the
// gateway at port with the scenario's arguments, within three minutes, the browser on a fresh
// profile. The browser is killed by its PID at the end if the driver left it running. The driver's
// screenshot is kept in the build's test-output directory.
Drive DrivePage(int port, const std::vector<std::string> &args) {
  Drive d;
  const std::string script = e2e::SourcePath("tests/e2e/page/drive.mjs");
  if (!e2e::Exists(e2e::SourcePath("tests/e2e/page/node_modules/puppeteer-core/package.json"))) {
    d.output =
        "puppeteer-core not installed (scripts/bootstrap --test runs npm ci in tests/e2e/page)";
    return d;
  }
  e2e::TempDir profile;
  const std::string out = std::string(TV_BIN_DIR) + "/../test-output";
  ::mkdir(out.c_str(), 0755);
  std::vector<std::string> argv = {"/usr/bin/timeout",
                                   "180",
                                   "/usr/bin/node",
                                   script,
                                   "--url",
                                   "http://127.0.0.1:" + std::to_string(port),
                                   "--chromium",
                                   "/usr/bin/chromium",
                                   "--profile",
                                   profile.Path("chromium"),
                                   "--out",
                                   out};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("HOME=" + profile.path());
  d.status = e2e::RunToEnd(argv, profile.Path("drive.out"), env);
  d.output = e2e::ReadFile(profile.Path("drive.out"));
  std::istringstream lines(d.output);
  for (std::string line; std::getline(lines, line);) {
    json j = Parse(line);
    if (!j.is_object())
      continue;
    if (j.contains("result"))
      d.result = j["result"];
    if (j.contains("browserPid") && j["browserPid"].is_number_integer()) {
      // Killed only while it is still the browser of this profile.
      const pid_t pid = j["browserPid"].get<pid_t>();
      const std::string cmdline = e2e::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find(profile.Path("chromium")) != std::string::npos)
        ::kill(pid, SIGKILL);
    }
  }
  if (d.result.is_object() && d.result.contains("screenshot"))
    std::printf("page screenshot: %s\n", d.result["screenshot"].get<std::string>().c_str());
  return d;
}

std::vector<std::string> Ids(const json &features) {
  std::vector<std::string> ids;
  for (const auto &f : features)
    ids.push_back(f["id"].is_string() ? f["id"].get<std::string>() : f["id"].dump());
  return ids;
}

std::vector<std::string> Strings(const json &list) {
  return list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{};
}

// The page and its map library come from the program itself, the library as the npm package
// pinned in web/ holds it (line ends as LF), cached by browsers; nothing else is served under
// /ui/.
TEST_F(HttpStore, PageFilesFromTheProgram) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  const std::string dist = e2e::SourcePath("web/node_modules/leaflet/dist/");
  ASSERT_TRUE(e2e::Exists(dist + "leaflet.js")) << "scripts/bootstrap --test installs it";
  struct Case {
    const char *path;
    int status;
    const char *type;
    std::string body; // "" when not compared
    bool cached;
  } cases[] = {
      {"/ui", 200, "text/html; charset=utf-8", "", false},
      {"/ui/leaflet.js", 200, "text/javascript; charset=utf-8", e2e::ReadFile(dist + "leaflet.js"),
       true},
      {"/ui/leaflet.css", 200, "text/css; charset=utf-8", e2e::ReadFile(dist + "leaflet.css"),
       true},
      {"/ui/leaflet.js.map", 404, "application/json", "", false},
      {"/ui/../etc/passwd", 404, "application/json", "", false},
  };
  for (Case &c : cases) {
    auto res = gw.GetAs(c.path, "");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(c.status, res->status) << c.path;
    EXPECT_EQ(c.type, res->get_header_value("Content-Type")) << c.path;
    if (!c.body.empty()) {
      c.body = std::regex_replace(c.body, std::regex("\r\n"), "\n"); // as the build embeds it
      EXPECT_TRUE(c.body == res->body) << c.path << " differs from the npm package's file";
    }
    EXPECT_EQ(c.cached ? "public, max-age=86400" : "", res->get_header_value("Cache-Control"))
        << c.path;
  }
  auto page = gw.Get("/ui");
  EXPECT_NE(std::string::npos, page.second.find("<script src=\"ui/leaflet.js\">"));
  EXPECT_NE(std::string::npos, page.second.find("href=\"ui/leaflet.css\""));
}

// The page as a person uses it, in headless Chromium: it opens on the newest day of the first
// collection, lists what the gateway lists for the collection, time range, page size, dragged
// area and next page it was given (the gateway asked the same directly), colours the shapes by
// satellite with the PNG map's legend, lights a row and its shape up together, shows a clicked
// shape's fields and download link, and fetches nothing beyond the gateway.
TEST_F(HttpStore, PageInHeadlessBrowser) {
  if (!e2e::Exists("/usr/bin/chromium") || !e2e::Exists("/usr/bin/node"))
    FAIL() << "chromium or node not installed (scripts/bootstrap --test installs them)";
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  Drive d = DrivePage(gw.port(), {"--scenario", "tour", "--collection", "MODIS.L1B", "--start",
                                  "2005-05-03T02:00:00", "--end", "2005-05-03T23:59:59", "--limit",
                                  "5", "--area", "85,-20,-10,150", "--satellite", "111"});
  ASSERT_EQ(0, d.status) << d.output;
  const json &r = d.result;
  ASSERT_TRUE(r.is_object()) << d.output;
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump(1);
  EXPECT_TRUE(r["offsite"].empty()) << r["offsite"].dump(1);

  // Opened on the sample store's only day, in the first collection.
  EXPECT_EQ("MODIS.L1B", r["opened"]["collection"]);
  EXPECT_EQ("2005-05-03T00:00", r["opened"]["start"]);
  EXPECT_EQ("2005-05-03T23:59:59", r["opened"]["end"]);
  EXPECT_EQ("done", r["opened"]["status"]["state"]);
  EXPECT_EQ(20u, r["opened"]["rows"].size());
  EXPECT_GE(r["coastPaths"].get<int>(), 1) << "no world outline drawn";
  const json legend = json::parse(R"j([{"name":"Terra","colour":"rgb(255, 0, 0)"},
      {"name":"Aqua","colour":"rgb(0, 0, 255)"},{"name":"TRMM","colour":"rgb(0, 160, 0)"},
      {"name":"other","colour":"rgb(255, 0, 255)"}])j");
  EXPECT_EQ(legend, r["legend"]);

  // Each listing of the page is the gateway's answer to the same query.
  const std::string items =
      "/collections/MODIS.L1B/items?datetime=2005-05-03T02:00:00Z/2005-05-03T23:59:59Z&limit=5";
  const std::string area = r["area"]["text"];
  double w = 0, s = 0, e = 0, n = 0;
  ASSERT_EQ(4, std::sscanf(area.c_str(), "%lf, %lf, %lf, %lf", &w, &s, &e, &n)) << area;
  EXPECT_NEAR(-20, w, 2);
  EXPECT_NEAR(-10, s, 2);
  EXPECT_NEAR(150, e, 2);
  EXPECT_NEAR(85, n, 2);
  const std::string bbox = "&bbox=" + std::regex_replace(area, std::regex(", "), ",");
  struct Step {
    const char *name;
    std::string query;
    const char *range; // how the page's range text begins
  } steps[] = {{"chosen", items, "Items 1\u20135 of "},
               {"area", items + bbox, "Items 1\u20135 of "},
               {"next", items + bbox + "&offset=5", "Items 6\u201310 of "},
               {"prev", items + bbox, "Items 1\u20135 of "},
               {"satellite", items + bbox + "&satellite=111", "Items 1\u20135 of "}};
  json clicked;
  for (const Step &st : steps) {
    auto [status, body] = gw.Get(st.query);
    ASSERT_EQ(200, status) << st.query << ": " << body;
    const json page = Parse(body);
    const json &seen = r[st.name];
    EXPECT_EQ("done", seen["status"]["state"]) << st.name;
    EXPECT_EQ(Ids(page["features"]), Strings(seen["rows"])) << st.name;
    EXPECT_EQ(Ids(page["features"]), Strings(seen["shapes"])) << st.name;
    const std::string range = seen["range"];
    EXPECT_EQ(0u, range.rfind(st.range, 0)) << range;
    if (page.contains("numberMatched")) {
      EXPECT_NE(std::string::npos, range.find(" of " + page["numberMatched"].dump())) << range;
    }
    for (const auto &f : page["features"])
      if (Ids(json::array({f}))[0] == r["clicked"])
        clicked = f;
  }
  EXPECT_NE(std::string::npos, r["area"]["address"].get<std::string>().find("bbox="));
  EXPECT_EQ(5u, r["area"]["rows"].size());
  EXPECT_EQ(json::array({"#ff0000"}), r["shapeColours"]) << "the first five are Terra's";
  EXPECT_EQ(json::array({"#0000ff"}), r["satelliteColours"]) << "Aqua's only";
  EXPECT_NE(std::string::npos, r["satellite"]["address"].get<std::string>().find("satellite=111"));

  // Highlight both ways; the details of the clicked shape.
  EXPECT_EQ(true, r["rowHover"]);
  EXPECT_EQ(true, r["shapeHover"]);
  ASSERT_TRUE(clicked.is_object()) << r["clicked"] << " is no item of the last page";
  const json &det = r["details"];
  EXPECT_EQ(r["clicked"], det["title"]);
  EXPECT_EQ(r["clicked"], det["selectedRow"]);
  const json &props = clicked["properties"];
  EXPECT_EQ(props["satellite_name"], det["fields"]["satellite_name"]);
  EXPECT_EQ(props["start_time"], det["fields"]["start_time"]);
  std::string cards;
  for (const auto &c : props["cards"])
    cards += (cards.empty() ? "" : "\n") + c.get<std::string>();
  EXPECT_EQ(cards, det["fields"]["cards"]);
  if (clicked.contains("assets") && clicked["assets"].contains("data")) {
    const json &data = clicked["assets"]["data"];
    EXPECT_EQ(data["href"], det["href"]);
    ASSERT_TRUE(r["download"].is_object()) << d.output;
    EXPECT_EQ(200, r["download"]["status"]);
    EXPECT_EQ(data["file:size"], r["download"]["bytes"]);
  } else {
    // The gateway gives this item no download link: the panel says so.
    EXPECT_TRUE(det["href"].is_null());
    EXPECT_EQ(true, det["noDownloadShown"]);
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat(r["screenshot"].get<std::string>().c_str(), &st));
  EXPECT_GT(st.st_size, 10000) << "the screenshot is nearly empty";
}

// Texts of a record are text on the page: a card holding markup and control bytes shows them
// literally, the control bytes as \xNN, and no element or script comes of it.
TEST_F(HttpStore, PageShowsHostileTextsAsText) {
  if (!e2e::Exists("/usr/bin/chromium") || !e2e::Exists("/usr/bin/node"))
    FAIL() << "chromium or node not installed (scripts/bootstrap --test installs them)";
  const std::string card = "<img src=x onerror=\"window.__injected.push(1)\">\x01\x1b[31m<b>";
  Gateway gw(Store(), Routes(), {"TVTEST_IMAGES=2", "TVTEST_CARD=" + card});
  ASSERT_NE(0, gw.port()) << gw.Log();
  Drive d = DrivePage(gw.port(), {"--scenario", "hostile", "--collection", "TEST.ALL", "--start",
                                  "2005-05-04T00:00:00", "--end", "2005-05-05T23:59:59"});
  ASSERT_EQ(0, d.status) << d.output;
  const json &r = d.result;
  ASSERT_TRUE(r.is_object()) << d.output;
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump(1);
  EXPECT_EQ(2u, r["opened"]["rows"].size()) << r["opened"].dump(1);
  const std::string text = r["details"]["text"];
  EXPECT_NE(std::string::npos,
            text.find("<img src=x onerror=\"window.__injected.push(1)\">\\x01\\x1B[31m<b>"))
      << text;
  EXPECT_EQ(std::string::npos, text.find('\x01'));
  EXPECT_EQ(json::array(), r["details"]["injected"]);
  for (const auto &name : r["details"]["elements"])
    for (const char *bad : {"img", "b", "script"})
      EXPECT_NE(bad, name.get<std::string>()) << "an element from a card: " << text;
}

// ---- The front under load and attack ----

// A TCP connection to the gateway's port on 127.0.0.1 from the loopback address from; -1 when
// it cannot be made.
int Dial(int port, const std::string &from, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (receiveBuffer > 0) // before the connection, so the window offered stays small
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What arrives on fd within millis, until the peer closes.
std::string ReadFor(int fd, int millis) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
      return text;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

// The status of an answer's text ("HTTP/1.1 431 ..."), -1 when there is none.
int StatusOf(const std::string &answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
    return -1;
  return std::atoi(answer.substr(9, 3).c_str());
}

// One request from the address from, the connection closed after it: the whole answer.
std::string Ask(int port, const std::string &from, const std::string &request) {
  const int fd = Dial(port, from);
  if (fd < 0)
    return "";
  std::string answer;
  if (SendAll(fd, request))
    answer = ReadFor(fd, 10000);
  ::close(fd);
  return answer;
}

// The resident set of a process in KiB (VmRSS), -1 when it cannot be read.
long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Forty slow clients (from five loopback addresses, each sending a header line every two
// seconds and opening again when the gateway ends its connection) and a flood of 30 MB of
// header lines: the health check is answered throughout within the client's 2-s time-out, the
// slow clients get 408 at the end of the request time, the flood gets 431, and the gateway's
// resident set grows by less than 64 MiB.
TEST_F(HttpStore, SlowClientsAndHeaderFloodDoNotStall) {
  e2e::TempDir logs;
  std::vector<std::string> args = Routes();
  args.insert(args.end(), {"--request-timeout", "6", "--access-log", logs.Path("access.log")});
  Gateway gw(Store(), args);
  ASSERT_NE(0, gw.port()) << gw.Log();
  const int port = gw.port();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(200, gw.Get("/healthz").first);
  const long before = RssKiB(gw.pid());
  ASSERT_GT(before, 0);

  std::atomic<bool> done{false};
  std::atomic<int> timeouts{0}, otherAnswers{0};
  std::thread slow([&] {
    std::vector<int> fds(40, -1);
    while (!done) {
      for (size_t i = 0; i < fds.size(); ++i) {
        int &fd = fds[i];
        if (fd >= 0) {
          char buf[1024];
          const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            (StatusOf(std::string(buf, static_cast<size_t>(n))) == 408 ? timeouts : otherAnswers)++;
          }
          if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
              !SendAll(fd, "X-Slow: still here\r\n")) {
            ::close(fd);
            fd = -1;
          }
        }
        if (fd < 0) {
          fd = Dial(port, "127.0.0." + std::to_string(2 + i % 5));
          if (fd >= 0 && !SendAll(fd, "GET /collections HTTP/1.1\r\nHost: slow\r\n")) {
            ::close(fd);
            fd = -1;
          }
        }
      }
      for (int t = 0; t < 20 && !done; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const int fd : fds)
      if (fd >= 0)
        ::close(fd);
  });

  constexpr size_t kFlood = 30u << 20;
  std::atomic<size_t> flooded{0};
  std::vector<int> floodStatuses;
  std::thread flood([&] {
    std::string lines;
    while (lines.size() < 65536)
      lines += "a:b\r\n";
    while (!done && flooded < kFlood) {
      const int fd = Dial(port, "127.0.0.7");
      if (fd < 0)
        break;
      std::string answer;
      bool open = SendAll(fd, "GET /collections HTTP/1.1\r\nHost: flood\r\n");
      while (open && !done && flooded < kFlood) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0)
          continue;
        if (p.revents & POLLIN) {
          char buf[4096];
          const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0)
            break;
          answer.append(buf, static_cast<size_t>(n));
        }
        if (p.revents & POLLOUT) {
          const ssize_t n = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
          if (n > 0)
            flooded += static_cast<size_t>(n);
        }
        if (p.revents & (POLLERR | POLLHUP))
          break;
      }
      answer += ReadFor(fd, 1000);
      floodStatuses.push_back(StatusOf(answer));
      ::close(fd);
    }
  });

  // The health check, asked as a balancer would, for 15 s.
  long peak = before;
  int asked = 0;
  std::vector<std::string> failures;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(std::chrono::seconds(2));
    cli.set_read_timeout(std::chrono::seconds(2));
    cli.set_write_timeout(std::chrono::seconds(2));
    auto r = cli.Get("/healthz");
    ++asked;
    if (!r || r->status != 200)
      failures.push_back(r ? std::to_string(r->status) : httplib::to_string(r.error()));
    peak = std::max(peak, RssKiB(gw.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  done = true;
  slow.join();
  flood.join();
  peak = std::max(peak, RssKiB(gw.pid()));

  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << asked
                                << " health checks unanswered, the first: " << failures[0];
  EXPECT_GE(timeouts.load(), 40) << "the slow clients were not held to the end of their time";
  EXPECT_EQ(0, otherAnswers.load());
  EXPECT_GE(flooded.load(), kFlood);
  ASSERT_FALSE(floodStatuses.empty());
  for (const int status : floodStatuses)
    EXPECT_EQ(431, status);
  const long growth = peak - before;
  std::printf("orda-http resident set: %ld KiB before, %ld KiB at most under attack\n", before,
              peak);
  EXPECT_LT(growth, 64L * 1024) << "KiB before " << before << ", at most " << peak;
  // The refusals are in the access log; the health checks are not, one by one.
  const std::string log = e2e::ReadFile(logs.Path("access.log"));
  EXPECT_NE(std::string::npos, log.find("\"GET /collections\" 408 ")) << log.substr(0, 2000);
  EXPECT_NE(std::string::npos, log.find("\"GET /collections\" 431 ")) << log.substr(0, 2000);
  EXPECT_EQ(std::string::npos, log.find("/healthz\"")) << log.substr(0, 2000);
}

// The connections beyond a client address's share, and beyond the gateway's total, are
// refused at once (429 and 503, with Retry-After); other addresses are still served, and the
// address is served again once its connections are gone.
TEST_F(HttpStore, ConnectionLimits) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    const char *extraFrom; // the connection over the limit
    int status;
    const char *otherFrom; // an address still served, or null
  } rows[] = {
      {"per address", {"--max-per-address", "3"}, "127.0.0.9", 429, "127.0.0.10"},
      {"in all", {"--max-connections", "3"}, "127.0.0.11", 503, nullptr},
  };
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"--idle-timeout", "60"});
    Gateway gw(Store(), args);
    ASSERT_NE(0, gw.port()) << gw.Log();
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(Dial(gw.port(), "127.0.0.9"));
      ASSERT_GE(held.back(), 0);
    }
    // Held: a request on one of them is still answered.
    ASSERT_TRUE(SendAll(held[0], "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(200, StatusOf(ReadFor(held[0], 2000)));
    const std::string refused = Ask(gw.port(), r.extraFrom, health);
    EXPECT_EQ(r.status, StatusOf(refused)) << refused;
    EXPECT_NE(std::string::npos, refused.find("Retry-After: ")) << refused;
    if (r.otherFrom != nullptr) {
      const std::string served = Ask(gw.port(), r.otherFrom, health);
      EXPECT_EQ(200, StatusOf(served)) << served;
    }
    for (const int fd : held)
      ::close(fd);
    int status = -1;
    for (int tries = 0; tries < 50 && status != 200; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = StatusOf(Ask(gw.port(), r.extraFrom, health));
    }
    EXPECT_EQ(200, status);
  }
}

// Requests as raw bytes: kept-alive and pipelined requests each answered in turn, the gate's
// own answers for what it does not take (a body with a transfer coding, a body or a request
// line beyond the caps, a malformed head), and a body announced with Expect: 100-continue.
TEST_F(HttpStore, RawRequestsAtTheGate) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  const std::string body = R"({"collections":["MODIS.1KM"],"limit":1})";
  const struct {
    const char *name;
    std::string request;
    std::vector<int> statuses;
  } rows[] = {
      {"pipelined",
       "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\nGET /conformance HTTP/1.1\r\nHost: t\r\n"
       "Connection: close\r\n\r\n",
       {200, 200}},
      {"post with a length",
       "POST /search HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
       {200}},
      {"chunked body",
       "POST /search HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       {411}},
      {"body too large",
       "POST /search HTTP/1.1\r\nHost: t\r\nContent-Length: 70000\r\n\r\n",
       {413}},
      {"request line too long", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n", {414}},
      {"header line too long",
       "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n",
       {431}},
      {"folded header", "GET / HTTP/1.1\r\nHost: t\r\n folded\r\n\r\n", {400}},
      {"two lengths",
       "POST /search HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       {400}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string answer = Ask(gw.port(), "127.0.0.1", r.request);
    std::vector<int> got;
    for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
         at = answer.find("HTTP/1.1 ", at + 1))
      got.push_back(StatusOf(answer.substr(at)));
    EXPECT_EQ(r.statuses, got) << answer.substr(0, 2000);
  }

  // Expect: 100-continue: the gate asks for the body it waits for.
  const int fd = Dial(gw.port(), "127.0.0.1");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /search HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                          "Connection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
  const std::string interim = ReadFor(fd, 1000);
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", interim);
  ASSERT_TRUE(SendAll(fd, body));
  const std::string answer = ReadFor(fd, 10000);
  ::close(fd);
  EXPECT_NE(std::string::npos, answer.find("HTTP/1.1 200 OK")) << answer.substr(0, 2000);
}

// orda-http --hash-token: the identities-file line of a token read from standard input ("" and
// the exit status in *status when there is none).
std::string TokenLine(const std::string &token, const std::string &user, const std::string &project,
                      int *status = nullptr) {
  e2e::RunJob job;
  job.program = e2e::BinPath("orda-http");
  job.argv = {"orda-http", "--user", user, "--project", project, "--hash-token"};
  job.env = e2e::BaseEnv();
  job.input = token + "\n";
  e2e::RunResult r = e2e::RunServer(job);
  std::string line(r.bytes.begin(), r.bytes.end());
  if (status != nullptr)
    *status = r.exited ? r.exit_status : -1;
  else
    EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  EXPECT_EQ(std::string::npos, line.find(token));
  return line;
}

// Who an HTTP client is: the words of its bearer token reach the server's accounting record,
// a request without a token runs with the gateway's words, a bad token is answered 401 with a
// Bearer challenge, the user lists apply to the token's user; without anonymous access a
// request needs a token (the health check does not); a file other accounts may write, or no
// regular file, is refused at start.
TEST_F(HttpStore, IdentitiesFromBearerTokens) {
  const std::string ops = "ops-token-0123456789ABCDEF";
  const std::string maps = "maps-token-0123456789abcdef==";
  const std::string opsLine = TokenLine(ops, "OPS", "42");
  const std::string mapsLine = TokenLine(maps, "MAPU", "7");
  ASSERT_EQ(0u, opsLine.find("token ")) << opsLine;
  int status = 0;
  EXPECT_EQ("", TokenLine("short-token", "OPS", "1", &status));
  EXPECT_EQ(2, status);

  e2e::TempDir conf, lists;
  lists.Write("SERVER.USR", "OPS\nHTTP\n");
  const std::string ids = conf.Write(
      "ids", "# tokens\n" + opsLine + mapsLine.substr(0, mapsLine.size() - 1) + " service=MAPS\n");
  ASSERT_EQ(0, ::chmod(ids.c_str(), 0600));
  std::vector<std::string> args = Routes();
  args.insert(args.end(), {"--identities", ids});
  const std::string tvpath = lists.path() + ":" + Store();
  Gateway gw(tvpath, args, {"ORDA_LOGGING=1"});
  ASSERT_NE(0, gw.port()) << gw.Log();

  // The accounting records so far, as orda-log reads them.
  auto records = [&] {
    e2e::RunJob job;
    job.program = e2e::BinPath("orda-log");
    job.argv = {"orda-log", "--json"};
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + tvpath);
    e2e::RunResult r = e2e::RunServer(job);
    std::vector<json> out;
    for (const std::string &line : LinesOf(std::string(r.bytes.begin(), r.bytes.end())))
      out.push_back(Parse(line));
    return out;
  };
  const struct {
    const char *name;
    std::string authorization;
    int status;
    const char *challenge; // in WWW-Authenticate, or null when there is none
    const char *user;      // of the new accounting record, or null when no server ran
    int project;
  } rows[] = {
      {"good token", "Bearer " + ops, 200, nullptr, "OPS", 42},
      {"no token", "", 200, nullptr, "HTTP", 0},
      {"scheme in lower case", "bearer " + ops, 200, nullptr, "OPS", 42},
      {"bad token", "Bearer " + ops + "x", 401, "Bearer realm=\"orda\", error=\"invalid_token\"",
       nullptr, 0},
      {"digest as token", "Bearer " + opsLine.substr(6, 64), 401, "error=\"invalid_token\"",
       nullptr, 0},
      {"other scheme", "Basic b3BzOm9wcw==", 401, "Bearer realm=\"orda\"", nullptr, 0},
      {"no token after the scheme", "Bearer", 400, "error=\"invalid_request\"", nullptr, 0},
      {"user the lists refuse", "Bearer " + maps, 403, nullptr, "MAPU", 7},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const size_t had = records().size();
    // A listing read to its end: the server completes and writes its record.
    auto res = gw.GetAs("/collections/MODIS.1KM/items", r.authorization);
    ASSERT_TRUE(res);
    EXPECT_EQ(r.status, res->status) << res->body;
    const std::string challenge = res->get_header_value("WWW-Authenticate");
    if (r.challenge == nullptr) {
      EXPECT_EQ("", challenge);
    } else {
      EXPECT_NE(std::string::npos, challenge.find(r.challenge)) << challenge;
    }
    std::vector<json> now = records();
    if (r.user == nullptr) {
      EXPECT_EQ(had, now.size());
      continue;
    }
    ASSERT_EQ(had + 1, now.size());
    if (r.status == 403) {
      // Which kind of list refused, never what it holds.
      EXPECT_NE(std::string::npos, res->body.find("(refused by the user list)")) << res->body;
      EXPECT_EQ(std::string::npos, res->body.find("OPS")) << res->body;
    }
    EXPECT_EQ(r.user, now.back()["user"]) << now.back().dump();
    EXPECT_EQ(r.project, now.back()["project"]) << now.back().dump();
  }

  // Without anonymous access.
  const std::string closed = conf.Write("closed", "anonymous off\n" + opsLine);
  ASSERT_EQ(0, ::chmod(closed.c_str(), 0644));
  args = Routes();
  args.insert(args.end(), {"--identities", closed});
  Gateway only(Store(), args);
  ASSERT_NE(0, only.port()) << only.Log();
  auto res = only.GetAs("/collections", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(401, res->status);
  EXPECT_EQ("Bearer realm=\"orda\"", res->get_header_value("WWW-Authenticate"));
  res = only.GetAs("/collections", "Bearer " + ops);
  ASSERT_TRUE(res);
  EXPECT_EQ(200, res->status);
  EXPECT_EQ(200, only.Get("/healthz").first);

  // Refused at start.
  const struct {
    const char *name;
    std::string path;
    mode_t mode;
    const char *says;
  } starts[] = {
      {"others may write", ids, 0666, "may be written by other accounts"},
      {"group may write", ids, 0620, "may be written by other accounts"},
      {"a directory", conf.path(), 0, "is not a regular file"},
      {"a bad line", conf.Write("bad", "token 1234 user=A project=1\n"), 0600, "bad: line 1:"},
  };
  for (const auto &r : starts) {
    SCOPED_TRACE(r.name);
    if (r.mode != 0) {
      ASSERT_EQ(0, ::chmod(r.path.c_str(), r.mode));
    }
    e2e::RunJob job;
    job.program = e2e::BinPath("orda-http");
    job.argv = {"orda-http", "--port", "0", "--identities", r.path};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 30;
    e2e::RunResult run = e2e::RunServer(job);
    EXPECT_TRUE(run.exited && run.exit_status == 2) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(r.says)) << run.err;
    EXPECT_TRUE(run.bytes.empty()) << "it listened";
  }
}

// The access log: one line per request with its time, client, method and target (control
// bytes escaped), status, bytes, duration, the server's status and the user word; JSON lines
// with --access-log-format json; the health checks counted in one line at the end.
TEST_F(HttpStore, AccessLogLines) {
  for (const std::string format : {"text", "json"}) {
    SCOPED_TRACE(format);
    e2e::TempDir logs;
    std::vector<std::string> args = Routes();
    args.insert(args.end(),
                {"--access-log", logs.Path("access.log"), "--access-log-format", format});
    Gateway gw(Store(), args);
    ASSERT_NE(0, gw.port()) << gw.Log();
    EXPECT_EQ(200, gw.Get("/collections/MODIS.1KM/items?limit=20").first);
    const std::string odd = Ask(gw.port(), "127.0.0.1",
                                "GET /no\x01where?x=\x1b[31m\"q HTTP/1.1\r\nHost: t\r\n"
                                "Connection: close\r\n\r\n");
    EXPECT_EQ(404, StatusOf(odd)) << odd;
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(200, gw.Get("/healthz").first);
    EXPECT_EQ(0, gw.Stop());
    const std::string text = e2e::ReadFile(logs.Path("access.log"));
    EXPECT_EQ(std::string::npos, text.find('\x01')) << text;
    EXPECT_EQ(std::string::npos, text.find('\x1b')) << text;
    const std::vector<std::string> lines = LinesOf(text);
    ASSERT_EQ(3u, lines.size()) << text;
    if (format == "text") {
      const std::regex listing(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 )"
                               R"("GET /collections/MODIS\.1KM/items\?limit=20" 200 [1-9]\d* )"
                               R"(\d+ms server=0 user=HTTP)");
      EXPECT_TRUE(std::regex_match(lines[0], listing)) << lines[0];
      EXPECT_NE(std::string::npos,
                lines[1].find(R"( 127.0.0.1 "GET /no\x01where?x=\x1b[31m\"q" 404 )"))
          << lines[1];
      // No route: no server ran, and who the client is was not asked.
      EXPECT_NE(std::string::npos, lines[1].find("ms server=- user=-")) << lines[1];
      EXPECT_NE(std::string::npos, lines[2].find(" health checks: 5 (0 failing) since "))
          << lines[2];
    } else {
      const json a = Parse(lines[0]), b = Parse(lines[1]), c = Parse(lines[2]);
      EXPECT_EQ("127.0.0.1", a["client"]);
      EXPECT_EQ("GET", a["method"]);
      EXPECT_EQ("/collections/MODIS.1KM/items?limit=20", a["target"]);
      EXPECT_EQ(200, a["status"]);
      EXPECT_GT(a["bytes"].get<long>(), 0);
      EXPECT_TRUE(a["duration_ms"].is_number());
      EXPECT_EQ(0, a["server_status"]);
      EXPECT_EQ("HTTP", a["user"]);
      EXPECT_TRUE(std::regex_match(a["time"].get<std::string>(),
                                   std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
      EXPECT_EQ("/no\x01where?x=\x1b[31m\"q", b["target"]);
      EXPECT_EQ(404, b["status"]);
      EXPECT_TRUE(b["server_status"].is_null());
      EXPECT_EQ(5, c["health_checks"]);
    }
  }
}

// The one table of refusal and fault cases (launch_cases.h), for the cases an HTTP query or a
// command line can make: through orda-http the launch path's code stands in the error's
// description ("refused CODE: message", 502) and a server that never ends is ended at the
// time bound (504); through orda-list --exec the refusal is the status it prints.
TEST_F(HttpStore, EveryFrontAnswersTheCasesAlike) {
  const std::string seconds = std::to_string(launchcases::kReplySeconds);
  std::vector<std::string> args = launchcases::Routes(site_->path());
  args.insert(args.end(), {"--timeout", seconds});
  Gateway gw(Store(), args);
  ASSERT_NE(0, gw.port()) << gw.Log();
  size_t rows = 0;
  for (const launchcases::Case &c : launchcases::Cases()) {
    if (c.dataset != nullptr) {
      ++rows;
      auto [status, body] = gw.Get(std::string("/collections/") + c.dataset + "/items");
      const std::string description = Parse(body).value("description", "");
      if (c.code == 0) {
        EXPECT_EQ(504, status) << c.name << ": " << body;
      } else {
        EXPECT_EQ(502, status) << c.name << ": " << body;
        EXPECT_NE(std::string::npos,
                  description.find("refused " + std::to_string(c.code) + ": " + c.message))
            << c.name << ": " << body;
      }
    }
    if (c.request != nullptr) {
      ++rows;
      e2e::TempDir dir;
      std::vector<std::string> env = e2e::BaseEnv();
      env.push_back("TVPATH=" + Store());
      const int exit = e2e::RunToEnd({e2e::BinPath("orda-list"), "--exec",
                                      site_->Path(launchcases::kNoStart), "--json", c.request},
                                     dir.Path("out.json"), env);
      EXPECT_EQ(1, exit) << c.name << ": a reply with another status";
      const json out = Parse(e2e::ReadFile(dir.Path("out.json")));
      ASSERT_TRUE(out.is_object()) << c.name;
      EXPECT_EQ(c.code, out.value("status", 0)) << c.name << ": " << out.dump();
      EXPECT_EQ(c.message, out.value("message", "")) << c.name << ": " << out.dump();
    }
  }
  EXPECT_EQ(5u, rows) << "the cases an HTTP query or a command line can make";
}

// The gateway passes each request's HTTP peer to its server in ORDA_CLIENT_ADDR, never the one
// the gateway itself inherited.
TEST_F(HttpStore, ServerIsToldTheHttpPeer) {
  Gateway gw(Store(), launchcases::Routes(site_->path()), {"ORDA_CLIENT_ADDR=10.9.9.9"});
  ASSERT_NE(0, gw.port()) << gw.Log();
  auto [status, body] = gw.Get("/collections/ENVIRON.ALL/items");
  EXPECT_EQ(502, status) << "the script sends no reply: " << body;
  const std::string env = e2e::ReadFile(gw.Workdir() + "/env.txt");
  EXPECT_EQ(1u, e2e::Occurrences(env, "ORDA_CLIENT_ADDR=")) << env;
  EXPECT_NE(std::string::npos, env.find("ORDA_CLIENT_ADDR=127.0.0.1\n")) << env;
}

// Records of SERVER.LOG (256 bytes each) in dir.
size_t Records(const std::string &dir) { return e2e::ReadFile(dir + "/SERVER.LOG").size() / 256; }

// orda-index --stats of the index file: the number after label on its line, -1 when none.
long long IndexCount(const std::string &index, const std::string &label) {
  e2e::TempDir dir;
  if (e2e::RunToEnd({e2e::BinPath("orda-index"), "--stats", "--index", index}, dir.Path("stats")) !=
      0)
    return -1;
  const std::string text = e2e::ReadFile(dir.Path("stats"));
  const size_t at = text.find(label);
  if (at == std::string::npos)
    return -1;
  return std::atoll(text.c_str() + at + label.size());
}

// Every server run of the gateway is accounted: with accounting on, each kind of request adds
// one SERVER.LOG record per server it ran, a listing cut short by limit or paging included (its
// server is drained to its end, not killed), and a search that has enough in its first
// collection starts no further server.
TEST_F(HttpStore, EveryServerRunIsAccounted) {
  e2e::TempDir lists; // the first TVPATH directory: SERVER.LOG lands there
  Gateway gw(lists.path() + ":" + Store(), Routes(),
             {"ORDA_LOGGING=1", "TVSCANINDEX=" + lists.Path("scan.db")});
  ASSERT_NE(0, gw.port()) << gw.Log();
  struct Case {
    const char *path;
    const char *post; // a POST body, else GET
    int status;
    size_t runs;
  } cases[] = {
      {"/collections/MODIS.L1B/items?limit=2", nullptr, 200, 1},
      {"/collections/MODIS.L1B/items?limit=3&offset=5", nullptr, 200, 1},
      {"/collections/MODIS.1KM/items", nullptr, 200, 1},
      {"/collections/MODIS.1KM/items/MOD021KM.A2005123.0400.005.hdf", nullptr, 200, 1},
      {"/collections/MODIS.1KM/items/MOD021KM.A2005123.0400.005.hdf/data", nullptr, 200, 1},
      {"/collections/MODIS.1KM/items/NOPE.hdf", nullptr, 404, 1},
      // The matches of every collection are counted (numberMatched).
      {"/search?collections=MODIS.1KM,TMI.ALL&limit=1", nullptr, 200, 2},
      {"/search?collections=MODIS.1KM,TMI.ALL&datetime=2005-05-03T03:00:00Z/2005-05-03T08:00:00Z",
       nullptr, 200, 2},
      {"/search?collections=MODIS.1KM,MODIS.HKM&limit=3", nullptr, 200, 2},
      {"/search", R"({"collections": ["MODIS.1KM", "TMI.ALL"], "limit": 20})", 200, 2},
      {"/collections/MODIS.1KM/items?band=39", nullptr, 400, 1},
      {"/collections/MODIS.1KM/items?limit=0", nullptr, 400, 0},
      {"/collections/MODIS.NONE/items", nullptr, 404, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const size_t before = Records(lists.path());
    auto [status, body] = c.post ? gw.Post(c.path, c.post) : gw.Get(c.path);
    EXPECT_EQ(c.status, status) << "row " << i << ": " << body;
    EXPECT_EQ(before + c.runs, Records(lists.path())) << "row " << i << ": " << c.path;
  }
  // Each record is a completed run, none a transfer that failed.
  const std::string log = e2e::ReadFile(lists.Path("SERVER.LOG"));
  for (size_t at = 0; at + 256 <= log.size(); at += 256)
    EXPECT_NE(-1010, tvtest::beWord(log.substr(at, 256), kAcctStatus)) << "record " << at / 256;
}

// A listing cut short writes its server's scan index records: after a first page of a
// collection the index holds a record for every granule of it, and the next page finds them.
TEST_F(HttpStore, CutListingWarmsTheScanIndex) {
  e2e::TempDir dir;
  const std::string index = dir.Path("scan.db");
  Gateway gw(Store(), Routes(), {"TVSCANINDEX=" + index});
  ASSERT_NE(0, gw.port()) << gw.Log();
  auto [status, body] = gw.Get("/collections/MODIS.L1B/items?limit=2");
  ASSERT_EQ(200, status) << body;
  ASSERT_EQ(2u, Parse(body)["features"].size());
  const long long records = IndexCount(index, "granule records");
  EXPECT_EQ(1, IndexCount(index, "requests")) << "the cut run wrote its counts";
  std::tie(status, body) = gw.Get("/collections/MODIS.L1B/items?limit=10000");
  ASSERT_EQ(200, status) << body;
  const long long all = static_cast<long long>(Parse(body)["features"].size());
  EXPECT_GT(all, 2);
  EXPECT_EQ(all, records) << "every granule of the cut listing was examined and kept";
  EXPECT_EQ(all, IndexCount(index, "hits")) << "the whole listing found every record";
}

// ---- The catalogue as GIS clients read it ----

// An answer to method path with headers, or null.
httplib::Result Ask(const Gateway &gw, const std::string &method, const std::string &path,
                    const httplib::Headers &headers = {}) {
  httplib::Client cli("127.0.0.1", gw.port());
  cli.set_read_timeout(std::chrono::seconds(120));
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  return cli.send(req);
}

// The landing page's service-desc is an OpenAPI 3.0 document of the routes served: every path
// it names answers a GET (none is a 404 of the router), and every route served is in it; the
// conformance classes name the OpenAPI class beside core and GeoJSON; the queryables of a
// collection are a JSON Schema of what the listings filter.
TEST_F(HttpStore, OpenApiConformanceAndQueryables) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  json landing = Parse(gw.Get("/").second);
  std::string api;
  for (const auto &l : landing["links"])
    if (l["rel"] == "service-desc") {
      EXPECT_EQ("application/vnd.oai.openapi+json;version=3.0", l["type"]);
      api = l["href"];
    }
  ASSERT_FALSE(api.empty()) << landing.dump();
  auto r = Ask(gw, "GET", api.substr(api.find("/api")));
  ASSERT_TRUE(r);
  ASSERT_EQ(200, r->status) << r->body;
  EXPECT_EQ("application/vnd.oai.openapi+json;version=3.0", r->get_header_value("Content-Type"));
  json doc = Parse(r->body);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(0u, doc["openapi"].get<std::string>().find("3.0."));
  for (const char *path :
       {"/", "/conformance", "/api", "/collections", "/collections/{collectionId}",
        "/collections/{collectionId}/queryables", "/collections/{collectionId}/items",
        "/collections/{collectionId}/items/{featureId}", "/search"})
    EXPECT_TRUE(doc["paths"].contains(path)) << path;
  for (const auto &[path, ops] : doc["paths"].items()) {
    std::string concrete = std::regex_replace(path, std::regex("\\{collectionId\\}"), "MODIS.1KM");
    concrete = std::regex_replace(concrete, std::regex("\\{featureId\\}"),
                                  "MOD021KM.A2005123.0400.005.hdf");
    if (concrete == "/search") // the search of every collection meets the broken ones
      concrete += "?collections=MODIS.1KM";
    auto answer = Ask(gw, "GET", concrete);
    ASSERT_TRUE(answer) << concrete;
    EXPECT_EQ(200, answer->status) << concrete << ": " << answer->body;
    // Every $ref of an operation resolves inside the document.
    const std::string text = ops.dump();
    const std::regex refs("\"#/components/([a-z]+)/([A-Za-z0-9]+)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), refs), end; it != end; ++it)
      EXPECT_TRUE(doc["components"][(*it)[1].str()].contains((*it)[2].str())) << (*it)[0];
  }

  json conformance = Parse(gw.Get("/conformance").second)["conformsTo"];
  const std::string ogc =
      std::string("http://www.opengis.net/") + "s" + "pec/ogcapi-features-1/1.0/conf/";
  for (const std::string &cls : {ogc + "core", ogc + "geojson", ogc + "oas30",
                                 std::string("https://api.stacspec.org/v1.0.0/core")})
    EXPECT_NE(conformance.end(), std::find(conformance.begin(), conformance.end(), cls)) << cls;

  r = Ask(gw, "GET", "/collections/MODIS.1KM/queryables");
  ASSERT_TRUE(r);
  ASSERT_EQ(200, r->status) << r->body;
  EXPECT_EQ("application/schema+json", r->get_header_value("Content-Type"));
  json q = Parse(r->body);
  EXPECT_EQ("object", q["type"]);
  EXPECT_TRUE(q["$id"].get<std::string>().ends_with("/collections/MODIS.1KM/queryables"));
  for (const char *name : {"datetime", "geometry", "satellite", "band"})
    EXPECT_TRUE(q["properties"].contains(name)) << name;
  EXPECT_EQ("integer", q["properties"]["satellite"]["type"]);
  // The collection links to them.
  bool linked = false;
  const json collection = Parse(gw.Get("/collections/MODIS.1KM").second);
  for (const auto &l : collection["links"])
    linked = linked || l["href"].get<std::string>().ends_with("/collections/MODIS.1KM/queryables");
  EXPECT_TRUE(linked);
}

// CORS: every answer carries the allowed origin (the gateway's own faults too), a preflight is
// answered on every path without credentials while the real request still meets the
// identities; --cors none sends none; a value that could end a header line is refused.
TEST_F(HttpStore, CrossOriginRequests) {
  e2e::TempDir conf;
  const std::string ids =
      conf.Write("ids", "anonymous off\n" + TokenLine("cors-token-0123456789ABCDEF", "OPS", "1"));
  ASSERT_EQ(0, ::chmod(ids.c_str(), 0600));
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = Routes();
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  Gateway any(Store(), Routes());
  Gateway one(Store(), with({"--cors", "https://maps.example.org"}));
  Gateway none(Store(), with({"--cors", "none"}));
  Gateway guarded(Store(), with({"--identities", ids}));
  for (const Gateway *gw : {&any, &one, &none, &guarded})
    ASSERT_NE(0, gw->port()) << gw->Log();
  const httplib::Headers preflight = {{"Origin", "https://maps.example.org"},
                                      {"Access-Control-Request-Method", "GET"},
                                      {"Access-Control-Request-Headers", "authorization"}};
  const httplib::Headers origin = {{"Origin", "https://maps.example.org"}};
  struct Case {
    const Gateway *gw;
    const char *method, *path;
    bool preflight;
    int status;
    const char *allowOrigin; // nullptr: no Access-Control-Allow-Origin
  } cases[] = {
      {&any, "OPTIONS", "/", true, 204, "*"},
      {&any, "OPTIONS", "/collections/MODIS.1KM/items?limit=1", true, 204, "*"},
      {&any, "OPTIONS", "/search", true, 204, "*"},
      {&any, "OPTIONS", "/no/such/path", true, 204, "*"},
      {&any, "GET", "/collections/MODIS.1KM/items?limit=1", false, 200, "*"},
      {&any, "GET", "/collections/NOPE.ALL", false, 404, "*"},
      {&any, "GET", "/collections/MODIS.1KM/items?limit=0", false, 400, "*"},
      {&any, "GET", "/collections/BROKEN.ALL/items", false, 502, "*"},
      {&one, "OPTIONS", "/collections", true, 204, "https://maps.example.org"},
      {&one, "GET", "/collections/MODIS.1KM/queryables", false, 200, "https://maps.example.org"},
      {&none, "GET", "/", false, 200, nullptr},
      {&none, "GET", "/collections/NOPE.ALL", false, 404, nullptr},
      {&guarded, "OPTIONS", "/collections", true, 204, "*"}, // a preflight has no token
      {&guarded, "GET", "/collections", false, 401, "*"},    // the request itself needs one
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    auto r = Ask(*c.gw, c.method, c.path, c.preflight ? preflight : origin);
    ASSERT_TRUE(r) << "row " << i;
    EXPECT_EQ(c.status, r->status) << "row " << i << ": " << r->body;
    EXPECT_EQ(c.allowOrigin != nullptr, r->has_header("Access-Control-Allow-Origin"))
        << "row " << i;
    if (c.allowOrigin != nullptr) {
      EXPECT_EQ(c.allowOrigin, r->get_header_value("Access-Control-Allow-Origin")) << "row " << i;
    }
    if (c.preflight) {
      EXPECT_NE(std::string::npos, r->get_header_value("Access-Control-Allow-Methods").find("GET"))
          << "row " << i;
      const std::string allowed = r->get_header_value("Access-Control-Allow-Headers");
      EXPECT_NE(std::string::npos, allowed.find("Authorization")) << "row " << i;
      EXPECT_NE(std::string::npos, allowed.find("Content-Type")) << "row " << i;
      EXPECT_FALSE(r->get_header_value("Access-Control-Max-Age").empty()) << "row " << i;
      EXPECT_TRUE(r->body.empty()) << "row " << i;
    }
  }
  // Without CORS a preflight finds no route of its own.
  auto r = Ask(none, "OPTIONS", "/collections", preflight);
  ASSERT_TRUE(r);
  EXPECT_NE(204, r->status);
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Methods"));

  for (const char *bad : {"https://a.example.org\r\nSet-Cookie: x=1", "ftp://a.example.org",
                          "https://", "", "https://a.example.org/path", "null"}) {
    e2e::TempDir dir;
    EXPECT_EQ(2, e2e::RunToEnd({e2e::BinPath("orda-http"), "--cors", bad}, dir.Path("out"))) << bad;
  }
}

// Each collection's extent is that of its whole listing: the union of its items' boxes and
// the span of their start times; a collection with an empty listing has the world and an open
// interval. A file added to the store shows in the extent once a listing has examined it (the
// scan index changed).
TEST_F(HttpStore, ExtentsFromTheListing) {
  e2e::TempDir dir;
  ASSERT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005123", "--step",
                              "480", "--tmi-passes", "1", "--quiet", dir.Path("store")},
                             "/dev/null"));
  e2e::TempDir logs; // the first TVPATH directory: the servers' accounting records land there
  Gateway gw(logs.path() + ":" + dir.Path("store"), Routes(),
             {"ORDA_LOGGING=1", "TVSCANINDEX=" + dir.Path("scan.db")});
  ASSERT_NE(0, gw.port()) << gw.Log();
  auto runs = [&] { return e2e::ReadFile(logs.Path("SERVER.LOG")).size() / 256; };
  auto extentOf = [&](const std::string &id) {
    auto [status, body] = gw.Get("/collections/" + id);
    EXPECT_EQ(200, status) << body;
    return Parse(body)["extent"];
  };
  auto expected = [&](const std::string &id) {
    auto [status, body] = gw.Get("/collections/" + id + "/items?limit=10000");
    EXPECT_EQ(200, status) << body;
    json items = Parse(body)["features"];
    double w = 180, s = 90, e = -180, n = -90;
    std::string first, last;
    bool crosses = false;
    for (const auto &f : items) {
      crosses = crosses || f["bbox"][0].get<double>() > f["bbox"][2].get<double>();
      w = std::min(w, f["bbox"][0].get<double>()), s = std::min(s, f["bbox"][1].get<double>());
      e = std::max(e, f["bbox"][2].get<double>()), n = std::max(n, f["bbox"][3].get<double>());
      const std::string t = f["properties"]["datetime"];
      first = first.empty() || t < first ? t : first;
      last = last.empty() || t > last ? t : last;
    }
    EXPECT_FALSE(items.empty()) << id;
    if (crosses) // a box across 180: the whole range of longitudes
      w = -180, e = 180;
    return json{{"spatial", {{"bbox", json::array({json::array({w, s, e, n})})}}},
                {"temporal", {{"interval", json::array({json::array({first, last})})}}}};
  };
  for (const char *id : {"MODIS.1KM", "MODIS.L1B", "TMI.ALL"})
    EXPECT_EQ(expected(id), extentOf(id)) << id;
  EXPECT_EQ((json{{"spatial", {{"bbox", json::array({json::array({-180, -90, 180, 90})})}}},
                  {"temporal", {{"interval", json::array({json::array({nullptr, nullptr})})}}}}),
            extentOf("MODIS.DAILY"));

  // Kept while the scan index is unchanged: asked again, no server runs.
  const json kept = extentOf("MODIS.1KM");
  const size_t ran = runs();
  EXPECT_GT(ran, 0u);
  EXPECT_EQ(kept, extentOf("MODIS.1KM"));
  EXPECT_EQ(ran, runs()) << "the extent was kept";

  // A granule of the next day joins the store; a listing examines it and the extent follows.
  e2e::TempDir more;
  ASSERT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005124", "--step",
                              "480", "--tmi-passes", "1", "--quiet", more.Path("store")},
                             "/dev/null"));
  const std::string name = "MOD021KM.A2005124.0000.005.hdf";
  ASSERT_TRUE(e2e::Exists(more.Path("store/modis/" + name)));
  std::filesystem::copy_file(more.Path("store/modis/" + name), dir.Path("store/modis/" + name));
  const json before = extentOf("MODIS.1KM");
  EXPECT_EQ(kept, before) << "no listing has seen the file yet";
  const json after = expected("MODIS.1KM");
  EXPECT_EQ("2005-05-04T00:00:00Z", after["temporal"]["interval"][0][1]) << after.dump();
  EXPECT_EQ(after, extentOf("MODIS.1KM"));
}

// ---- Downloads ----

// A store of its own for the downloads: the sample day (a few granules), a directory and a
// file outside it, and a dataset whose mask also reaches the links made in its directory.
class Downloads : public e2e::SiteSuite<Downloads> {
public:
  static bool WriteSite() {
    if (e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005123", "--step", "480",
                       "--tmi-passes", "1", "--quiet", site_->Path("store")},
                      "/dev/null") != 0)
      return false;
    site_->Write("outside/MOD021KM.A2005123.2300.005.hdf", "not a granule of the store\n");
    return true;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
  static std::string Store() { return site_->Path("store"); }
  static std::string Modis() { return site_->Path("store/modis"); }
  static std::string Items() { return "/collections/MODIS.1KM/items/"; }
};

// The data asset of every item of a collection is its file: the whole file, any range, HEAD;
// the validators give 304; a range past the end 416, several ranges the whole file.
TEST_F(Downloads, FilesAndRanges) {
  Gateway gw(Store(), {});
  ASSERT_NE(0, gw.port()) << gw.Log();
  for (const char *collection : {"MODIS.L1B", "TMI.ALL"}) {
    auto [status, body] = gw.Get(std::string("/collections/") + collection + "/items");
    ASSERT_EQ(200, status) << body;
    const json items = Parse(body)["features"];
    ASSERT_FALSE(items.empty());
    for (const auto &f : items) {
      const json &data = f["assets"]["data"];
      ASSERT_TRUE(data.is_object()) << f.dump();
      const std::string href = data["href"];
      const std::string path = href.substr(href.find("/collections/"));
      const std::string id = f["id"];
      EXPECT_TRUE(path.ends_with("/items/" + id + "/data")) << path;
      EXPECT_EQ(std::string(collection) == "TMI.ALL" ? "application/netcdf" : "application/x-hdf",
                data["type"]);
      EXPECT_EQ(json::array({"data"}), data["roles"]);
      const std::string file = e2e::ReadFile(
          Store() + (std::string(collection) == "TMI.ALL" ? "/tmi/" : "/modis/") + id);
      ASSERT_FALSE(file.empty()) << id;
      EXPECT_EQ(file.size(), data["file:size"]) << id;
      auto r = Ask(gw, "GET", path);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(200, r->status) << path;
      EXPECT_TRUE(r->body == file) << path;
      EXPECT_EQ(data["type"], r->get_header_value("Content-Type"));
      EXPECT_EQ("bytes", r->get_header_value("Accept-Ranges"));
    }
  }

  auto [status, body] = gw.Get("/collections/MODIS.1KM/items?limit=1");
  ASSERT_EQ(200, status) << body;
  const std::string id = Parse(body)["features"][0]["id"];
  const std::string file = e2e::ReadFile(Modis() + "/" + id);
  const std::string size = std::to_string(file.size());
  const size_t n = file.size();
  auto head = Ask(gw, "HEAD", Items() + id + "/data");
  ASSERT_TRUE(head);
  EXPECT_EQ(200, head->status);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(size, head->get_header_value("Content-Length"));
  const std::string etag = head->get_header_value("ETag");
  const std::string modified = head->get_header_value("Last-Modified");
  EXPECT_FALSE(etag.empty());
  EXPECT_FALSE(modified.empty());
  struct Case {
    httplib::Headers headers;
    int status;
    size_t first, length; // the part of the file in the body
    const char *contentRange;
  } cases[] = {
      {{{"Range", "bytes=0-99"}}, 206, 0, 100, "bytes 0-99/"},
      {{{"Range", "bytes=1000-"}}, 206, 1000, n - 1000, nullptr},
      {{{"Range", "bytes=-10"}}, 206, n - 10, 10, nullptr},
      {{{"Range", "bytes=" + std::to_string(n - 1) + "-" + std::to_string(n + 50)}},
       206,
       n - 1,
       1,
       nullptr},
      {{{"Range", "bytes=" + size + "-"}}, 416, 0, 0, "bytes */"},
      {{{"Range", "bytes=0-1,5-9"}}, 200, 0, n, nullptr}, // several ranges: the whole file
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"another\""}}, 200, 0, n, nullptr},
      {{{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206, 0, 10, nullptr},
      {{{"If-None-Match", etag}}, 304, 0, 0, nullptr},
      {{{"If-None-Match", "\"another\", " + etag}}, 304, 0, 0, nullptr},
      {{{"If-None-Match", "\"another\""}}, 200, 0, n, nullptr},
      {{{"If-Modified-Since", modified}}, 304, 0, 0, nullptr},
      {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}}, 200, 0, n, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    auto r = Ask(gw, "GET", Items() + id + "/data", c.headers);
    ASSERT_TRUE(r) << "row " << i;
    EXPECT_EQ(c.status, r->status) << "row " << i << ": " << r->body.substr(0, 200);
    if (c.status == 200 || c.status == 206) {
      EXPECT_TRUE(r->body == file.substr(c.first, c.length)) << "row " << i;
    }
    if (c.status == 304) {
      EXPECT_TRUE(r->body.empty()) << "row " << i;
    }
    if (c.contentRange != nullptr) {
      EXPECT_EQ(0u, r->get_header_value("Content-Range").find(c.contentRange)) << "row " << i;
    }
    if (c.status == 206) {
      EXPECT_EQ("bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1) +
                    "/" + size,
                r->get_header_value("Content-Range"))
          << "row " << i;
    }
  }
  // A Range header on any other answer is not applied to it.
  auto page = Ask(gw, "GET", "/collections/MODIS.1KM/items?limit=1", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(200, page->status);
  EXPECT_TRUE(Parse(page->body).is_object());

  // --no-downloads: no asset, no file.
  Gateway off(Store(), {"--no-downloads"});
  ASSERT_NE(0, off.port()) << off.Log();
  std::tie(status, body) = off.Get("/collections/MODIS.1KM/items?limit=1");
  ASSERT_EQ(200, status) << body;
  EXPECT_FALSE(Parse(body)["features"][0]["assets"].contains("data")) << body;
  EXPECT_EQ(404, off.Get(Items() + id + "/data").first);
  EXPECT_FALSE(Parse(off.Get("/api").second)["paths"].contains(
      "/collections/{collectionId}/items/{featureId}/data"));
}

// Only a file the dataset's listing names, and only as a regular file inside its store: a name
// not listed, "..", an encoded slash, a symbolic link out of the store (a file or a directory),
// a FIFO, and a listed file swapped for a link after the listing are all 404; none of them
// gives a byte of the file outside.
TEST_F(Downloads, OnlyListedFilesInsideTheStore) {
  e2e::TempDir dir;
  // A store of its own, so links can be made in it: its files copied, the mask made to reach
  // every name (links included).
  const std::string store = dir.Path("store");
  std::filesystem::create_directories(store + "/modis/sub");
  for (const auto &e : std::filesystem::directory_iterator(Modis()))
    std::filesystem::copy_file(e.path(), store + "/modis/" + e.path().filename().string());
  const std::string outside = site_->Path("outside");
  const std::string secret = outside + "/MOD021KM.A2005123.2300.005.hdf";
  std::string table = "N1=MODIS,N2=ALL,TYPE=IMAGE,K=MODS,MASK=" + store +
                      "/modis/*.hdf,C=All\nN1=MODIS,N2=DEEP,TYPE=IMAGE,K=MODS,MASK=" + store +
                      "/modis/*/*.hdf,C=Below\n";
  dir.Write("store/RESOLV.SRV", table);
  const std::string victim = "MOD021KM.A2005123.0800.005.hdf";
  ASSERT_TRUE(e2e::Exists(store + "/modis/" + victim));
  // A link to a file outside, named like a granule; a directory link out of the store.
  ASSERT_EQ(0,
            ::symlink(secret.c_str(), (store + "/modis/MOD021KM.A2005123.2300.005.hdf").c_str()));
  ASSERT_EQ(0, ::symlink(outside.c_str(), (store + "/modis/away").c_str()));
  ASSERT_EQ(0, ::mkfifo((store + "/modis/MOD021KM.A2005123.2200.005.hdf").c_str(), 0644));
  Gateway gw(store, {});
  ASSERT_NE(0, gw.port()) << gw.Log();
  auto [status, body] = gw.Get("/collections/MODIS.ALL/items");
  ASSERT_EQ(200, status) << body;
  std::set<std::string> listed;
  const json page = Parse(body);
  for (const auto &f : page["features"])
    listed.insert(f["id"].get<std::string>());
  ASSERT_TRUE(listed.count(victim)) << body;

  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/collections/MODIS.ALL/items/" + victim + "/data", 200},
      {"/collections/MODIS.ALL/items/NOT.LISTED.hdf/data", 404},
      {"/collections/MODIS.ALL/items/../data", 404},
      {"/collections/MODIS.ALL/items/%2E%2E/data", 404},
      {"/collections/MODIS.ALL/items/..%2F..%2Foutside%2FMOD021KM.A2005123.2300.005.hdf/data", 404},
      {"/collections/MODIS.ALL/items/away%2FMOD021KM.A2005123.2300.005.hdf/data", 404},
      {"/collections/MODIS.ALL/items/MOD021KM.A2005123.2300.005.hdf/data", 404},  // file link
      {"/collections/MODIS.ALL/items/MOD021KM.A2005123.2200.005.hdf/data", 404},  // FIFO
      {"/collections/MODIS.DEEP/items/MOD021KM.A2005123.2300.005.hdf/data", 404}, // dir link
      {"/collections/MODIS.ALL/items/" + victim + "%00/data", 404},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = Ask(gw, "GET", cases[i].path);
    ASSERT_TRUE(r) << cases[i].path;
    EXPECT_EQ(cases[i].status, r->status) << cases[i].path << ": " << r->body.substr(0, 200);
    EXPECT_EQ(std::string::npos, r->body.find("not a granule of the store")) << cases[i].path;
  }

  // The listed file swapped for a link to the outside file between listings (what another
  // account with write access to the directory could do at any moment): never followed.
  const std::string moved = dir.Path("moved.hdf");
  std::filesystem::rename(store + "/modis/" + victim, moved);
  ASSERT_EQ(0, ::symlink(secret.c_str(), (store + "/modis/" + victim).c_str()));
  auto r = Ask(gw, "GET", "/collections/MODIS.ALL/items/" + victim + "/data");
  ASSERT_TRUE(r);
  EXPECT_EQ(404, r->status) << r->body.substr(0, 200);
  EXPECT_EQ(std::string::npos, r->body.find("not a granule of the store"));
}

// ---- GIS clients against a running gateway ----

// The output of a command run to its end with a time bound (coreutils' timeout), standard
// error with it; the exit status in *status.
std::string Output(const std::vector<std::string> &args, int *status, int seconds = 120) {
  e2e::TempDir dir;
  std::vector<std::string> bounded = {"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds)};
  bounded.insert(bounded.end(), args.begin(), args.end());
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
  shell.insert(shell.end(), bounded.begin(), bounded.end());
  *status = e2e::RunToEnd(shell, dir.Path("out"), e2e::BaseEnv());
  return e2e::ReadFile(dir.Path("out"));
}

// GDAL's OGC API Features driver and an OGC API client and a GeoJSON linter from the npm
// registry read the catalogue: every layer opens without an error, a full copy of a
// collection has as many features as orda-list lists (polygons where the files have
// footprints), the client pages through a collection to the same count and every page is
// valid GeoJSON.
TEST_F(Downloads, GisClients) {
  e2e::TempDir dir;
  Gateway gw(Store(), {});
  ASSERT_NE(0, gw.port()) << gw.Log();
  const std::string base = "http://127.0.0.1:" + std::to_string(gw.port());
  int status = 0;
  std::string out = Output({"ogrinfo", "-so", "-al", "OAPIF:" + base + "/"}, &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ(std::string::npos, out.find("ERROR")) << out;
  for (const char *layer : {"MODIS.L1B", "MODIS.1KM", "MODIS.TERRA", "TMI.ALL"})
    EXPECT_NE(std::string::npos, out.find(std::string("Layer name: ") + layer)) << out;

  // orda-list's count of the whole listing.
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVPATH=" + Store());
  ASSERT_EQ(0, e2e::RunToEnd({e2e::BinPath("orda-list"), "--exec", e2e::BinPath("korvanix"),
                              "--json", "MODIS", "L1B", "ALL"},
                             dir.Path("list.json"), env));
  const size_t listed = Parse(e2e::ReadFile(dir.Path("list.json")))["images"].size();
  ASSERT_GT(listed, 5u);

  const auto started = std::chrono::steady_clock::now();
  out = Output({"ogr2ogr", "-f", "GeoJSON", dir.Path("copy.geojson"), "OAPIF:" + base + "/",
                "MODIS.L1B", "-oo", "PAGE_SIZE=5"},
               &status);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  ASSERT_EQ(0, status) << out;
  EXPECT_EQ(std::string::npos, out.find("ERROR")) << out;
  const json copy = Parse(e2e::ReadFile(dir.Path("copy.geojson")));
  ASSERT_TRUE(copy.is_object()) << out;
  EXPECT_EQ(listed, copy["features"].size());
  size_t polygons = 0;
  for (const auto &f : copy["features"])
    polygons += f["geometry"].is_object() &&
                (f["geometry"]["type"] == "Polygon" || f["geometry"]["type"] == "MultiPolygon");
  EXPECT_EQ(listed, polygons) << "every sample granule has a footprint";
  std::printf("ogr2ogr copy of MODIS.L1B (%zu features, pages of 5): %lld ms\n", listed,
              static_cast<long long>(millis));

  const std::string check = e2e::SourcePath("tests/js/ogc/check.mjs");
  ASSERT_TRUE(e2e::Exists(e2e::SourcePath("tests/js/ogc/node_modules/@camptocamp/ogc-client")))
      << "scripts/bootstrap --test installs the npm packages";
  out = Output({"node", check, base, "MODIS.L1B", "4"}, &status);
  ASSERT_EQ(0, status) << out;
  const json read = Parse(out);
  ASSERT_TRUE(read.is_object()) << out;
  EXPECT_NE(read["collections"].end(),
            std::find(read["collections"].begin(), read["collections"].end(), "MODIS.L1B"));
  EXPECT_EQ(listed, read["paged"]);
  EXPECT_EQ(json::array(), read["hints"]) << out;
  std::set<std::string> ids(read["ids"].begin(), read["ids"].end());
  EXPECT_EQ(listed, ids.size()) << "every item once";
  EXPECT_TRUE(read["info"]["extent"]["spatial"]["bbox"][0].is_array()) << out;
}

// A slow reader of downloads holds no more than its share: a client address runs two at
// once (a third is refused 429 at once), --max-downloads in all, and the listings of other
// clients go on while they stall; a stalled download ends within the front's time for an
// answer.
TEST_F(Downloads, SlowReadersHoldTheirShare) {
  // A TMI swath file with 16 MiB more at its end (the data library reads what it needs) to
  // readers that offer a small window and never read: the answer cannot be sent whole.
  e2e::TempDir dir;
  std::filesystem::create_directories(dir.Path("store/tmi"));
  std::string id;
  for (const auto &e : std::filesystem::directory_iterator(Store() + "/tmi"))
    id = e.path().filename().string();
  ASSERT_FALSE(id.empty());
  const std::string big = dir.Path("store/tmi/" + id);
  std::filesystem::copy_file(Store() + "/tmi/" + id, big);
  std::filesystem::resize_file(big, std::filesystem::file_size(big) + (16u << 20));
  dir.Write("store/RESOLV.SRV", "N1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=" + dir.Path("store/tmi") +
                                    "/*.nc,C=TMI\n"
                                    "N1=MODIS,N2=1KM,TYPE=IMAGE,K=MODS,MASK=" +
                                    Modis() + "/M?D021KM.*.hdf,C=MODIS\n");
  Gateway gw(dir.Path("store"), {"--max-downloads", "3", "--timeout", "10"});
  ASSERT_NE(0, gw.port()) << gw.Log();
  auto [status, body] = gw.Get("/collections/TMI.ALL/items");
  ASSERT_EQ(200, status) << body;
  ASSERT_EQ(id, Parse(body)["features"][0]["id"]) << body;
  const std::string request = "GET /collections/TMI.ALL/items/" + id +
                              "/data HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // Readers that never read, each with a small receive buffer.
  auto stalled = [&](const std::string &from) {
    const int fd = Dial(gw.port(), from, 4096);
    if (fd < 0)
      return fd;
    EXPECT_TRUE(SendAll(fd, request));
    return fd;
  };
  const int a = stalled("127.0.0.2"), b = stalled("127.0.0.2");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // both are sending
  const std::string third = Ask(gw.port(), "127.0.0.2", request);
  EXPECT_EQ(429, StatusOf(third)) << third.substr(0, 300);
  // Another address has the last download and the listings.
  const int c = stalled("127.0.0.3");
  ASSERT_GE(c, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string fourth = Ask(gw.port(), "127.0.0.4", request);
  EXPECT_EQ(503, StatusOf(fourth)) << fourth.substr(0, 300);
  const std::string listing = Ask(
      gw.port(), "127.0.0.4",
      "GET /collections/MODIS.1KM/items?limit=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(200, StatusOf(listing)) << listing.substr(0, 300);
  // The stalled answers end within the front's time for an answer (--timeout), and their
  // places are given back.
  bool freed = false;
  for (int waited = 0; waited < 30000 && !freed; waited += 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string again =
        Ask(gw.port(), "127.0.0.2", "HEAD" + request.substr(3)); // the head only
    freed = StatusOf(again) == 200;
  }
  EXPECT_TRUE(freed) << "the stalled downloads gave back their places";
  for (const int fd : {a, b, c})
    ::close(fd);
}

// orda-http starts without a dataset table but says so on its standard error, naming TVPATH and
// the places looked at; a FIFO planted as the table is told as not a regular file and never
// waited on, at start or when the collections are asked for.
TEST(HttpSiteWarning, MissingOrPlantedTableIsTold) {
  struct Case {
    const char *name;
    const char *plant;   // "table", "fifo" or "" (nothing)
    std::string warning; // "" for none; "$T" stands for TVPATH's directory
    int collections; // the status of GET /collections (500: no table to read, a fault of the site)
  } cases[] = {
      {"no table", "",
       "orda-http: warning: $T/RESOLV.SRV: RESOLV.SRV is not found along TVPATH \"$T\" (looked "
       "in $T): every request fails",
       500},
      {"a FIFO", "fifo",
       "orda-http: warning: $T/RESOLV.SRV: the dataset table cannot be read: not a regular file",
       500},
      {"a table", "table", "", 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir t;
    if (std::string(c.plant) == "table") {
      t.Write("RESOLV.SRV", "N1=TMI,N2=ALL,MASK=" + t.path() + "/*.nc\n");
    } else if (std::string(c.plant) == "fifo") {
      ASSERT_EQ(0, ::mkfifo(t.Path("RESOLV.SRV").c_str(), 0644));
    }
    Gateway g(t.path(), {});
    ASSERT_NE(0, g.port()) << g.Log();
    const std::string warning = e2e::ReplaceAll(c.warning, "$T", t.path());
    if (warning.empty()) {
      EXPECT_EQ(std::string::npos, g.Log().find("RESOLV.SRV")) << g.Log();
    } else {
      EXPECT_NE(std::string::npos, g.Log().find(warning)) << g.Log();
    }
    httplib::Client client("127.0.0.1", g.port());
    client.set_read_timeout(20, 0);
    const auto res = client.Get("/collections");
    ASSERT_TRUE(res) << "no answer";
    EXPECT_EQ(c.collections, res->status) << res->body;
  }
}

// The one table of causes (diag_cases.h) as HTTP queries make them: a site fault (no table)
// is a 500 whose body gives the cause with its paths reduced to the file's name; a query that
// names no collection or a bad value is refused by the gateway itself; an empty listing stays
// an empty listing, its cause in the gateway's log, as is a listing whose accounting record
// was not written.
TEST_F(HttpStore, CausesReachTheErrorBodyOrTheLog) {
  using diagcases::Setting;
  for (Setting setting : {Setting::kStore, Setting::kNoTable, Setting::kLostLog}) {
    Gateway gw(settings_.TvPath(setting), Routes(), diagcases::Settings::Env(setting));
    ASSERT_NE(0, gw.port()) << gw.Log();
    for (const diagcases::Case &c : diagcases::Cases()) {
      if (c.setting != setting)
        continue;
      SCOPED_TRACE(c.name);
      auto [status, body] = gw.Get(c.httpPath);
      EXPECT_EQ(c.httpStatus, status) << body;
      if (c.body) {
        const json problem = Parse(body);
        ASSERT_TRUE(problem.is_object()) << body;
        EXPECT_NE(std::string::npos, body.find(c.httpNames)) << body;
        if (status == 500) {
          ASSERT_TRUE(problem["causes"].is_array()) << body;
          ASSERT_FALSE(problem["causes"].empty()) << body;
          EXPECT_EQ(c.kind, problem["causes"][0].value("kind", "")) << body;
          EXPECT_NE(std::string::npos, problem.value("detail", "").find(c.names)) << body;
          // No directory of the site in what a remote client reads; the log has it whole.
          EXPECT_EQ(std::string::npos, body.find(site_->path())) << body;
        }
      } else {
        EXPECT_TRUE(e2e::WaitFor(
            [&] {
              const std::string log = gw.Log();
              return log.find(c.httpNames) != std::string::npos &&
                     log.find(c.names) != std::string::npos;
            },
            10))
            << gw.Log();
      }
    }
  }
}

// A server that floods its notes channel: the gateway keeps 16 causes, its body and log hold
// no control byte, the listing is whole; with causes that say the site is misconfigured the
// answer is a 500 that gives them.
TEST_F(HttpStore, FloodedNotesChannelLeavesTheListingAndTheBodyIntact) {
  struct Row {
    std::vector<std::string> env;
    int status;
  } rows[] = {
      {{"TVTEST_IMAGES=7", "TVTEST_DIAGS=5000", "TVTEST_DIAGCTRL=1", "TVTEST_DIAGHOLD=30"}, 200},
      {{"TVTEST_IMAGES=7", "TVTEST_DIAGS=300", "TVTEST_DIAGLEN=2000", "TVTEST_DIAGCTRL=1",
        "TVTEST_DIAGKIND=table"},
       500},
      {{"TVTEST_IMAGES=7", "TVTEST_DIAGS=3", "TVTEST_DIAGCLOSE=1", "TVTEST_DIAGKIND=dataset"}, 500},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.env[2]);
    Gateway gw(Store(), Routes(), r.env);
    ASSERT_NE(0, gw.port()) << gw.Log();
    auto [status, body] = gw.Get("/collections/TEST.ALL/items");
    EXPECT_EQ(r.status, status) << body.substr(0, 2000);
    const json answer = Parse(body);
    ASSERT_TRUE(answer.is_object()) << body.substr(0, 2000);
    if (status == 200) {
      EXPECT_EQ(7, answer.value("numberMatched", 0)) << body.substr(0, 2000);
    } else {
      ASSERT_TRUE(answer["causes"].is_array()) << body.substr(0, 2000);
      EXPECT_GE(16u, answer["causes"].size());
      EXPECT_LT(0u, answer["causes"].size());
      for (const json &cause : answer["causes"]) {
        const std::string text = cause.value("text", "");
        EXPECT_EQ(text.end(), std::find_if(text.begin(), text.end(),
                                           [](char ch) {
                                             return static_cast<unsigned char>(ch) < 0x20 ||
                                                    ch == 0x7f;
                                           }))
            << text;
        EXPECT_EQ(std::string::npos, text.find("raw")) << text;
      }
      // Nothing escaped as a control character either.
      EXPECT_EQ(std::string::npos, body.find("\\u00")) << body.substr(0, 2000);
    }
    EXPECT_TRUE(e2e::WaitFor([&] { return gw.Log().find(" cause=\"") != std::string::npos; }, 10))
        << gw.Log();
    const std::string log = gw.Log();
    EXPECT_GE(16u, e2e::Occurrences(log, " cause=\""));
    EXPECT_EQ(log.end(),
              std::find_if(log.begin(), log.end(),
                           [](char ch) {
                             return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') ||
                                    ch == 0x7f;
                           }))
        << log.substr(0, 2000);
  }
}

} // namespace

// End-to-end tests of orda-http on a sample store: the gateway started on a free loopback port
// and asked with cpp-httplib's client: the landing page, the collections, items with datetime,
// bbox, limit and next links, the answers for bad parameters, unknown collections, busy and
// failing servers (a table); admission as for any request (an HTTP client on loopback is never
// exempt); the same records as orda-list --json; and the page at /ui in headless Chromium, its
// screenshot kept in the build's test-output directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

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
  ~Gateway() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; ::waitpid(pid_, &status, WNOHANG) != pid_; waited += 20) {
      if (waited == 10000)
        ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int port() const { return port_; }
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
    return launchcases::WriteSite(*site_, "store");
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
  static std::string Store() { return site_->Path("store"); }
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

// Items of the 1-km MODIS collection (12 granules on the day: 6 per satellite, every 4 hours).
TEST_F(HttpStore, ItemsWithFilters) {
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  struct Case {
    const char *query;
    size_t count;      // items on the page
    bool next;         // a next link
    const char *first; // start time of the first item
  } cases[] = {
      {"", 12, false, "2005-05-03T00:00:00Z"},
      {"datetime=2005-05-03", 12, false, "2005-05-03T00:00:00Z"},
      {"datetime=2005-05-04", 0, false, nullptr},
      {"datetime=2005-05-03T04:00:00Z/2005-05-03T08:00:00Z", 4, false, "2005-05-03T04:00:00Z"},
      {"datetime=2005-05-03T04:00:01Z/..", 8, false, "2005-05-03T08:00:00Z"},
      {"datetime=2005-05-03T05:00:00%2B01:00", 2, false, "2005-05-03T04:00:00Z"},
      {"limit=5", 5, true, "2005-05-03T00:00:00Z"},
      {"limit=5&offset=10", 2, false, "2005-05-03T16:00:00Z"},
      {"satellite=111", 6, false, "2005-05-03T00:00:00Z"},
      {"positions=2,3", 2, false, "2005-05-03T04:00:00Z"},
      // The centre of position 2 lies at 34.88 N, 35.22 E, of 1 at 0 N, 180 E, of 6 at 64.24 N,
      // 176.11 E.
      {"bbox=30,30,40,40", 1, false, "2005-05-03T04:00:00Z"},
      {"bbox=170,-10,-170,70", 2, false, "2005-05-03T00:00:00Z"}, // across 180
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    auto [status, body] = gw.Get(std::string("/collections/MODIS.1KM/items?") + c.query);
    ASSERT_EQ(200, status) << "row " << i << ": " << body;
    json page = Parse(body);
    EXPECT_EQ("FeatureCollection", page["type"]);
    ASSERT_EQ(c.count, page["features"].size()) << "row " << i << ": " << c.query;
    EXPECT_EQ(static_cast<long>(c.count), page["numberReturned"]) << "row " << i;
    bool next = false;
    for (const auto &l : page["links"])
      next = next || l["rel"] == "next";
    EXPECT_EQ(c.next, next) << "row " << i;
    if (c.first != nullptr) {
      const json &f = page["features"][0];
      EXPECT_EQ(c.first, f["properties"]["datetime"]) << "row " << i;
      EXPECT_EQ("MODIS.1KM", f["collection"]);
      EXPECT_EQ(f["properties"]["center_longitude"], f["geometry"]["coordinates"][0]);
      EXPECT_EQ(f["properties"]["center_latitude"], f["geometry"]["coordinates"][1]);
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
      ids.push_back(f["id"]);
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

  // One item by its position; the search across collections, by GET and POST.
  auto [status, body] = gw.Get("/collections/MODIS.1KM/items/2");
  ASSERT_EQ(200, status) << body;
  EXPECT_EQ("2", Parse(body)["id"]);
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
  std::tie(status, body) = gw.Post(
      "/search", R"({"collections": ["MODIS.1KM"], "bbox": [170, -10, -170, 70], "limit": 1})");
  ASSERT_EQ(200, status) << body;
  json one = Parse(body);
  EXPECT_EQ(1u, one["features"].size());
  bool next = false;
  for (const auto &l : one["links"])
    next = next || l["rel"] == "next";
  EXPECT_TRUE(next) << body; // position 6 remains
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

// The page in a real browser: it lists the sample day's granules in its table and draws one
// marker per granule with a centre; a screenshot is kept.
TEST_F(HttpStore, PageInHeadlessBrowser) {
  const std::string chromium = "/usr/bin/chromium";
  if (!e2e::Exists(chromium))
    FAIL() << "chromium not installed (scripts/bootstrap installs it)";
  Gateway gw(Store(), Routes());
  ASSERT_NE(0, gw.port()) << gw.Log();
  e2e::TempDir profile;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(gw.port()) + "/ui?collection=MODIS.1KM&day=2005-05-03";
  const std::vector<std::string> common = {"/usr/bin/timeout",
                                           "120",
                                           chromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-quic",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--user-data-dir=" + profile.path(),
                                           "--virtual-time-budget=15000"};
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("HOME=" + profile.path());
  std::vector<std::string> dump = common;
  dump.push_back("--dump-dom");
  dump.push_back(url);
  e2e::RunToEnd(dump, profile.Path("dom.html"), env);
  const std::string dom = e2e::ReadFile(profile.Path("dom.html"));
  EXPECT_NE(std::string::npos, dom.find("data-state=\"done\"")) << dom.substr(0, 4000);
  EXPECT_NE(std::string::npos, dom.find("12 granules of MODIS.1KM on 2005-05-03"));
  EXPECT_EQ(12u, e2e::Occurrences(dom, "<tr class=\"granule\""));
  EXPECT_EQ(12u, e2e::Occurrences(dom, "<circle class=\"granule"));
  EXPECT_NE(std::string::npos, dom.find("<td>34.879</td>")); // a centre in the table
  EXPECT_NE(std::string::npos, dom.find("<path d=\"M")) << "no world outline drawn";

  const std::string out = std::string(TV_BIN_DIR) + "/../test-output";
  ::mkdir(out.c_str(), 0755);
  std::vector<std::string> shot = common;
  shot.push_back("--window-size=900,900");
  shot.push_back("--screenshot=" + out + "/http-ui.png");
  shot.push_back(url);
  e2e::RunToEnd(shot, "/dev/null", env);
  struct stat st {};
  ASSERT_EQ(0, ::stat((out + "/http-ui.png").c_str(), &st));
  EXPECT_GT(st.st_size, 10000) << "the screenshot is nearly empty";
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
      {"/collections/MODIS.1KM/items/2", nullptr, 200, 1},
      {"/search?collections=MODIS.1KM,TMI.ALL&limit=1", nullptr, 200, 1},
      {"/search?collections=MODIS.1KM,TMI.ALL&datetime=2005-05-03T03:00:00Z/2005-05-03T08:00:00Z",
       nullptr, 200, 2},
      {"/search?limit=3", nullptr, 200, 1},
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

} // namespace

// End-to-end tests of orda-http on a sample store: the gateway started on a free loopback port
// and asked with cpp-httplib's client: the landing page, the collections, items with datetime,
// bbox, limit and next links, the answers for bad parameters, unknown collections, busy and
// failing servers (a table); admission as for any request (an HTTP client on loopback is never
// exempt); the same records as orda-list --json; the page at /ui in headless Chromium, its
// screenshot kept in the build's test-output directory. The front under attack: forty slow
// clients and a header flood while the health check is asked, the connection limits, the
// identities of bearer tokens down to the accounting records, and the access log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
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
      // The Point east-positive; a MODIS card's centre longitude is positive to the west.
      EXPECT_EQ(-f["properties"]["center_longitude"].get<double>(),
                f["geometry"]["coordinates"][0].get<double>());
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

// ---- The front under load and attack ----

// A TCP connection to the gateway's port on 127.0.0.1 from the loopback address from; -1 when
// it cannot be made.
int Dial(int port, const std::string &from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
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

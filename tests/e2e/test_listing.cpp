// orda-list for people and scripts: its JSON, NDJSON and GeoJSON output (the GeoJSON read back
// by ogrinfo), its map (the marker pixels found where the centres project), the reply read as
// it arrives, and its faults: a peer that speaks another protocol, a refused request, a --raw
// path that cannot be written, a program that cannot be run, a user word that does not fit.
//
// Replies come from the real servers run with --exec on a sample store, or from a scripted
// peer on a loopback port of the test's own, which sends exactly the bytes a case needs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <png.h>

#include "e2e_util.h"
#include "testutil.h"

namespace {

using nlohmann::json;

// ---- Reply bytes ----

// One image block with the centre cards (and any further cards); lon east-positive, written
// to the card as the server of the satellite does (MODIS positive to the west).
std::string Block(int32_t position, int32_t satellite, int32_t hms, double lat, double lon,
                  std::vector<std::string> extra = {}) {
  char buf[80];
  std::vector<std::string> cards;
  std::snprintf(buf, sizeof buf, "Center latitude = %f", lat);
  cards.push_back(buf);
  std::snprintf(buf, sizeof buf, "Center longitude = %f", satellite == 220 ? lon : -lon);
  cards.push_back(buf);
  cards.insert(cards.end(), extra.begin(), extra.end());
  std::string dir;
  for (int w = 0; w < 64; ++w) {
    int32_t v = w == 0    ? position
                : w == 2  ? satellite
                : w == 3  ? 105123
                : w == 4  ? hms
                : w == 63 ? static_cast<int32_t>(cards.size())
                          : 0;
    dir += w == 51 ? std::string(satellite == 220 ? "TMI " : "MODS") : tvtest::beBytes(v);
  }
  std::string body = tvtest::hostBytes(9999) + dir;
  for (std::string c : cards) {
    c.resize(80, ' ');
    body += c;
  }
  return tvtest::beBytes(static_cast<int32_t>(260 + 80 * cards.size())) + body;
}

std::string End(int32_t status, const std::string &message) {
  std::string m = message;
  m.resize(72, ' ');
  return tvtest::beBytes(0) + tvtest::beBytes(0) + tvtest::beBytes(status) + m +
         tvtest::hostBytes(0) + tvtest::hostBytes(0) + tvtest::hostBytes(0);
}

// ---- A scripted peer on a loopback port ----

// Accepts connections one after another; for each reads the 160-byte request header, sends
// parts[0], waits for the gate (when one is set) and sends the rest, then closes. Counts the
// connections. Stops when destroyed.
class ScriptedPeer {
public:
  explicit ScriptedPeer(std::vector<std::string> parts, std::shared_future<void> gate = {})
      : parts_(std::move(parts)), gate_(std::move(gate)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1)
        continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      ++connections_;
      (void)e2e::ReadUpTo(c, 160);
      for (size_t i = 0; i < parts_.size(); ++i) {
        if (i == 1 && gate_.valid())
          gate_.wait_for(std::chrono::seconds(60));
        e2e::SendAll(c, std::vector<unsigned char>(parts_[i].begin(), parts_[i].end()));
      }
      ::close(c);
    }
  }
  std::vector<std::string> parts_;
  std::shared_future<void> gate_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// ---- Running orda-list (or ogrinfo) ----

struct Ran {
  int status = -1; // exit status; -1 when it did not exit normally
  std::string out, err;
};

// Runs args with the environment env (the test's own when empty), standard output and error
// in files; killed after limitSeconds.
Ran RunTool(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
            int limitSeconds = 120) {
  e2e::TempDir dir;
  const std::string out = dir.Path("out"), err = dir.Path("err");
  std::vector<std::string> a = args, e = env;
  std::vector<char *> argv, envp;
  for (auto &x : a)
    argv.push_back(x.data());
  argv.push_back(nullptr);
  for (auto &x : e)
    envp.push_back(x.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(r, 2);
    if (env.empty())
      ::execvp(argv[0], argv.data());
    else
      ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Ran ran;
  int status = 0;
  for (int waited = 0; pid > 0; waited += 20) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      break;
    if (waited > limitSeconds * 1000)
      ::kill(pid, SIGKILL);
    ::poll(nullptr, 0, 20);
  }
  if (pid > 0 && WIFEXITED(status))
    ran.status = WEXITSTATUS(status);
  ran.out = e2e::ReadFile(out);
  ran.err = e2e::ReadFile(err);
  return ran;
}

std::vector<std::string> List(int port, std::vector<std::string> more) {
  std::vector<std::string> args = {e2e::BinPath("orda-list"), "--port", std::to_string(port),
                                   "--timeout", "20"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The lines of a text.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// ---- Replies from a peer that behaves in a given way ----

TEST(Listing, FaultsAndStatusesSaidPlainly) {
  const std::string refused = End(-1, "Accounting data was not valid");
  struct Case {
    std::string reply;
    std::vector<std::string> options;
    int status;
    std::string out; // expected in standard output
    std::string err; // expected exactly once in standard error ("" : no error at all)
  } cases[] = {
      // A peer of another protocol: its first line, printable.
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
       {},
       2,
       "",
       "orda-list: not a reply of this protocol: it began with `HTTP/1.1 400 Bad Request`\n"},
      {std::string("\x01\x02\xff", 3) + "ab\\\n",
       {},
       2,
       "",
       "it began with `\\x01\\x02\\xFFab\\x5C`"},
      // A refused request: a well-framed reply with a negative status and no image.
      {refused, {}, 1, "status -1: Accounting data was not valid  (0 images)\n", ""},
      {refused,
       {"--ndjson"},
       1,
       "{\"record\":\"status\",\"request\":\"MODIS L1B ALL\",\"group\":\"MODIS\","
       "\"descriptor\":\"L1B\",\"status\":-1,\"message\":\"Accounting data was not valid\","
       "\"image_count\":0,\"complete\":true}\n",
       ""},
      {refused, {"--json"}, 1, "\"images\": [],\n  \"status\": -1,", ""},
      // Cut short after one image; the image is still listed.
      {Block(1, 101, 103000, 1, 2) + tvtest::beBytes(0),
       {"--ndjson"},
       2,
       "\"complete\":false,\"fault\":\"the reply ended before its trailer was complete\"}",
       "orda-list: the reply ended before its trailer was complete\n"},
      {"", {}, 2, "", "orda-list: the connection closed without a reply\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ScriptedPeer peer({cases[i].reply});
    ASSERT_GT(peer.port(), 0);
    std::vector<std::string> options = cases[i].options;
    options.insert(options.end(), {"MODIS", "L1B", "ALL"});
    Ran r = RunTool(List(peer.port(), options));
    EXPECT_EQ(cases[i].status, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(cases[i].out)) << r.out;
    if (cases[i].err.empty()) {
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ(1u, e2e::Occurrences(r.err, cases[i].err)) << r.err;
      EXPECT_EQ(1u, e2e::Occurrences(r.err, "orda-list:")) << "each fault said once\n" << r.err;
    }
  }
}

// Options refused before anything is sent: the peer never sees a connection.
TEST(Listing, RefusedBeforeTheRequestIsSent) {
  ScriptedPeer peer({End(0, "")});
  ASSERT_GT(peer.port(), 0);
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> options;
    const char *err;
  } cases[] = {
      {{"--raw", dir.Path("no/such/dir/reply.bin")}, "cannot write "},
      {{"--map", dir.Path("no/such/dir/map.png")}, "cannot write "},
      {{"--user", "FIVEC"}, "--user needs one to four characters: FIVEC"},
      {{"--service", "DIRSX"}, "--service needs one to four characters"},
      {{"--map", dir.Path("map.gif")}, "--map needs a file name ending in .png or .pdf"},
      {{"--map-region", "10/0/0/10"}, "--map-region needs WEST/EAST/SOUTH/NORTH"},
      {{"--json", "--geojson"}, "at most one of"},
      {{"--geometry", "polygon"}, "--geometry needs 'footprint' or 'point': polygon"},
      {{"--geometry", ""}, "--geometry needs 'footprint' or 'point'"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    std::vector<std::string> options = cases[i].options;
    options.insert(options.end(), {"MODIS", "L1B", "ALL"});
    Ran r = RunTool(List(peer.port(), options));
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1u, e2e::Occurrences(r.err, cases[i].err)) << r.err;
    EXPECT_EQ("", r.out);
  }
  EXPECT_EQ(0, peer.connections());

  Ran v = RunTool({e2e::BinPath("orda-list"), "--version"});
  EXPECT_EQ(0, v.status);
  EXPECT_EQ(0u, v.out.rfind("orda-list ", 0)) << v.out;
}

// A peer that closes on the request without a byte but answers an HTTP question on a
// connection of its own (an HTTP server waiting for a line end): orda-list names it as HTTP.
TEST(Listing, SilentHttpPeerIsNamed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(fd, 4));
  ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len));
  std::string asked; // what the second connection sent
  std::thread peer([fd, &asked] {
    for (int connection = 0; connection < 2; ++connection) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1)
        return;
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection == 0) {
        (void)e2e::ReadUpTo(c, 160); // the request header, then the close
      } else {
        char buf[256];
        pollfd q{c, POLLIN, 0};
        while (asked.find("\r\n\r\n") == std::string::npos && ::poll(&q, 1, 10000) == 1) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0)
            break;
          asked.append(buf, static_cast<size_t>(n));
        }
        const std::string answer = "HTTP/1.0 400 Bad Request\r\n\r\n";
        e2e::SendAll(c, std::vector<unsigned char>(answer.begin(), answer.end()));
      }
      ::close(c);
    }
  });
  const int port = ntohs(a.sin_port);
  Ran r = RunTool(List(port, {"MODIS", "L1B", "ALL"}));
  peer.join();
  ::close(fd);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(1u, e2e::Occurrences(r.err, "orda-list: not a reply of this protocol: 127.0.0.1:" +
                                            std::to_string(port) + " answers HTTP"))
      << r.err;
  EXPECT_EQ(0u, asked.find("HEAD / HTTP/1.0\r\n")) << asked;
}

// Without --port the request goes to the directory service's port, 4711: a listener of the
// test on a loopback address of its own gets it.
TEST(Listing, DefaultPortIsTheServicePort) {
  int fd = -1;
  std::string host;
  for (int n = 201; n < 240 && fd < 0; ++n) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4711);
    host = "127.0.0." + std::to_string(n);
    ASSERT_EQ(1, ::inet_pton(AF_INET, host.c_str(), &a.sin_addr));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ASSERT_GE(fd, 0) << "no loopback address with port 4711 free";
  std::thread answer([fd] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1)
      return;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    (void)e2e::ReadUpTo(c, 160);
    const std::string end = End(0, "");
    e2e::SendAll(c, std::vector<unsigned char>(end.begin(), end.end()));
    ::close(c);
  });
  Ran r = RunTool(
      {e2e::BinPath("orda-list"), "--host", host, "--timeout", "20", "MODIS", "L1B", "ALL"});
  answer.join();
  ::close(fd);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("status 0")) << r.out;
}

// Over the network a reply carries no outline: --geojson gives each image its centre Point and
// says once why there is no footprint; asked for points, it says nothing.
TEST(Listing, GeojsonOverTheNetworkIsCentrePoints) {
  const std::string reply =
      Block(1, 101, 103000, 40, 175) + Block(2, 111, 103500, -20, -60) + End(0, "");
  ScriptedPeer peer({reply});
  ASSERT_GT(peer.port(), 0);
  const struct Case {
    std::vector<std::string> options;
    size_t said; // times standard error says why there are no footprints
  } cases[] = {
      {{"--geojson"}, 1},
      {{"--geojson", "--geometry", "footprint"}, 1},
      {{"--geojson", "--geometry", "point"}, 0},
      {{"--ndjson"}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"MODIS", "L1B", "ALL"});
    Ran r = RunTool(List(peer.port(), options));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.said, e2e::Occurrences(r.err, "footprints are known only with --exec")) << r.err;
    EXPECT_EQ(c.said, e2e::Occurrences(r.err, "orda-list:")) << r.err;
    if (c.options[0] != "--geojson")
      continue;
    const json g = json::parse(r.out);
    ASSERT_EQ(2u, g["features"].size());
    for (const json &f : g["features"]) {
      EXPECT_EQ("Point", f["geometry"]["type"]);
      EXPECT_FALSE(f.contains("bbox"));
    }
    EXPECT_EQ(json::array({175.0, 40.0}), g["features"][0]["geometry"]["coordinates"]);
  }
}

// --raw - writes the reply exactly as it came, and nothing else, to standard output; --raw FILE
// keeps the same bytes beside the listing.
TEST(Listing, RawReplyBytes) {
  const std::string reply = Block(1, 111, 12000, -10, 20) + End(0, "");
  ScriptedPeer peer({reply});
  e2e::TempDir dir;
  Ran r = RunTool(List(peer.port(), {"--raw", "-", "MODIS", "AQUA", "ALL"}));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(reply, r.out);
  r = RunTool(List(peer.port(), {"--raw", dir.Path("reply.bin"), "MODIS", "AQUA", "ALL"}));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(reply, e2e::ReadFile(dir.Path("reply.bin")));
  EXPECT_NE(std::string::npos, r.out.find("status 0  (1 image)")) << r.out;
}

// Texts that are not UTF-8 leave the document valid JSON; UTF-8 text stays itself.
TEST(Listing, JsonOfAnyCardText) {
  const std::string reply =
      Block(1, 101, 103000, 1.5, -2.5, {"Station = h\xc3\xa9llo", "Station = h\xe9llo \x01"}) +
      End(0, "");
  ScriptedPeer peer({reply});
  Ran r = RunTool(List(peer.port(), {"--json", "MODIS", "L1B", "ALL"}));
  ASSERT_EQ(0, r.status) << r.err;
  json doc = json::parse(r.out); // throws (failing the test) on invalid JSON or UTF-8
  EXPECT_EQ("MODIS L1B ALL", doc["request"]);
  ASSERT_EQ(1u, doc["images"].size());
  const json &im = doc["images"][0];
  EXPECT_EQ("Station = h\xc3\xa9llo", im["cards"][2]);
  EXPECT_EQ("Station = h\\xE9llo \x01", im["cards"][3]);
  EXPECT_EQ("Terra", im["satellite_name"]);
  EXPECT_EQ("2005-05-03T10:30:00Z", im["start_time"]);
  EXPECT_EQ(1.5, im["center_latitude"]);
  EXPECT_EQ(-2.5, im["center_longitude"]) << "east-positive; the MODIS card says it to the west";
  EXPECT_EQ("Center longitude = 2.500000", im["cards"][1]);
  EXPECT_EQ(0, doc["status"]);
  EXPECT_EQ(true, doc["complete"]);
}

// --ndjson writes each image when it has arrived: the first line is out while the peer still
// holds back the rest of the reply.
TEST(Listing, NdjsonStreamsImagesAsTheyArrive) {
  std::promise<void> open;
  std::string rest;
  for (int p = 2; p <= 2000; ++p)
    rest += Block(p, 220, 13017, p % 80, p % 170);
  rest += End(0, "");
  ScriptedPeer peer({Block(1, 220, 13017, 0, 0), rest}, open.get_future().share());
  ASSERT_GT(peer.port(), 0);

  std::vector<std::string> args = List(peer.port(), {"--ndjson", "TMI", "ALL", "ALL"});
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string got;
  char buf[65536];
  while (got.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1)
      break;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(std::string::npos, got.find('\n')) << "no line before the rest of the reply came";
  json first = json::parse(got.substr(0, got.find('\n')));
  EXPECT_EQ("image", first["record"]);
  EXPECT_EQ(1, first["position"]);
  open.set_value();
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines = Lines(got);
  ASSERT_EQ(2001u, lines.size());
  json last = json::parse(lines.back());
  EXPECT_EQ("status", last["record"]);
  EXPECT_EQ(2000, last["image_count"]);
  EXPECT_EQ(2000, json::parse(lines[1999])["position"]);
}

// ---- The real servers on a sample store ----

class ListingStore : public e2e::SiteSuite<ListingStore> {
public:
  static bool WriteSite() {
    return e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005123", "--step", "240",
                          "--tmi-passes", "3", "--quiet", site_->Path("store")},
                         "/dev/null") == 0;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
  static std::vector<std::string> Env() {
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + site_->Path("store"));
    return env;
  }
};

// A server named without a path is found in PATH; a program that cannot be run is said once,
// and its status is the launchers' refusal of a server that cannot be started (-1003).
TEST_F(ListingStore, ExecSearchesPath) {
  std::vector<std::string> env = {"PATH=/nonexistent:" + e2e::BinPath(""),
                                  "TVPATH=" + site_->Path("store")};
  Ran r = RunTool({e2e::BinPath("orda-list"), "--exec", "pelixond", "TMI", "ALL", "ALL"}, env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("status 0  (3 images)")) << r.out;
  r = RunTool({e2e::BinPath("orda-list"), "--exec", "no-such-server", "TMI", "ALL"}, env);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("orda-list: cannot run no-such-server: No such file or directory\n", r.err);
  EXPECT_NE(std::string::npos,
            r.out.find("status -1003: server no-such-server could not be started"))
      << r.out;
}

// The GeoJSON of a listing, read back by ogrinfo: the features, a property, the coordinates,
// the same as the NDJSON records of the same request.
TEST_F(ListingStore, GeojsonReadByOgrinfo) {
  if (RunTool({"ogrinfo", "--version"}).status != 0)
    FAIL() << "ogrinfo not installed (scripts/bootstrap --test installs gdal-bin)";
  e2e::TempDir dir;
  std::vector<std::string> list = {e2e::BinPath("orda-list"), "--exec", e2e::BinPath("korvanix")};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = list;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  Ran g = RunTool(with({"--geojson", "--geometry", "point", "MODIS", "1KM", "ALL", "DAY=2005123"}),
                  Env());
  ASSERT_EQ(0, g.status) << g.err;
  Ran n = RunTool(with({"--ndjson", "MODIS", "1KM", "ALL", "DAY=2005123"}), Env());
  ASSERT_EQ(0, n.status) << n.err;
  std::vector<std::string> records = Lines(n.out);
  ASSERT_EQ(13u, records.size()); // 6 Terra + 6 Aqua granules and the status
  dir.Write("listing.geojson", g.out);

  Ran summary = RunTool({"ogrinfo", "-ro", "-al", "-so", dir.Path("listing.geojson")});
  ASSERT_EQ(0, summary.status) << summary.err;
  EXPECT_NE(std::string::npos, summary.out.find("Geometry: Point")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("Feature Count: 12")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("satellite_name: String")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("start_time: DateTime")) << summary.out;

  Ran all = RunTool({"ogrinfo", "-ro", "-al", dir.Path("listing.geojson")});
  ASSERT_EQ(0, all.status) << all.err;
  EXPECT_EQ(6u, e2e::Occurrences(all.out, "satellite_name (String) = Terra")) << all.out;
  EXPECT_EQ(6u, e2e::Occurrences(all.out, "satellite_name (String) = Aqua"));
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    json rec = json::parse(records[i]);
    char point[128];
    // The Point is the record's centre (both east-positive).
    std::snprintf(point, sizeof point, "POINT (%.15g %.15g)", rec["center_longitude"].get<double>(),
                  rec["center_latitude"].get<double>());
    EXPECT_NE(std::string::npos, all.out.find(point)) << "record " << i << ": " << point;
  }
}

// With --exec the servers tell each image's outline on the notes channel: the GeoJSON gives
// every image its footprint with a bbox, and GDAL finds each footprint valid and holding the
// image's centre (MODIS granules of a day, some over a pole or across the antimeridian, and
// TMI passes of a whole orbit each).
TEST_F(ListingStore, ExecGeojsonFootprintsHoldTheirCentres) {
  if (RunTool({"ogrinfo", "--version"}).status != 0)
    FAIL() << "ogrinfo not installed (scripts/bootstrap --test installs gdal-bin)";
  e2e::TempDir dir;
  const struct Case {
    const char *server;
    std::vector<std::string> request;
    size_t images;
  } cases[] = {
      {"korvanix", {"MODIS", "L1B", "ALL"}, 36},
      {"pelixond", {"TMI", "ALL", "ALL"}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    std::vector<std::string> args = {e2e::BinPath("orda-list"), "--exec", e2e::BinPath(c.server),
                                     "--geojson"};
    args.insert(args.end(), c.request.begin(), c.request.end());
    Ran g = RunTool(args, Env());
    ASSERT_EQ(0, g.status) << g.err;
    EXPECT_EQ("", g.err);
    const json doc = json::parse(g.out);
    ASSERT_EQ(c.images, doc["features"].size());
    for (const json &f : doc["features"]) {
      const std::string type = f["geometry"]["type"];
      EXPECT_TRUE(type == "Polygon" || type == "MultiPolygon") << f.dump();
      ASSERT_TRUE(f.contains("bbox")) << f.dump();
      ASSERT_EQ(4u, f["bbox"].size());
      EXPECT_LE(f["bbox"][1].get<double>(), f["properties"]["center_latitude"].get<double>());
      EXPECT_GE(f["bbox"][3].get<double>(), f["properties"]["center_latitude"].get<double>());
    }
    const std::string file = dir.Write(std::string(c.server) + ".geojson", g.out);
    Ran check = RunTool({"ogrinfo", "-ro", "-q", "-dialect", "SQLite", "-sql",
                         "SELECT ST_IsValid(geometry) AS valid, ST_Contains(geometry, "
                         "MakePoint(center_longitude, center_latitude)) AS holds FROM " +
                             std::string(c.server),
                         file});
    ASSERT_EQ(0, check.status) << check.err;
    EXPECT_EQ(c.images, e2e::Occurrences(check.out, "valid (Integer) = 1")) << check.out;
    EXPECT_EQ(c.images, e2e::Occurrences(check.out, "holds (Integer) = 1")) << check.out;
  }
}

// ---- The map ----

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

bool ReadPng(const std::string &path, Picture *pic) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return false;
  image.format = PNG_FORMAT_RGB;
  pic->width = image.width;
  pic->height = image.height;
  pic->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pic->rgb.data(), 0, nullptr) != 0;
}

struct Blob {
  double x, y;
  int pixels;
};

// The 4-connected areas of exactly the colour, with their centroids.
std::vector<Blob> Blobs(const Picture &pic, int r, int g, int b) {
  std::vector<char> seen(pic.width * pic.height, 0);
  auto is = [&](unsigned x, unsigned y) {
    const unsigned char *p = &pic.rgb[3 * (y * pic.width + x)];
    return p[0] == r && p[1] == g && p[2] == b;
  };
  std::vector<Blob> blobs;
  for (unsigned y0 = 0; y0 < pic.height; ++y0)
    for (unsigned x0 = 0; x0 < pic.width; ++x0) {
      if (seen[y0 * pic.width + x0] || !is(x0, y0))
        continue;
      std::vector<std::pair<unsigned, unsigned>> stack = {{x0, y0}};
      seen[y0 * pic.width + x0] = 1;
      double sx = 0, sy = 0;
      int n = 0;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        sx += x;
        sy += y;
        ++n;
        const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          long nx = static_cast<long>(x) + dx[k], ny = static_cast<long>(y) + dy[k];
          if (nx < 0 || ny < 0 || nx >= pic.width || ny >= pic.height)
            continue;
          const auto ux = static_cast<unsigned>(nx), uy = static_cast<unsigned>(ny);
          if (seen[uy * pic.width + ux] || !is(ux, uy))
            continue;
          seen[uy * pic.width + ux] = 1;
          stack.push_back({ux, uy});
        }
      }
      if (n >= 20) // a marker, not a stray anti-aliased pixel
        blobs.push_back({sx / n, sy / n, n});
    }
  return blobs;
}

// A map of three known centres over the whole world: a marker of each satellite's colour lies
// where its centre projects. The projection gives kx = 18 cm at 150 dpi over 360 degrees pixels
// per degree in both directions; the picture's margins are unknown, so the markers are checked
// against each other (the legend repeats each colour, so every combination is tried).
TEST(Listing, MapMarksTheCentres) {
  struct Mark {
    int32_t satellite;
    double lon, lat;
    int r, g, b;
  } marks[] = {{101, 0, 0, 255, 0, 0}, {111, 60, 30, 0, 0, 255}, {220, -90, -45, 0, 160, 0}};
  std::string reply;
  for (int i = 0; i < 3; ++i)
    reply += Block(i + 1, marks[i].satellite, 10000 * i, marks[i].lat, marks[i].lon);
  reply += End(0, "");
  ScriptedPeer peer({reply});
  e2e::TempDir dir;
  const std::string png = dir.Path("map.png");
  Ran r = RunTool(
      List(peer.port(), {"--map", png, "--map-region", "-180/180/-90/90", "MODIS", "L1B", "ALL"}));
  if (r.status == 2 && r.err.find("not built in") != std::string::npos)
    FAIL() << "maps not built in (scripts/bootstrap --test installs libgmt-dev)";
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("status 0  (3 images)")) << "the listing still printed";
  Picture pic;
  ASSERT_TRUE(ReadPng(png, &pic));
  const double k = 18.0 / 2.54 * 150 / 360; // pixels per degree
  EXPECT_GT(pic.width, static_cast<unsigned>(360 * k));
  EXPECT_LT(pic.width, static_cast<unsigned>(360 * k) + 400);
  EXPECT_GT(pic.height, static_cast<unsigned>(180 * k));

  std::vector<Blob> found[3];
  for (int i = 0; i < 3; ++i) {
    found[i] = Blobs(pic, marks[i].r, marks[i].g, marks[i].b);
    ASSERT_FALSE(found[i].empty()) << "no marker of satellite " << marks[i].satellite;
  }
  bool placed = false;
  for (const Blob &a : found[0])
    for (const Blob &b : found[1])
      for (const Blob &c : found[2]) {
        auto near = [&](const Blob &p, const Mark &m) {
          return std::fabs(p.x - a.x - (m.lon - marks[0].lon) * k) < 3 &&
                 std::fabs(p.y - a.y + (m.lat - marks[0].lat) * k) < 3;
        };
        placed = placed || (near(b, marks[1]) && near(c, marks[2]));
      }
  EXPECT_TRUE(placed) << "no markers where the centres project";

  // A PDF of the same, and a refusal to draw over an unwritable path is checked before sending.
  const std::string pdf = dir.Path("map.pdf");
  r = RunTool(List(peer.port(), {"--map", pdf, "--map-colour", "time", "MODIS", "L1B", "ALL"}));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, e2e::ReadFile(pdf).rfind("%PDF", 0));
}

// The pixels of exactly the colour.
size_t Pixels(const Picture &pic, int r, int g, int b) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < pic.rgb.size(); i += 3)
    if (pic.rgb[i] == r && pic.rgb[i + 1] == g && pic.rgb[i + 2] == b)
      ++n;
  return n;
}

// With --exec the map outlines each footprint in its satellite's colour: Terra red, Aqua blue,
// TRMM green; asked for points, only the markers (and the legend) have those colours.
TEST_F(ListingStore, MapOutlinesTheFootprints) {
  e2e::TempDir dir;
  const struct Case {
    const char *server;
    std::vector<std::string> request;
    std::vector<std::array<int, 3>> colours;
  } cases[] = {
      {"korvanix", {"MODIS", "L1B", "ALL"}, {{255, 0, 0}, {0, 0, 255}}},
      {"pelixond", {"TMI", "ALL", "ALL"}, {{0, 160, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    std::vector<Picture> pics;
    for (const char *geometry : {"footprint", "point"}) {
      const std::string png = dir.Path(std::string(c.server) + geometry + ".png");
      std::vector<std::string> args = {e2e::BinPath("orda-list"),
                                       "--exec",
                                       e2e::BinPath(c.server),
                                       "--geometry",
                                       geometry,
                                       "--map",
                                       png,
                                       "--map-region",
                                       "-180/180/-90/90"};
      args.insert(args.end(), c.request.begin(), c.request.end());
      Ran r = RunTool(args, Env());
      if (r.status == 2 && r.err.find("not built in") != std::string::npos)
        FAIL() << "maps not built in (scripts/bootstrap --test installs libgmt-dev)";
      ASSERT_EQ(0, r.status) << r.err;
      pics.emplace_back();
      ASSERT_TRUE(ReadPng(png, &pics.back()));
    }
    for (const auto &rgb : c.colours) {
      const size_t outlined = Pixels(pics[0], rgb[0], rgb[1], rgb[2]);
      const size_t marked = Pixels(pics[1], rgb[0], rgb[1], rgb[2]);
      EXPECT_GT(outlined, marked + 1000) << rgb[0] << "/" << rgb[1] << "/" << rgb[2];
    }
  }
}

} // namespace

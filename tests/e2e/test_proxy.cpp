// The client's address through every front: a real HAProxy with the shipped configuration
// (send-proxy-v2) in front of orda-dispatch, PROXY headers sent straight to orda-dispatch and
// orda-launch from trusted and untrusted addresses, and orda-http with and without a trusted
// proxy (its own forwarding headers, and a real HAProxy in HTTP mode with option forwardfor).
// In every case SERVER.IP admits 127.0.0.2 only, the servers are the real ones on a sample
// store, and the accounting records (SERVER.LOG, read with the log reader of orda-log) must
// show the client the front was told about by a trusted proxy, never one claimed by anyone
// else. All on loopback addresses; every program is stopped by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "acctlog.h"
#include "e2e_util.h"
#include "toolkit.h"

namespace {

constexpr const char *kHaproxy = "/usr/sbin/haproxy";
using Bytes = std::vector<unsigned char>;

int32_t Word(const char *dotted) { return static_cast<int32_t>(inet_addr(dotted)); }

// A PROXY protocol version 2 header for TCP over IPv4 (command 1: PROXY; 0: LOCAL).
Bytes V2(const char *src, const char *dst, int command = 1, int family = 1) {
  Bytes b = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  b.push_back(static_cast<unsigned char>(0x20 | command));
  if (command == 0) {
    b.insert(b.end(), {0x00, 0x00, 0x00});
    return b;
  }
  b.insert(b.end(), {static_cast<unsigned char>(family << 4 | 1), 0x00, 12});
  unsigned char a[4];
  (void)inet_pton(AF_INET, src, a);
  b.insert(b.end(), a, a + 4);
  (void)inet_pton(AF_INET, dst, a);
  b.insert(b.end(), a, a + 4);
  b.insert(b.end(), {0x9c, 0x40, 0x12, 0x67}); // ports 40000, 4711
  return b;
}

// A version 2 header for TCP over IPv6.
Bytes V2Six(const char *src, const char *dst) {
  Bytes b = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51,
             0x55, 0x49, 0x54, 0x0A, 0x21, 0x21, 0x00, 36};
  unsigned char a[16];
  (void)inet_pton(AF_INET6, src, a);
  b.insert(b.end(), a, a + 16);
  (void)inet_pton(AF_INET6, dst, a);
  b.insert(b.end(), a, a + 16);
  b.insert(b.end(), {0x9c, 0x40, 0x12, 0x67});
  return b;
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// One request to to:port from source: the prefix (a PROXY header, or nothing), the request
// header for text with word 0 = word0, then the whole reply.
e2e::Reply Ask(int port, const char *to, const char *source, const Bytes &prefix, const char *word0,
               const std::string &text = "MODIS 1KM 1") {
  const int fd = e2e::Connect(port, 0, source, to);
  if (fd < 0)
    return e2e::Reply();
  Bytes bytes = prefix;
  const Bytes request = tools::BuildRequest(e2e::ClientFields(word0), text, false);
  bytes.insert(bytes.end(), request.begin(), request.end());
  e2e::SendAll(fd, bytes);
  Bytes reply = e2e::ReadUpTo(fd);
  ::close(fd);
  return e2e::Reply(std::move(reply));
}

// The records of a SERVER.LOG from the first-th on, as orda-log reads them.
std::vector<acctlog::Record> Records(const std::string &path, size_t first = 0) {
  const std::string bytes = e2e::ReadFile(path);
  acctlog::Log log =
      acctlog::Read(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  EXPECT_TRUE(log.faults.empty()) << path;
  if (first >= log.records.size())
    return {};
  return std::vector<acctlog::Record>(log.records.begin() + static_cast<long>(first),
                                      log.records.end());
}

std::string Dotted(int32_t word) {
  char text[INET_ADDRSTRLEN] = "?";
  (void)inet_ntop(AF_INET, &word, text, sizeof text);
  return text;
}

// Checks what one request added to the log after its first `before` records: nothing when
// client is null, else one record whose client address is client. The record (a default one
// when there is none).
acctlog::Record NewRecord(const std::string &path, size_t before, const char *client,
                          const std::string &row) {
  const std::vector<acctlog::Record> recs = Records(path, before);
  if (client == nullptr) {
    EXPECT_TRUE(recs.empty()) << row;
    return {};
  }
  EXPECT_EQ(1u, recs.size()) << row;
  if (recs.size() != 1)
    return {};
  EXPECT_EQ(Dotted(recs[0].clientAddr), client) << row;
  return recs[0];
}

// One GET through HTTP/1.1 from source to 127.0.0.1:port with extra header lines; the status
// (-1 without an answer).
int HttpGet(int port, const char *source, const std::string &path,
            const std::vector<std::string> &headers) {
  const int fd = e2e::Connect(port, 0, source);
  if (fd < 0)
    return -1;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto &h : headers)
    req += h + "\r\n";
  req += "\r\n";
  e2e::SendAll(fd, Text(req));
  const Bytes answer = e2e::ReadUpTo(fd);
  ::close(fd);
  const std::string head(answer.begin(), answer.end());
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12)
    return -1;
  return std::atoi(head.c_str() + 9);
}

// HAProxy with the configuration cfg on a free port (up to five tries): env(port) is its whole
// environment, ready(port) says when it serves. Sets *hap; returns the port, 0 when it did not
// come up.
int StartHaproxy(const std::string &cfg, const std::function<std::vector<std::string>(int)> &env,
                 const std::function<bool(int)> &ready, const std::string &log,
                 std::unique_ptr<e2e::Background> *hap) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = e2e::FreePort();
    *hap = std::make_unique<e2e::Background>(std::vector<std::string>{kHaproxy, "-db", "-f", cfg},
                                             env(port), log);
    const bool up = e2e::WaitFor([&] { return !(*hap)->Running() || ready(port); }, 30);
    if (up && (*hap)->Running())
      return port;
  }
  return 0;
}

// The sample store, written once; every test has its own list directory (SERVER.IP admitting
// 127.0.0.2 only, and SERVER.LOG) in front of it on TVPATH.
class ProxyPeer : public e2e::SiteSuite<ProxyPeer> {
public:
  static bool WriteSite() {
    return e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "2",
                          "--quiet", site_->Path("store")},
                         "/dev/null") == 0;
  }

protected:
  void SetUp() override {
    ASSERT_TRUE(ok_);
    lists_.Write("SERVER.IP", "127.0.0.2\n");
  }
  std::string Tvpath() const { return lists_.path() + ":" + site_->Path("store"); }
  std::string LogPath() const { return lists_.Path("SERVER.LOG"); }

  e2e::TempDir lists_;
};

// The shipped HAProxy configuration in front of orda-dispatch: the balancer's PROXY header
// names each client, admission and the records see it; a client that left word 0 zero gets
// the address it reached at the balancer, and the loopback exemption is granted only to a
// client that is itself local.
TEST_F(ProxyPeer, DispatcherBehindHaproxy) {
  ASSERT_TRUE(e2e::Exists(kHaproxy))
      << "haproxy is not installed (scripts/bootstrap --test installs it)";
  e2e::Dispatcher d(Tvpath(), {"--trusted-proxy", "127.0.0.1/32"}, {"ORDA_LOGGING=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  e2e::TempDir dir;
  std::unique_ptr<e2e::Background> hap;
  const int front = StartHaproxy(
      e2e::SourcePath("deploy/haproxy/haproxy.cfg"),
      [&](int port) {
        std::vector<std::string> env = e2e::BaseEnv();
        env.push_back("ORDA_FRONTEND=127.0.0.9:" + std::to_string(port));
        env.push_back("ORDA_HOST1=127.0.0.1:" + std::to_string(d.port()));
        env.push_back("ORDA_HOST2=127.0.0.1:" + std::to_string(d.port()));
        env.push_back("ORDA_CHECK=200ms");
        return env;
      },
      // Up once the checks found the hosts up and a request passes.
      [&](int port) { return Ask(port, "127.0.0.9", "127.0.0.2", {}, "10.0.0.9").decode == 0; },
      dir.Path("haproxy.log"), &hap);
  ASSERT_GT(front, 0) << hap->Log() << d.Log();

  const size_t before = Records(LogPath()).size();
  struct Case {
    const char *source;
    const char *word0;
    int32_t status;
    bool record;
    const char *recordWord0; // word 0 as the record holds it
  } cases[] = {
      {"127.0.0.2", "10.0.0.9", 0, true, "10.0.0.9"},
      {"127.0.0.3", "10.0.0.9", -1, true, "10.0.0.9"},
      // Word 0 left zero: the address the client reached, the balancer's 127.0.0.9.
      {"127.0.0.3", "0.0.0.0", -1, true, "127.0.0.9"},
      {"127.0.0.2", "0.0.0.0", 0, true, "127.0.0.9"},
      // A local client naming the loopback address is exempt: served, no record.
      {"127.0.0.3", "127.0.0.1", 0, false, ""},
  };
  std::vector<const Case *> recorded;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    e2e::Reply r = Ask(front, "127.0.0.9", c.source, {}, c.word0);
    ASSERT_EQ(0, r.decode) << "row " << i << "\n" << d.Log();
    EXPECT_EQ(c.status, r.reply.status) << "row " << i << ": " << r.reply.message;
    EXPECT_EQ(c.status == 0 ? 1 : 0, r.reply.nimages) << "row " << i;
    if (c.record)
      recorded.push_back(&c);
  }
  const std::vector<acctlog::Record> recs = Records(LogPath(), before);
  ASSERT_EQ(recorded.size(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(Dotted(recs[i].clientAddr), recorded[i]->source) << "record " << i;
    EXPECT_EQ(Dotted(recs[i].serverAddr), recorded[i]->recordWord0) << "record " << i;
    EXPECT_EQ(recs[i].status, recorded[i]->status) << "record " << i;
    EXPECT_EQ(recs[i].request, "MODIS 1KM 1") << "record " << i;
  }
  // The dispatcher's log names the clients behind the balancer.
  EXPECT_NE(std::string::npos, d.Log().find(" client=127.0.0.2:")) << d.Log();
  EXPECT_NE(std::string::npos, d.Log().find(" client=127.0.0.3:")) << d.Log();
  EXPECT_TRUE(hap->Stop(SIGTERM));
  EXPECT_EQ(0, d.Stop(SIGTERM));
  // The balancer's checks speak for the balancer itself (LOCAL): no client, no record, and
  // they are counted in a summary line at the stop instead of a line each.
  const std::string log = d.Log();
  EXPECT_EQ(std::string::npos, log.find("HEALTHCHECK")) << log;
  const size_t summary = log.find("balancer checks: ");
  ASSERT_NE(std::string::npos, summary) << log;
  EXPECT_GT(std::atol(log.c_str() + summary + std::strlen("balancer checks: ")), 0) << log;
}

// PROXY headers sent straight to orda-dispatch: believed from the trusted address only, refused
// from any other; a malformed one refused; a value of ORDA_CLIENT_ADDR the dispatcher inherited
// never reaches a server.
TEST_F(ProxyPeer, DispatcherBelievesOnlyTrustedProxies) {
  e2e::Dispatcher d(Tvpath(), {"--trusted-proxy", "127.0.0.5/32"},
                    {"ORDA_LOGGING=1", "ORDA_CLIENT_ADDR=127.0.0.2"});
  ASSERT_GT(d.port(), 0) << d.Log();
  Bytes badFamily = V2("127.0.0.2", "127.0.0.1", 1, 5);
  struct Case {
    const char *id;
    const char *source;
    Bytes prefix;
    const char *word0;
    int32_t status;
    const char *message; // a part of the refusal's message ("" for none)
    const char *client;  // the record's client address (nullptr: no record)
  } cases[] = {
      {"trusted-v2", "127.0.0.5", V2("127.0.0.2", "127.0.0.1"), "10.0.0.9", 0, "", "127.0.0.2"},
      {"trusted-v2-mapped", "127.0.0.5", V2Six("::ffff:127.0.0.2", "::ffff:127.0.0.1"), "10.0.0.9",
       0, "", "127.0.0.2"},
      {"trusted-v1-refused", "127.0.0.5", Text("PROXY TCP4 127.0.0.3 127.0.0.1 5 6\r\n"),
       "10.0.0.9", -1, "", "127.0.0.3"},
      // A remote client naming the loopback address is not exempt: the lists refuse it.
      {"remote-client-loopback-word", "127.0.0.5", Text("PROXY TCP4 192.0.2.7 127.0.0.1 5 6\r\n"),
       "127.0.0.1", -1, "", "192.0.2.7"},
      {"ipv6-client", "127.0.0.5", V2Six("2001:db8::1", "2001:db8::2"), "10.0.0.9", -1, "",
       "0.0.0.0"},
      {"trusted-local-command", "127.0.0.5", V2("", "", 0), "10.0.0.9", -1, "", "127.0.0.5"},
      {"trusted-without-header", "127.0.0.5", {}, "10.0.0.9", -1, "", "127.0.0.5"},
      {"inherited-value-removed", "127.0.0.3", {}, "10.0.0.9", -1, "", "127.0.0.3"},
      {"untrusted-header", "127.0.0.6", V2("127.0.0.2", "127.0.0.1"), "10.0.0.9", -1001,
       "PROXY header from 127.0.0.6, which is not a trusted proxy", nullptr},
      {"untrusted-v1", "127.0.0.3", Text("PROXY TCP4 127.0.0.2 127.0.0.1 5 6\r\n"), "10.0.0.9",
       -1001, "not a trusted proxy", nullptr},
      {"malformed", "127.0.0.5", badFamily, "10.0.0.9", -1001, "malformed PROXY header", nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const size_t before = Records(LogPath()).size();
    e2e::Reply r = Ask(d.port(), "127.0.0.1", c.source, c.prefix, c.word0);
    ASSERT_EQ(0, r.decode) << "row " << i << " " << c.id << "\n" << d.Log();
    EXPECT_EQ(c.status, r.reply.status) << "row " << i << " " << c.id << ": " << r.reply.message;
    EXPECT_NE(std::string::npos, std::string(r.reply.message).find(c.message))
        << "row " << i << " " << c.id << ": " << r.reply.message;
    const std::string row = "row " + std::to_string(i) + " " + c.id;
    const acctlog::Record rec = NewRecord(LogPath(), before, c.client, row);
    if (c.client != nullptr) {
      EXPECT_EQ(rec.status, c.status) << row;
    }
  }
  EXPECT_NE(std::string::npos,
            d.Log().find("refused: PROXY header from 127.0.0.6, which is not a trusted proxy"))
      << d.Log();
  EXPECT_NE(std::string::npos, d.Log().find("an IPv6 client, no IPv4 address")) << d.Log();
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// orda-launch on an accepted connection (as a socket unit hands it over), the PROXY header and
// the request sent by the test from 127.0.0.1.
TEST_F(ProxyPeer, LaunchBelievesOnlyTrustedProxies) {
  struct Case {
    const char *id;
    bool trust; // --trusted-proxy 127.0.0.1/32
    Bytes prefix;
    int32_t status;
    const char *client; // the record's client (nullptr: no record)
    const char *logged; // a part of the launcher's log line
  } cases[] = {
      {"trusted-v2", true, V2("127.0.0.2", "127.0.0.9"), 0, "127.0.0.2", "client=127.0.0.2:40000"},
      {"trusted-v1", true, Text("PROXY TCP4 127.0.0.3 127.0.0.9 5 6\r\n"), -1, "127.0.0.3",
       "proxy=\"PROXY v1 from 127.0.0.1\""},
      {"trusted-without-header", true, {}, -1, "127.0.0.1", "peer=127.0.0.1:"},
      {"untrusted", false, V2("127.0.0.2", "127.0.0.9"), -1001, nullptr,
       "PROXY header from 127.0.0.1, which is not a trusted proxy"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    e2e::TempDir work;
    const size_t before = Records(LogPath()).size();
    e2e::RunJob job;
    job.program = e2e::BinPath("orda-launch");
    job.argv = {job.program, "--workdir", work.path()};
    if (c.trust)
      job.argv.insert(job.argv.end(), {"--trusted-proxy", "127.0.0.1/32"});
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + Tvpath());
    job.env.push_back("ORDA_LOGGING=1");
    job.env.push_back("ORDA_CLIENT_ADDR=127.0.0.2"); // inherited: never passed on
    job.link = e2e::Link::kTcp;
    job.input = std::string(c.prefix.begin(), c.prefix.end());
    const Bytes request = tools::BuildRequest(e2e::ClientFields("10.0.0.9"), "MODIS 1KM 1", false);
    job.input.append(request.begin(), request.end());
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_EQ(0, r.decode) << "row " << i << " " << c.id << ": " << r.Describe();
    EXPECT_EQ(c.status, r.reply.status) << "row " << i << " " << c.id << ": " << r.reply.message;
    EXPECT_NE(std::string::npos, r.err.find(c.logged))
        << "row " << i << " " << c.id << ": " << r.err;
    const std::string row = "row " + std::to_string(i) + " " + c.id;
    const acctlog::Record rec = NewRecord(LogPath(), before, c.client, row);
    if (c.client != nullptr) { // word 0 was given: the record keeps it
      EXPECT_EQ(rec.serverAddr, Word("10.0.0.9")) << row;
    }
  }
}

// orda-http: the HTTP client's address reaches the server (and the record); forwarding headers
// count from a trusted proxy only. Then a real HAProxy in HTTP mode (option forwardfor) in front.
TEST_F(ProxyPeer, HttpGatewayHandsOnItsClient) {
  ASSERT_TRUE(e2e::Exists(kHaproxy))
      << "haproxy is not installed (scripts/bootstrap --test installs it)";
  e2e::TempDir dir;
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVPATH=" + Tvpath());
  env.push_back("ORDA_LOGGING=1");
  env.push_back("ORDA_CLIENT_ADDR=127.0.0.2"); // inherited: never passed on
  e2e::Background gw({e2e::BinPath("orda-http"), "--port", "0", "--port-file", dir.Path("port"),
                      "--workdir", dir.path(), "--trusted-proxy", "127.0.0.5/32", "--trusted-proxy",
                      "127.0.0.1"},
                     env, dir.Path("gw.log"));
  int port = 0;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        const std::string p = e2e::ReadFile(dir.Path("port"));
        port = !p.empty() && p.back() == '\n' ? std::atoi(p.c_str()) : 0;
        return port > 0 || !gw.Running();
      },
      30));
  ASSERT_GT(port, 0) << gw.Log();

  const std::string items = "/collections/MODIS.1KM/items"; // every image: the server completes
  struct Case {
    const char *id;
    const char *source;
    std::vector<std::string> headers;
    int status;
    const char *client; // the record's client address
  } direct[] = {
      {"admitted", "127.0.0.2", {}, 200, "127.0.0.2"},
      {"refused", "127.0.0.3", {}, 403, "127.0.0.3"},
      {"untrusted-xff-ignored", "127.0.0.3", {"X-Forwarded-For: 127.0.0.2"}, 403, "127.0.0.3"},
      {"untrusted-forwarded-ignored", "127.0.0.3", {"Forwarded: for=127.0.0.2"}, 403, "127.0.0.3"},
      {"trusted-xff", "127.0.0.5", {"X-Forwarded-For: 127.0.0.2"}, 200, "127.0.0.2"},
      {"trusted-xff-rightmost",
       "127.0.0.5",
       {"X-Forwarded-For: 127.0.0.2, 127.0.0.3"},
       403,
       "127.0.0.3"},
      {"trusted-forwarded",
       "127.0.0.5",
       {"Forwarded: for=\"127.0.0.2:4000\";proto=http"},
       200,
       "127.0.0.2"},
      {"trusted-malformed", "127.0.0.5", {"X-Forwarded-For: 127.0.0.2 junk"}, 403, "0.0.0.0"},
      {"trusted-headers-disagree",
       "127.0.0.5",
       {"Forwarded: for=127.0.0.2", "X-Forwarded-For: 127.0.0.3"},
       403,
       "0.0.0.0"},
      {"trusted-without-header", "127.0.0.5", {}, 403, "127.0.0.5"},
  };
  for (size_t i = 0; i < std::size(direct); ++i) {
    const Case &c = direct[i];
    const size_t before = Records(LogPath()).size();
    EXPECT_EQ(c.status, HttpGet(port, c.source, items, c.headers))
        << "row " << i << " " << c.id << "\n"
        << gw.Log();
    const std::string row = "row " + std::to_string(i) + " " + c.id;
    EXPECT_EQ(NewRecord(LogPath(), before, c.client, row).status, c.status == 200 ? 0 : -1) << row;
  }

  // HAProxy in HTTP mode adds X-Forwarded-For with the client it saw, after any the client
  // sent; it reaches the gateway from 127.0.0.1, a trusted proxy.
  const std::string cfg = dir.Write("http.cfg", "global\n"
                                                "    log stderr format short local0 info\n"
                                                "defaults\n"
                                                "    mode http\n"
                                                "    log global\n"
                                                "    timeout connect 2s\n"
                                                "    timeout client 60s\n"
                                                "    timeout server 60s\n"
                                                "frontend web\n"
                                                "    bind \"${FRONT}\"\n"
                                                "    option forwardfor\n"
                                                "    default_backend gateway\n"
                                                "backend gateway\n"
                                                "    server gw \"${GATEWAY}\"\n");
  std::unique_ptr<e2e::Background> hap;
  const int front = StartHaproxy(
      cfg,
      [&](int p) {
        std::vector<std::string> henv = e2e::BaseEnv();
        henv.push_back("FRONT=127.0.0.1:" + std::to_string(p));
        henv.push_back("GATEWAY=127.0.0.1:" + std::to_string(port));
        return henv;
      },
      [&](int p) { return HttpGet(p, "127.0.0.1", "/healthz", {}) == 200; },
      dir.Path("haproxy.log"), &hap);
  ASSERT_GT(front, 0) << hap->Log();
  Case behind[] = {
      {"haproxy-admitted", "127.0.0.2", {}, 200, "127.0.0.2"},
      {"haproxy-refused", "127.0.0.3", {}, 403, "127.0.0.3"},
      {"haproxy-forged-xff", "127.0.0.3", {"X-Forwarded-For: 127.0.0.2"}, 403, "127.0.0.3"},
  };
  for (size_t i = 0; i < std::size(behind); ++i) {
    const Case &c = behind[i];
    const size_t before = Records(LogPath()).size();
    EXPECT_EQ(c.status, HttpGet(front, c.source, items, c.headers))
        << "row " << i << " " << c.id << "\n"
        << hap->Log() << gw.Log();
    (void)NewRecord(LogPath(), before, c.client, "row " + std::to_string(i) + " " + c.id);
  }
  EXPECT_TRUE(hap->Stop(SIGTERM));
  EXPECT_TRUE(gw.Stop(SIGTERM));
}

} // namespace

namespace {

// A --trusted-proxy that is no address block is a usage fault of every front (exit status 2),
// before anything is served; a sound one is taken.
TEST(ProxyOptions, TrustedProxyBlocksAreChecked) {
  e2e::TempDir out;
  struct Case {
    const char *block;
    int status;
  } cases[] = {{"10.0.0.0/8", 0}, {"2001:db8::/32", 0}, {"127.0.0.1", 0},
               {"10.0.0.1/8", 2}, {"10.0.0.0/33", 2},   {"proxy.example", 2},
               {"", 2},           {"10.0.0.0/8 ", 2},   {"::1/129", 2}};
  for (const char *front : {"orda-dispatch", "orda-launch", "orda-http"}) {
    if (!e2e::Built(front))
      continue;
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(cases[i].status,
                e2e::RunToEnd({e2e::BinPath(front), "--trusted-proxy", cases[i].block, "--help"},
                              out.Path("out")))
          << front << " row " << i << " \"" << cases[i].block << "\"";
  }
}

} // namespace

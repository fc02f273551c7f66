// The causes on the notes channel: the real servers, run on a broken site or with a request
// they cannot serve, say why as "diag KIND TEXT" lines on their notes channel, while the reply
// stays byte for byte what the same run without a channel sends; no cause's text reaches the
// channel with a control byte in it, a flood of faults gives at most 16 lines, and a channel
// that may not be used hears nothing. orda-list warns before sending about what the servers
// would not understand, and sends the request as typed.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "toolkit.h"

namespace {

class DiagSite : public e2e::SiteSuite<DiagSite> {
public:
  static bool WriteSite() {
    return e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005123", "--step", "240",
                          "--tmi-passes", "1", "--quiet", site_->Path("store")},
                         "/dev/null") == 0;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
  static std::string Store() { return site_->Path("store"); }
};

// The diag lines of a notes text, each "KIND TEXT" (TEXT as written, encoded).
std::vector<std::string> DiagLines(const std::string &notes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < notes.size()) {
    size_t end = notes.find('\n', at);
    if (end == std::string::npos)
      end = notes.size();
    const std::string line = notes.substr(at, end - at);
    if (line.rfind("diag ", 0) == 0)
      lines.push_back(line.substr(5));
    at = end + 1;
  }
  return lines;
}

// Every byte of the channel's text is printable ASCII or a line end, every line a note of a
// known form, and it ends with a line end.
void ExpectClean(const std::string &notes, const std::string &what) {
  for (const char ch : notes)
    EXPECT_TRUE((ch >= 0x20 && ch <= 0x7E) || ch == '\n')
        << what << ": byte " << static_cast<int>(static_cast<unsigned char>(ch));
  if (!notes.empty()) {
    EXPECT_EQ('\n', notes.back()) << what;
  }
  size_t at = 0;
  while (at < notes.size()) {
    const size_t end = notes.find('\n', at);
    const std::string line = notes.substr(at, end - at);
    EXPECT_TRUE(line.rfind("diag ", 0) == 0 || line.rfind("image ", 0) == 0)
        << what << ": " << line;
    at = end == std::string::npos ? notes.size() : end + 1;
  }
}

// A server address word outside the loopback, whose requests are accounted.
std::string OutsideAddress() {
  const unsigned char outside[4] = {10, 0, 0, 1};
  int32_t word;
  std::memcpy(&word, outside, 4);
  return std::to_string(word);
}

// One case: the server, the request, the site's files (written into a fresh directory that
// stands for {site}), the environment beyond BaseEnv ("{store}" and "{site}" replaced), and
// what the run must show.
struct Case {
  const char *name;
  const char *server;
  std::string request;
  std::vector<std::pair<std::string, std::string>> files; // name -> content
  std::vector<std::string> env;
  bool outsideAddress;            // argv's server address outside the loopback (accounted)
  int status;                     // the reply's status code
  const char *kind;               // the diag expected
  std::vector<std::string> named; // texts it must hold (encoded form)
};

std::string Fill(std::string text, const std::string &store, const std::string &site) {
  for (const auto &[from, to] : {std::pair<std::string, std::string>{"{store}", store},
                                 std::pair<std::string, std::string>{"{site}", site}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  }
  return text;
}

e2e::RunResult RunCase(const Case &c, const std::string &store, const e2e::TempDir &site,
                       bool notes, const std::vector<std::string> &extraEnv = {}) {
  for (const auto &[name, content] : c.files)
    site.Write(name, Fill(content, store, site.path()));
  e2e::TempDir work;
  e2e::RunJob job;
  job.program = e2e::BinPath(c.server);
  job.argv = e2e::ServerArgv(c.server, c.request);
  if (c.outsideAddress)
    job.argv[1] = OutsideAddress();
  job.workdir = work.path();
  job.env = e2e::BaseEnv();
  job.env.push_back("TVSCANINDEX=off");
  for (const std::string &e : c.env)
    job.env.push_back(Fill(e, store, site.path()));
  for (const std::string &e : extraEnv)
    job.env.push_back(e);
  job.link = e2e::Link::kSocketPair;
  job.notes = notes;
  return e2e::RunServer(job);
}

TEST_F(DiagSite, EachCauseIsSaid) {
  const std::string dailyMask = "/modis/M?D021KM.A(YYYY)(DDD).*.hdf";
  const Case cases[] = {
      {"no TVPATH",
       "korvanix",
       "MODIS 1KM ALL",
       {},
       {},
       false,
       -30,
       "table",
       {"RESOLV.SRV not found", "TVPATH unset"}},
      {"no table along TVPATH",
       "pelixond",
       "TMI ALL ALL",
       {{"empty/.keep", ""}},
       {"TVPATH={site}/empty"},
       false,
       -30,
       "table",
       {"RESOLV.SRV not found", "TVPATH={site}/empty", "LWPATH.NAM redirects nothing"}},
      {"table redirected to a missing directory",
       "korvanix",
       "MODIS 1KM ALL",
       {{"LWPATH.NAM", "RESOLV.SRV {site}/gone\n"}},
       {"TVPATH={site}"},
       false,
       -30,
       "table",
       {"{site}/gone/RESOLV.SRV", "LWPATH.NAM sends it to {site}/gone"}},
      {"dataset not in the table",
       "korvanix",
       "MODIS 1KMX ALL",
       {},
       {"TVPATH={store}"},
       false,
       -30,
       "dataset",
       {"\"MODIS 1KMX\"", "{store}/RESOLV.SRV", "nearest: MODIS 1KM, MODIS HKM, MODIS QKM"}},
      {"TMI dataset not in the table",
       "pelixond",
       "TMI AL ALL",
       {},
       {"TVPATH={store}"},
       false,
       -30,
       "dataset",
       {"\"TMI AL\"", "nearest: TMI ALL"}},
      {"a table line that does not read",
       "korvanix",
       "MODIS 1KM ALL",
       {{"RESOLV.SRV", "N1=MODIS,N2=1KM,R1=many,MASK={store}/modis/*.hdf\n"}},
       {"TVPATH={site}"},
       false,
       0, // the lookup's fault does not end the listing
       "dataset",
       {"line 1 of {site}/RESOLV.SRV", "R1"}},
      {"DAY=banana",
       "korvanix",
       "MODIS 1KM ALL DAY=banana",
       {},
       {"TVPATH={store}"},
       false,
       -30,
       "value",
       {"DAY value \"banana\"", "2005123"}},
      {"DAY=2005999",
       "korvanix",
       "MODIS 1KM ALL DAY=2005999",
       {},
       {"TVPATH={store}"},
       false,
       -30,
       "value",
       {"DAY value \"2005999\"", "day of year"}},
      {"TIME=25:00",
       "pelixond",
       "TMI ALL ALL TIME=25:00",
       {},
       {"TVPATH={store}"},
       false,
       -30,
       "value",
       {"TIME value \"25:00\"", "10:00"}},
      {"DATE=2005124",
       "korvanix",
       "MODIS 1KM ALL DATE=2005124",
       {},
       {"TVPATH={store}"},
       false,
       0,
       "keyword",
       {"\"DATE\"", "did you mean DAY?"}},
      {"mask directory missing",
       "korvanix",
       "MODIS 1KM ALL",
       {{"RESOLV.SRV", "N1=MODIS,N2=1KM,K=MODS,MASK={site}/nodir/M*.hdf\n"}},
       {"TVPATH={site}"},
       false,
       -30,
       "mask",
       {"{site}/nodir", "does not exist"}},
      {"mask reaching no file",
       "korvanix",
       "MODIS 1KM ALL",
       {{"RESOLV.SRV", "N1=MODIS,N2=1KM,K=MODS,MASK={store}/modis/NONE*.hdf\n"}},
       {"TVPATH={site}"},
       false,
       -30,
       "mask",
       {"{store}/modis/NONE*.hdf", "reaches no file"}},
      {"mask needs a day",
       "korvanix",
       "MODIS DAILY ALL",
       {},
       {"TVPATH={store}"},
       false,
       -30,
       "mask",
       {"{store}" + dailyMask, "needs a day", "no DAY"}},
      {"accounting log in a missing directory",
       "korvanix",
       "MODIS 1KM 1 1",
       {{"LWPATH.NAM", "SERVER.LOG {site}/nolog/dir\n"}},
       {"TVPATH={site}:{store}", "ORDA_LOGGING=1"},
       true,
       0,
       "accounting",
       {"{site}/nolog/dir/SERVER.LOG", "does not exist", "LWPATH.NAM sends it to"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir siteA, siteB;
    const e2e::RunResult plain = RunCase(c, Store(), siteA, false);
    const e2e::RunResult told = RunCase(c, Store(), siteB, true);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(plain));
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(told));
    EXPECT_EQ(c.status, told.reply.status) << told.Describe();
    // The reply is the same with and without the channel (the sites differ only in their
    // directory's name, which no reply carries); an accounted request's trailer carries its
    // times, so there the images and the status and message are compared.
    if (c.outsideAddress) {
      ASSERT_GE(plain.bytes.size(), 92u);
      ASSERT_EQ(plain.bytes.size(), told.bytes.size());
      EXPECT_TRUE(std::equal(plain.bytes.begin(), plain.bytes.end() - 92, told.bytes.begin()));
      EXPECT_EQ(plain.reply.status, told.reply.status);
      EXPECT_STREQ(plain.reply.message, told.reply.message);
    } else {
      EXPECT_EQ(plain.bytes, told.bytes);
    }
    EXPECT_TRUE(plain.notes.empty());
    ExpectClean(told.notes, c.name);
    const std::vector<std::string> lines = DiagLines(told.notes);
    bool found = false;
    for (const std::string &line : lines) {
      if (line.rfind(std::string(c.kind) + ' ', 0) != 0)
        continue;
      bool all = true;
      for (const std::string &n : c.named)
        all = all && line.find(Fill(n, Store(), siteB.path())) != std::string::npos;
      found = found || all;
    }
    EXPECT_TRUE(found) << "no diag " << c.kind << " naming the cause in:\n" << told.notes;
    EXPECT_LE(lines.size(), 16u);
  }
}

// A normal listing says no cause.
TEST_F(DiagSite, NothingForAGoodRequest) {
  for (const auto &[server, request] :
       {std::pair<const char *, const char *>{"korvanix",
                                              "MODIS 1KM ALL DAY=2005123 TIME=0:00 23:59"},
        {"pelixond", "TMI ALL ALL BAND=1"}}) {
    e2e::TempDir site;
    const Case c{"good", server, request, {}, {"TVPATH={store}"}, false, 0, "", {}};
    const e2e::RunResult r = RunCase(c, Store(), site, true);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_GT(r.reply.nimages, 0) << request;
    EXPECT_TRUE(DiagLines(r.notes).empty()) << request << ":\n" << r.notes;
  }
}

// With TRACE=1 the causes are in the trace file too.
TEST_F(DiagSite, CausesAreTraced) {
  std::string trace;
  const e2e::RunResult r =
      e2e::RunRequest("korvanix", "MODIS 1KMX ALL TRACE=1 DATE=1", Store(), &trace);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_NE(std::string::npos, trace.find("DIAG dataset: dataset \"MODIS 1KMX\" is not in"))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("DIAG keyword: keyword \"DATE\"")) << trace;
}

// Text from the request never reaches the channel raw: control bytes in the dataset's name, a
// keyword and a value come out as %XX.
TEST_F(DiagSite, HostileTextIsEncoded) {
  struct Hostile {
    std::string request;
    const char *kind;
    const char *encoded;
  } cases[] = {
      {"MODIS \x01\x7f\x1b[2J ALL", "dataset", "\"MODIS %01%7F%1B[2J\""},
      {"MODIS 1KM ALL \x1b[1mbold\x07=1", "keyword", "\"%1B[1MBOLD%07\""},
      {"MODIS 1KM ALL DAY=a\nb%0A", "value", "\"a%0Ab%250A\""},
      {"MODIS 1KM ALL TIME=\r9x", "value", "\"%0D9x\""},
  };
  for (const Hostile &h : cases) {
    SCOPED_TRACE(h.encoded);
    e2e::TempDir site;
    const Case c{"hostile", "korvanix", h.request, {}, {"TVPATH={store}"}, false, 0, "", {}};
    const e2e::RunResult plain = RunCase(c, Store(), site, false);
    const e2e::RunResult r = RunCase(c, Store(), site, true);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(plain.bytes, r.bytes);
    ExpectClean(r.notes, h.encoded);
    bool found = false;
    for (const std::string &line : DiagLines(r.notes))
      found = found || (line.rfind(std::string(h.kind) + ' ', 0) == 0 &&
                        line.find(h.encoded) != std::string::npos);
    EXPECT_TRUE(found) << r.notes;
  }
}

// Thousands of unknown keywords and bad values: at most 16 lines, the reply unchanged.
TEST_F(DiagSite, FloodIsCapped) {
  std::string request = "MODIS 1KMX ALL";
  for (int i = 0; i < 3000; ++i)
    request += (i % 2 == 0 ? " UNKNOWN" + std::to_string(i) + "=1" : " DAY=x" + std::to_string(i));
  e2e::TempDir site;
  const Case c{"flood", "korvanix", request, {}, {"TVPATH={store}"}, false, -30, "", {}};
  const e2e::RunResult plain = RunCase(c, Store(), site, false);
  const e2e::RunResult r = RunCase(c, Store(), site, true);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(plain.bytes, r.bytes);
  ExpectClean(r.notes, "flood");
  EXPECT_EQ(16u, DiagLines(r.notes).size()) << r.notes.substr(0, 2000);
}

// A channel that may not be used hears nothing, and the reply stays the same: ORDA_NOTES_FD
// unset, naming the connection (0, 1, 2) or no open descriptor.
TEST_F(DiagSite, NoChannelNoChange) {
  for (const char *request : {"MODIS 1KMX ALL DATE=1 DAY=banana", "MODIS 1KM ALL DATE=2005124"}) {
    e2e::TempDir site;
    const Case c{"no channel", "korvanix", request, {}, {"TVPATH={store}"}, false, 0, "", {}};
    const e2e::RunResult plain = RunCase(c, Store(), site, false);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(plain));
    for (const char *value : {"0", "1", "2", "40", "x"}) {
      const e2e::RunResult r =
          RunCase(c, Store(), site, false, {std::string("ORDA_NOTES_FD=") + value});
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ(plain.bytes, r.bytes) << request << " ORDA_NOTES_FD=" << value;
      EXPECT_EQ(std::string::npos, r.err.find("diag")) << r.err;
    }
  }
}

// ---- orda-list's warnings ----

// A fake dispatcher on a loopback port: takes one connection, reads what comes for a few
// seconds or until `want` bytes have come, then closes.
class FakePeer {
public:
  explicit FakePeer(size_t want) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, want] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0)
        return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        return;
      char buf[4096];
      for (;;) { // a little longer once all is there: anything more would be seen too
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, got_.size() < want ? 10000 : 300) <= 0)
          break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
          break;
        got_.insert(got_.end(), buf, buf + n);
      }
      ::close(fd);
    });
  }
  ~FakePeer() {
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      ::close(listener_);
  }
  int port() const { return port_; }
  // What came, once the peer is done.
  std::vector<unsigned char> Got() {
    if (thread_.joinable())
      thread_.join();
    return got_;
  }

private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<unsigned char> got_;
};

TEST(OrdaListWarnings, Table) {
  struct Row {
    std::string request;
    std::vector<std::string> warned; // texts the warnings must hold; empty: no warning
  } rows[] = {
      {"MODIS 1KM ALL DATE=2005124", {"keyword \"DATE\"", "did you mean DAY?"}},
      {"MODIS 1KM ALL DAY=banana", {"DAY value \"banana\""}},
      {"MODIS 1KM ALL TIME=25:00", {"TIME value \"25:00\""}},
      {"MODIS 1KM ALL DAY=2005123", {}},
      {"MODIS 1KM ALL TIME=10:00", {}},
      {"MODIS 1KM ALL DAY=2005123 TIME=10:00 BAND=ALL", {}},
      {"MODIS 1KM ALL \x1b[31m=1", {"keyword \"\\x1B[31M\""}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.request);
    tools::RequestFields f = e2e::ClientFields("127.0.0.1");
    const std::vector<unsigned char> expected = tools::BuildRequest(f, row.request, false);
    FakePeer peer(expected.size());
    ASSERT_GT(peer.port(), 0);
    e2e::RunJob job;
    job.program = e2e::BinPath("orda-list");
    job.argv = {"orda-list", "--port",    std::to_string(peer.port()),
                "--timeout", "5",         "--user",
                "JOE",       "--project", "1234",
                "--service", "DIRS",      "--server-addr",
                "127.0.0.1", row.request};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 30;
    const e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    // The request went out as typed.
    EXPECT_EQ(expected, peer.Got());
    size_t warnings = e2e::Occurrences(r.err, "orda-list: warning: ");
    if (row.warned.empty()) {
      EXPECT_EQ(0u, warnings) << r.err;
    } else {
      EXPECT_GE(warnings, 1u) << r.err;
      for (const std::string &w : row.warned)
        EXPECT_NE(std::string::npos, r.err.find(w)) << r.err;
    }
    for (const char ch : r.err)
      EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch <= 0x7E)) << static_cast<int>(ch);
  }
}

} // namespace

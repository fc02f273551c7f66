// Admission and accounting seen from outside: real server processes started the way the
// dispatcher starts them, a real loopback TCP connection on descriptors 0 and 1, access lists
// and the accounting log in a temporary search path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e_util.h"
#include "testutil.h"

namespace {

constexpr int kRecordBytes = 256;

// The programs that run the admission check at start-up; one not built is skipped.
const char *const kServers[] = {"tv-test-server", "korvanix", "pelixond"};

// The status a request should end with: a refusal code as it stands; for an admitted request
// 0 from the test server, and from a real server whatever its own work gave, as long as that
// is no refusal code.
int expected(const char *server, int want, int got) {
  if (want != 0 || std::strcmp(server, "tv-test-server") == 0)
    return want;
  return got == -1 || got == -100 ? 0 : got;
}

// The decimal text of a dotted IPv4 address as the dispatcher passes it in argv[1].
std::string addrText(const char *dotted) {
  return std::to_string(static_cast<int32_t>(inet_addr(dotted)));
}

using tvtest::beWord;
using tvtest::hostWord;

// The request text held in words 10-39 of a record, up to its first NUL or trailing blanks.
std::string recordRequest(const std::string &record) {
  std::string text = record.substr(40, 120);
  text = text.substr(0, text.find('\0'));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// One request against a server with the lists of a temporary search path.
struct Request {
  std::string program = "tv-test-server";
  std::string text = "TMI ALL";
  std::string addr = addrText("10.0.0.9"); // argv[1]: not the loopback address
  std::string user = "TEST";
  std::string project = "1234";
  bool logging = true;
  const char *throttle = nullptr;
  e2e::Link link = e2e::Link::kTcp;
};

e2e::RunResult run(const e2e::TempDir &dir, const Request &req) {
  e2e::RunJob job;
  job.program = e2e::BinPath(req.program);
  job.argv = e2e::ServerArgv(req.program, req.text);
  job.argv[1] = req.addr;
  job.argv[3] = e2e::WordText(req.user);
  job.argv[4] =
      std::to_string(static_cast<int32_t>(htonl(static_cast<uint32_t>(std::stoul(req.project)))));
  job.workdir = dir.path();
  job.env = e2e::BaseEnv();
  job.env.push_back("TVPATH=" + dir.Path("lists"));
  if (req.logging)
    job.env.push_back("ORDA_LOGGING=1");
  if (req.throttle)
    job.env.push_back(std::string("ORDA_THROTTLE=") + req.throttle);
  job.link = req.link;
  return e2e::RunServer(job);
}

TEST(Admission, ListsDecideOverLoopbackTcp) {
  struct Case {
    const char *file;            // list file in the search path (null: none)
    const char *content;         // its lines
    const char *addr;            // argv[1] as a dotted address
    std::string text;            // request text
    int status;                  // trailer code
    int records;                 // records in SERVER.LOG afterwards
    const char *file2 = nullptr; // a second list file (null: none)
    const char *content2 = "";
  } cases[] = {
      // No list at all: admitted and logged.
      {nullptr, "", "10.0.0.9", "TMI ALL", 0, 1},
      {"SERVER.IP", "127.0.0.0 255.0.0.0\n", "10.0.0.9", "TMI ALL", 0, 1},
      {"SERVER.IP", "10.1.0.0 255.255.0.0\n", "10.0.0.9", "TMI ALL", -1, 1},
      // The loopback word over a loopback connection: no list is read, nothing is logged.
      {"SERVER.IP", "10.1.0.0 255.255.0.0\n", "127.0.0.1", "TMI ALL", 0, 0},
      // Any matching file of a kind admits; the group of S.G is G.
      {"TMI.ALL.IP", "127.0.0.1\n", "10.0.0.9", "TMI ALL", 0, 1},
      {"TMI.IP", "127.0.0.1\n", "10.0.0.9", "SITE.TMI ALL", 0, 1},
      {"TMI.IP", "10.1.0.0 255.255.0.0\n", "10.0.0.9", "SITE.TMI ALL", -1, 1},
      {"TMI.ALL.IP", "127.0.0.1\n", "10.0.0.9", "TMI ALL", 0, 1, "SERVER.IP",
       "10.1.0.0 255.255.0.0\n"},
      {"TMI.ALL.IP", "10.9.9.9\n", "10.0.0.9", "TMI ALL", -1, 1, "SERVER.IP",
       "10.1.0.0 255.255.0.0\n"},
      // Every kind must admit.
      {"SERVER.IP", "127.0.0.1\n", "10.0.0.9", "TMI ALL", -1, 1, "SERVER.USR", "JOE\n"},
      {"SERVER.IP", "127.0.0.1\n", "10.0.0.9", "TMI ALL", 0, 1, "TMI.PRJ", "1234\n"},
      // User and project lists.
      {"SERVER.USR", "TEST the test user\n", "10.0.0.9", "TMI ALL", 0, 1},
      {"SERVER.USR", "JOE\n", "10.0.0.9", "TMI ALL", -1, 1},
      {"SERVER.PRJ", "1234\n", "10.0.0.9", "TMI ALL", 0, 1},
      {"SERVER.PRJ", "99\n", "10.0.0.9", "TMI ALL", -1, 1},
      // Names longer than 39 characters are built whole.
      {"TMI.A_DESCRIPTOR_WITH_A_VERY_LONG_NAME_X.IP", "10.1.0.0 255.255.0.0\n", "10.0.0.9",
       "TMI A_DESCRIPTOR_WITH_A_VERY_LONG_NAME_X", -1, 1},
  };
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case &c = cases[i];
      SCOPED_TRACE(testing::Message() << server << " row " << i << ": " << c.text << " / "
                                      << (c.file ? c.file : "-") << " " << c.content);
      e2e::TempDir dir;
      dir.Write("lists/.keep", "");
      if (c.file)
        dir.Write(std::string("lists/") + c.file, c.content);
      if (c.file2)
        dir.Write(std::string("lists/") + c.file2, c.content2);
      Request req;
      req.program = server;
      req.addr = addrText(c.addr);
      req.text = c.text;
      e2e::RunResult r = run(dir, req);
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ(r.reply.status, expected(server, c.status, r.reply.status)) << r.Describe();
      if (c.status == -1) {
        EXPECT_STREQ(r.reply.message, "Accounting data was not valid");
      }
      const std::string log = e2e::ReadFile(dir.Path("lists/SERVER.LOG"));
      ASSERT_EQ(log.size(), size_t(kRecordBytes) * static_cast<size_t>(c.records));
      if (c.records == 1) {
        EXPECT_EQ(beWord(log, 42), r.reply.status);
        EXPECT_EQ(hostWord(log, 2), static_cast<int32_t>(inet_addr("127.0.0.1")));
        EXPECT_EQ(hostWord(log, 0), static_cast<int32_t>(inet_addr(c.addr)));
        EXPECT_EQ(recordRequest(log), c.text);
      }
    }
  }
}

// A list name that exists but cannot be read as a regular file refuses every request, through
// the whole start-up of a server: a dangling symbolic link fails closed like a FIFO, a
// directory or a file the server may not read, while a regular list (also one reached through
// a link) decides by its lines and a name that does not exist admits. The list lies in the
// second TVPATH directory, so it is found by search, not as the default. A privileged test
// process runs the server as nobody, since permission bits do not hold back root.
TEST(Admission, ListsThatCannotBeReadRefuseEveryone) {
  enum class Kind { kNone, kRegular, kLinked, kDangling, kFifo, kDirectory, kUnreadable };
  struct Case {
    Kind kind;
    const char *what;
    int status;
  } cases[] = {
      {Kind::kNone, "no such name", 0},
      {Kind::kRegular, "regular list naming the user", 0},
      {Kind::kLinked, "link to a list naming the user", 0},
      {Kind::kDangling, "dangling symbolic link", -1},
      {Kind::kFifo, "FIFO", -1},
      {Kind::kDirectory, "directory", -1},
      {Kind::kUnreadable, "file without read permission", -1},
  };
  const bool asNobody = ::geteuid() == 0;
  if (asNobody && !e2e::Exists("/usr/bin/setpriv"))
    FAIL() << "setpriv (util-linux) is needed to run a server as another user";
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    for (const char *list : {"SERVER.USR", "TMI.IP", "TMI.ALL.PRJ"}) {
      for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << server << " " << list << " row " << i << ": " << c.what);
        e2e::TempDir dir;
        dir.Write("first/.keep", "");
        dir.Write("lists/.keep", "");
        const std::string path = dir.Path(std::string("lists/") + list);
        const std::string ip = std::string(list).find(".IP") != std::string::npos    ? "127.0.0.1\n"
                               : std::string(list).find(".PRJ") != std::string::npos ? "1234\n"
                                                                                     : "TEST\n";
        switch (c.kind) {
        case Kind::kNone:
          break;
        case Kind::kRegular:
          dir.Write(std::string("lists/") + list, ip);
          break;
        case Kind::kLinked:
          dir.Write("real-list", ip);
          ASSERT_EQ(0, ::symlink(dir.Path("real-list").c_str(), path.c_str()));
          break;
        case Kind::kDangling:
          ASSERT_EQ(0, ::symlink(dir.Path("gone").c_str(), path.c_str()));
          break;
        case Kind::kFifo:
          ASSERT_EQ(0, ::mkfifo(path.c_str(), 0666));
          break;
        case Kind::kDirectory:
          ASSERT_EQ(0, ::mkdir(path.c_str(), 0777));
          break;
        case Kind::kUnreadable:
          dir.Write(std::string("lists/") + list, ip);
          ASSERT_EQ(0, ::chmod(path.c_str(), 0));
          break;
        }
        e2e::RunJob job;
        job.program = e2e::BinPath(server);
        job.argv = e2e::ServerArgv(server, "TMI ALL");
        job.argv[1] = addrText("10.0.0.9");
        job.argv[3] = e2e::WordText("TEST");
        job.argv[4] = std::to_string(static_cast<int32_t>(htonl(1234)));
        if (asNobody) {
          for (const std::string &d : {dir.path(), dir.Path("first"), dir.Path("lists")})
            ASSERT_EQ(0, ::chmod(d.c_str(), 0777));
          std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", job.program};
          argv.insert(argv.end(), job.argv.begin() + 1, job.argv.end());
          job.program = "/usr/bin/setpriv";
          job.argv = argv;
        }
        job.workdir = dir.path();
        job.env = e2e::BaseEnv();
        job.env.push_back("TVPATH=" + dir.Path("first") + ":" + dir.Path("lists"));
        job.env.push_back("ORDA_LOGGING=1");
        job.link = e2e::Link::kTcp;
        e2e::RunResult r = e2e::RunServer(job);
        ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
        EXPECT_EQ(r.reply.status, expected(server, c.status, r.reply.status)) << r.Describe();
        if (c.status == -1) {
          EXPECT_STREQ(r.reply.message, "Accounting data was not valid");
          EXPECT_EQ(r.reply.nimages, 0);
        }
      }
    }
  }
}

TEST(Admission, NothingHappensWithoutLogging) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    e2e::TempDir dir;
    dir.Write("lists/SERVER.IP", "10.1.0.0 255.255.0.0\n");
    dir.Write("lists/SERVER.USR", "NOBODY\n");
    Request req;
    req.program = server;
    req.logging = false;
    e2e::RunResult r = run(dir, req);
    ASSERT_TRUE(r.exited) << server << ": " << r.Describe();
    ASSERT_EQ(r.decode, 0) << server << ": " << r.Describe();
    EXPECT_EQ(r.reply.status, expected(server, 0, r.reply.status)) << server;
    EXPECT_FALSE(e2e::Exists(dir.Path("lists/SERVER.LOG"))) << server;
  }
}

TEST(Admission, LoopbackWordOverAPipeIsLocal) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    e2e::TempDir dir;
    dir.Write("lists/SERVER.IP", "10.1.0.0 255.255.0.0\n");
    Request req;
    req.program = server;
    req.addr = addrText("127.0.0.1");
    req.link = e2e::Link::kPipes;
    e2e::RunResult r = run(dir, req);
    ASSERT_TRUE(r.exited) << server << ": " << r.Describe();
    ASSERT_EQ(r.decode, 0) << server << ": " << r.Describe();
    EXPECT_EQ(r.reply.status, expected(server, 0, r.reply.status)) << server;
    EXPECT_FALSE(e2e::Exists(dir.Path("lists/SERVER.LOG"))) << server;
    // Another word over a pipe goes through the lists; word 2 is 0 without a peer.
    req.addr = addrText("10.0.0.9");
    e2e::RunResult refused = run(dir, req);
    ASSERT_EQ(refused.decode, 0) << server << ": " << refused.Describe();
    EXPECT_EQ(refused.reply.status, -1) << server;
    const std::string log = e2e::ReadFile(dir.Path("lists/SERVER.LOG"));
    ASSERT_EQ(log.size(), size_t(kRecordBytes)) << server;
    EXPECT_EQ(hostWord(log, 2), 0) << server;
  }
}

TEST(Admission, EachListFileReadIsTraced) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    e2e::TempDir dir;
    dir.Write("lists/SERVER.IP", "127.0.0.0 255.0.0.0\n");
    dir.Write("lists/TMI.USR", "TEST\n");
    Request req;
    req.program = server;
    req.text = "TMI ALL TRACE=1";
    e2e::RunResult r = run(dir, req);
    ASSERT_EQ(r.decode, 0) << server << ": " << r.Describe();
    EXPECT_EQ(r.reply.status, expected(server, 0, r.reply.status)) << server;
    const std::string trace = e2e::ReadFile(dir.Path("trce"));
    const std::string lo = std::to_string(static_cast<int32_t>(inet_addr("127.0.0.1")));
    const std::string project = std::to_string(static_cast<int32_t>(htonl(1234)));
    const std::string lines[] = {
        "FILE TMI.ALL.IP: " + lo + " (-1)\r\n",
        "FILE TMI.IP: " + lo + " (-1)\r\n",
        "FILE SERVER.IP: " + lo + " (0)\r\n",
        "FILE TMI.ALL.USR: TEST (-1)\r\n",
        "FILE TMI.USR: TEST (0)\r\n",
        "FILE SERVER.USR: TEST (-1)\r\n",
        "FILE TMI.ALL.PRJ: " + project + " (-1)\r\n",
        "FILE SERVER.PRJ: " + project + " (-1)\r\n",
    };
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
      EXPECT_NE(trace.find(lines[i]), std::string::npos)
          << server << " line " << i << ": " << lines[i] << " in\n"
          << trace;
  }
}

TEST(Admission, GroupWithASlashIsRefusedBeforeAnyOpen) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    e2e::TempDir dir;
    // Lists that would admit, one inside the search path and one outside it.
    dir.Write("lists/SERVER.IP", "127.0.0.0 255.0.0.0\n");
    dir.Write("evil.D.IP", "127.0.0.0 255.0.0.0\n");
    dir.Write("lists/sub/x.D.IP", "127.0.0.0 255.0.0.0\n");
    const char *texts[] = {"/evil D", "sub/x D", "TMI ../../evil", "S../evil D"};
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
      Request req;
      req.program = server;
      req.text = texts[i];
      e2e::RunResult r = run(dir, req);
      ASSERT_TRUE(r.exited) << server << " row " << i << ": " << r.Describe();
      ASSERT_EQ(r.decode, 0) << server << " row " << i << ": " << r.Describe();
      EXPECT_EQ(r.reply.status, -1) << server << " row " << i << ": " << texts[i];
      EXPECT_STREQ(r.reply.message, "Accounting data was not valid") << server << " row " << i;
    }
    EXPECT_EQ(e2e::ReadFile(dir.Path("lists/SERVER.LOG")).size(), 4u * kRecordBytes) << server;
  }
}

TEST(Admission, Throttle) {
  struct Case {
    const char *limit;
    bool logging;
    int status;
  } cases[] = {
      {"0", false, -100},
      {"0", true, -100},
      {"abc", true, 0},
      {"1000000", false, 0},
  };
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      e2e::TempDir dir;
      dir.Write("lists/.keep", "");
      Request req;
      req.program = server;
      req.throttle = cases[i].limit;
      req.logging = cases[i].logging;
      e2e::RunResult r = run(dir, req);
      ASSERT_TRUE(r.exited) << server << " row " << i << ": " << r.Describe();
      ASSERT_EQ(r.decode, 0) << server << " row " << i << ": " << r.Describe();
      EXPECT_EQ(r.reply.status, expected(server, cases[i].status, r.reply.status))
          << server << " row " << i;
      if (cases[i].status == -100) {
        EXPECT_STREQ(r.reply.message, "Server busy, try again later") << server << " row " << i;
      }
      const std::string log = e2e::ReadFile(dir.Path("lists/SERVER.LOG"));
      EXPECT_EQ(log.size(), cases[i].logging ? size_t(kRecordBytes) : 0u) << server << " row " << i;
      if (cases[i].logging && log.size() == size_t(kRecordBytes)) {
        EXPECT_EQ(beWord(log, 42), r.reply.status) << server << " row " << i;
      }
    }
  }
}

TEST(Admission, ConcurrentRequestsLeaveWholeRecords) {
  const char *server = kServers[0];
  e2e::TempDir dir;
  dir.Write("lists/SERVER.IP", "127.0.0.0 255.0.0.0\n");
  constexpr int kRequests = 20;
  std::vector<std::future<int>> runs;
  for (int i = 0; i < kRequests; ++i) {
    runs.push_back(std::async(std::launch::async, [&dir, server, i] {
      Request req;
      req.program = server;
      req.text = "TMI R" + std::to_string(i);
      e2e::RunResult r = run(dir, req);
      return r.exited && r.decode == 0 ? r.reply.status : -99999;
    }));
  }
  for (int i = 0; i < kRequests; ++i)
    EXPECT_EQ(runs[static_cast<size_t>(i)].get(), 0) << "request " << i;
  const std::string log = e2e::ReadFile(dir.Path("lists/SERVER.LOG"));
  ASSERT_EQ(log.size(), size_t(kRecordBytes) * kRequests);
  std::map<std::string, int> seen;
  for (int i = 0; i < kRequests; ++i) {
    const std::string rec = log.substr(size_t(i) * kRecordBytes, kRecordBytes);
    EXPECT_EQ(beWord(rec, 42), 0) << "record " << i;
    EXPECT_EQ(hostWord(rec, 2), static_cast<int32_t>(inet_addr("127.0.0.1"))) << "record " << i;
    ++seen[recordRequest(rec)];
  }
  for (int i = 0; i < kRequests; ++i)
    EXPECT_EQ(seen["TMI R" + std::to_string(i)], 1) << "request " << i;
}

TEST(Admission, UnwritableLogLeavesTheReplyIntact) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    e2e::TempDir dir;
    dir.Write("lists/SERVER.LOG/.keep", ""); // a directory where the log should be
    Request req;
    req.program = server;
    SCOPED_TRACE(server);
    e2e::RunResult r = run(dir, req);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_TRUE(r.reply.has_trailer) << server;
    EXPECT_EQ(r.reply.status, expected(server, 0, r.reply.status)) << server;
    EXPECT_EQ(r.reply.extra_bytes, 0) << server;
  }
}

} // namespace

// ---- Hostile requests and planted files ----

namespace {

// A site written by make-sample-store (one granule every 8 hours), or empty when the program
// is missing or fails.
std::string sampleStore(const e2e::TempDir &dir) {
  if (!e2e::Built("make-sample-store"))
    return "";
  const std::string store = dir.Path("store");
  if (e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "2",
                     "--quiet", store},
                    "/dev/null") != 0)
    return "";
  return store;
}

// A request of a server (the test server unless named) in dir, its working directory, with
// TVPATH dir/lists and extra environment; logging off, so the reply holds no time of day and
// two runs can be compared byte for byte.
e2e::RunResult tracedRun(const e2e::TempDir &dir, const std::string &text,
                         const std::vector<std::string> &extraEnv = {},
                         const char *server = kServers[0]) {
  e2e::RunJob job;
  job.program = e2e::BinPath(server);
  job.argv = e2e::ServerArgv(server, text);
  job.workdir = dir.path();
  job.env = e2e::BaseEnv();
  job.env.push_back("TVPATH=" + dir.Path("lists"));
  job.env.insert(job.env.end(), extraEnv.begin(), extraEnv.end());
  return e2e::RunServer(job);
}

// True when the text holds no control byte except CR LF pairs (the line ends of the trace).
bool onlyCrLfControls(const std::string &text, std::string *where) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      *where = text.substr(i >= 40 ? i - 40 : 0, 80);
      return false;
    }
  }
  return true;
}

// The lines of a trace file (each ended by CR LF; a rest without one is a line too).
std::vector<std::string> traceLines(const std::string &trace) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(trace.substr(at));
      break;
    }
    lines.push_back(trace.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

} // namespace

// The group and descriptor admission reads are those of the whole request, however far from
// its start they lie: padding and a quoted value that runs across character 120 no longer slip
// past the lists, and the record shows the dataset asked for.
TEST(Admission, LongRequestsThroughTheDispatcherMeetTheirLists) {
  if (!e2e::Built("orda-dispatch") || !e2e::Built("korvanix"))
    GTEST_SKIP() << "orda-dispatch or korvanix not built";
  e2e::TempDir dir;
  const std::string store = sampleStore(dir);
  ASSERT_FALSE(store.empty()) << "make-sample-store could not write the store";
  e2e::TempDir lists;
  e2e::Dispatcher d(lists.path() + ":" + store, {}, {"ORDA_LOGGING=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  const std::string quoted = "MODIS 1KM 1 X='" + std::string(150, 'q') + "'";
  struct Case {
    const char *list; // the list that refuses the client 127.0.0.1
    std::string request;
  } cases[] = {
      {"MODIS.IP", "MODIS 1KM 1"},
      {"MODIS.IP", std::string(125, ' ') + "MODIS 1KM 1"},
      {"MODIS.1KM.IP", quoted},
      {"MODIS.1KM.IP", std::string(113, ' ') + "MODIS 1KM 1"},
      {"MODIS.1KM.IP", "TMI ALL" + std::string(200, ' ')}, // the lists of another dataset
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << c.list);
    const bool other = c.request[0] == 'T';
    for (bool admit : {false, true}) {
      ::unlink(lists.Path("MODIS.IP").c_str());
      ::unlink(lists.Path("MODIS.1KM.IP").c_str());
      lists.Write(c.list, admit ? "127.0.0.1\n" : "10.1.0.0 255.255.0.0\n");
      const size_t before = e2e::ReadFile(lists.Path("SERVER.LOG")).size();
      e2e::Reply got = e2e::Ask(d.port(), c.request, e2e::ClientFields("10.0.0.5"));
      ASSERT_EQ(0, got.decode) << d.Log();
      if (other) {
        EXPECT_NE(-1, got.reply.status) << "admit " << admit;
      } else if (admit) {
        EXPECT_EQ(1, got.reply.nimages);
      } else {
        EXPECT_EQ(-1, got.reply.status);
        EXPECT_STREQ("Accounting data was not valid", got.reply.message);
        EXPECT_EQ(0, got.reply.nimages);
      }
      const std::string log = e2e::ReadFile(lists.Path("SERVER.LOG"));
      ASSERT_EQ(before + size_t(kRecordBytes), log.size());
      const std::string rec = log.substr(before);
      if (!other) {
        EXPECT_EQ(0u, recordRequest(rec).rfind("MODIS 1KM 1", 0)) << recordRequest(rec);
      }
    }
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// The redirection table is loaded before admission: the lists and the record are those the
// site moved elsewhere, not stale ones of the search path; admission runs once (one trace line
// per list).
TEST(Admission, RedirectedListsDecideAndAdmissionRunsOnce) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    SCOPED_TRACE(server);
    e2e::TempDir dir;
    const std::string moved = dir.Path("moved");
    dir.Write("lists/SERVER.IP", "10.1.0.0 255.255.0.0\n"); // stale: would refuse
    dir.Write("moved/SERVER.IP", "127.0.0.0 255.0.0.0\n");
    dir.Write("lists/LWPATH.NAM", "SERVER.IP " + moved + "\nSERVER.LOG " + moved + "\n");
    Request req;
    req.program = server;
    req.text = "TMI ALL TRACE=1";
    e2e::RunResult r = run(dir, req);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(r.reply.status, expected(server, 0, r.reply.status));
    EXPECT_FALSE(e2e::Exists(dir.Path("lists/SERVER.LOG")));
    EXPECT_EQ(e2e::ReadFile(dir.Path("moved/SERVER.LOG")).size(), size_t(kRecordBytes));
    EXPECT_EQ(e2e::Occurrences(e2e::ReadFile(dir.Path("trce")), "FILE SERVER.IP:"), 1u);
  }
}

// A list that exists but cannot be read refuses (and the trace says so); project lines without
// leading digits, or with a number beyond 32 bits, hold no project, so project 0 matches none
// of them.
TEST(Admission, ListsFailClosed) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    SCOPED_TRACE(server);
    {
      e2e::TempDir dir;
      dir.Write("lists/SERVER.IP/.keep", ""); // a directory: cannot be read as a list
      Request req;
      req.program = server;
      req.text = "TMI ALL TRACE=1";
      e2e::RunResult r = run(dir, req);
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ(r.reply.status, -1);
      const std::string trace = e2e::ReadFile(dir.Path("trce"));
      EXPECT_NE(trace.find("FILE SERVER.IP: exists but cannot be read, request refused\r\n"),
                std::string::npos)
          << trace;
      EXPECT_EQ(trace.find("TMI ALL"), std::string::npos) << trace; // nothing of the request
    }
    {
      e2e::TempDir dir;
      dir.Write("lists/SERVER.IP", "");
      ASSERT_EQ(::unlink(dir.Path("lists/SERVER.IP").c_str()), 0);
      ASSERT_EQ(::mkfifo(dir.Path("lists/SERVER.IP").c_str(), 0644), 0);
      Request req;
      req.program = server;
      e2e::RunResult r = run(dir, req);
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ(r.reply.status, -1);
    }
    // Nor do numbers beyond the 32-bit project word: they are not wrapped onto project 0.
    for (const char *lines : {"\r\n", " \n", "Projects of the site\n", "\r\n \nTitle\n",
                              "4294967296\n", "-4294967296\n", "18446744073709551616\n"}) {
      e2e::TempDir dir;
      dir.Write("lists/SERVER.PRJ", lines);
      Request req;
      req.program = server;
      req.project = "0";
      e2e::RunResult r = run(dir, req);
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_EQ(r.reply.status, -1) << testing::PrintToString(std::string(lines));
    }
    e2e::TempDir dir;
    dir.Write("lists/SERVER.PRJ", "Title\n0\n");
    Request req;
    req.program = server;
    req.project = "0";
    e2e::RunResult r = run(dir, req);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(r.reply.status, expected(server, 0, r.reply.status));
  }
}

// Names planted where the trace and the log go: a symbolic link is not followed, a FIFO holds
// nobody, and the reply is whole either way.
TEST(Admission, PlantedTraceAndLogNamesAreNotFollowed) {
  const char *server = kServers[0];
  struct Case {
    const char *name; // in the working directory (trce) or the search path (SERVER.LOG)
    bool fifo;
  } cases[] = {
      {"trce", false}, {"trce", true}, {"lists/SERVER.LOG", false}, {"lists/SERVER.LOG", true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << cases[i].name);
    e2e::TempDir dir;
    dir.Write("lists/.keep", "");
    const std::string target = dir.Write("target", "kept\n");
    const std::string planted = dir.Path(cases[i].name);
    if (cases[i].fifo)
      ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
    else
      ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    Request req;
    req.program = server;
    req.text = "TMI ALL TRACE=1 IMAGES=2";
    e2e::RunResult r = run(dir, req);
    ASSERT_FALSE(r.timed_out);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(r.reply.status, 0);
    EXPECT_EQ(r.reply.nimages, 2);
    EXPECT_EQ(e2e::ReadFile(target), "kept\n");
  }
  // A refused request writes no trace at all.
  e2e::TempDir dir;
  dir.Write("lists/SERVER.IP", "10.1.0.0 255.255.0.0\n");
  Request req;
  req.program = server;
  req.text = "TMI ALL TRACE=1";
  e2e::RunResult r = run(dir, req);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(r.reply.status, -1);
  EXPECT_FALSE(e2e::Exists(dir.Path("trce")));
}

// Trace lines of concurrent requests stay whole, a request cannot start a line of its own, and
// one request writes no more than TVTRACEMAX bytes and a closing line.
TEST(Admission, TraceLinesAreWholeEscapedAndBounded) {
  const char *server = kServers[0];
  e2e::TempDir dir;
  dir.Write("lists/.keep", "");
  constexpr int kRequests = 16;
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < kRequests; ++i) {
    runs.push_back(std::async(std::launch::async, [&dir, server, i] {
      Request req;
      req.program = server;
      req.logging = false;
      req.text = "TMI R" + std::to_string(i) + " TRACE=1 IMAGES=40 CARDS=0 X='" +
                 std::string(300, char('a' + i)) + "\nFORGED LINE'";
      e2e::RunResult r = run(dir, req);
      return r.exited && r.decode == 0 && r.reply.nimages == 40;
    }));
  }
  for (int i = 0; i < kRequests; ++i)
    EXPECT_TRUE(runs[static_cast<size_t>(i)].get()) << "request " << i;
  const std::vector<std::string> lines = traceLines(e2e::ReadFile(dir.Path("trce")));
  EXPECT_GT(lines.size(), size_t(kRequests) * 80);
  for (const std::string &line : lines) {
    EXPECT_EQ(line.rfind("TVTESTSV", 0), 0u) << line;
    EXPECT_EQ(e2e::Occurrences(line, "TVTESTSV"), 1u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (line.find(": |TMI R") != std::string::npos) {
      EXPECT_NE(line.find("\\nFORGED LINE'|"), std::string::npos) << line;
    }
  }

  e2e::TempDir small;
  small.Write("lists/.keep", "");
  e2e::RunResult r = tracedRun(small, "TMI ALL TRACE=1 IMAGES=50 CARDS=0", {"TVTRACEMAX=400"});
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(r.reply.nimages, 50);
  const std::string trace = e2e::ReadFile(small.Path("trce"));
  const std::string closing = "TRACE CUT: this request's trace reached TVTRACEMAX = 400 bytes\r\n";
  ASSERT_GT(trace.size(), closing.size());
  EXPECT_LE(trace.size(), 400 + closing.size());
  EXPECT_EQ(trace.substr(trace.size() - closing.size()), closing);
}

// Values that end in a line end (a file name, a request word) are escaped like any other
// control character: the trace file holds no control byte but the CR LF of its lines.
TEST(Admission, TraceHoldsNoBareControlBytes) {
  if (!e2e::Built("pelixond"))
    GTEST_SKIP() << "pelixond not built";
  e2e::TempDir dir;
  dir.Write("lists/.keep", "");
  dir.Write("store/pass\n", "not a netCDF file\r\n");
  dir.Write("store/esc\x1b]0;title\x07\r", "");
  dir.Write("lists/RESOLV.SRV",
            "N1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=" + dir.Path("store") + "/*,C=TMI files\n");
  for (const char *program : {"pelixond", kServers[0]}) {
    SCOPED_TRACE(program);
    ::unlink(dir.Path("trce").c_str());
    e2e::RunResult r =
        tracedRun(dir, "TMI ALL TRACE=1 X='a\r\nFORGED\x1b[2J\x07'\r\n", {}, program);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    const std::string trace = e2e::ReadFile(dir.Path("trce"));
    ASSERT_FALSE(trace.empty());
    std::string where;
    EXPECT_TRUE(onlyCrLfControls(trace, &where)) << "near: " << testing::PrintToString(where);
    EXPECT_NE(trace.find("FORGED\\x1B[2J\\x07'\\r\\n|"), std::string::npos) << trace;
    if (std::string(program) == "pelixond") {
      EXPECT_NE(trace.find("/store/pass\\n\r\n"), std::string::npos) << trace;
      EXPECT_NE(trace.find("/store/esc\\x1B]0;title\\x07\\r\r\n"), std::string::npos) << trace;
    }
  }
}

// A trace file name planted as a hard link to another file, or a file of another user, is not
// appended to: the request is served as an untraced one (the reply byte for byte the same) and
// descriptor 2 says why, never the reply.
TEST(Admission, PlantedTraceFileIsNotAppendedTo) {
  enum class Plant { kHardLink, kOtherUser };
  for (Plant plant : {Plant::kHardLink, Plant::kOtherUser}) {
    SCOPED_TRACE(plant == Plant::kHardLink ? "hard link" : "other user");
    if (plant == Plant::kOtherUser && ::geteuid() != 0)
      continue; // only a privileged test can give a file to another user
    e2e::TempDir dir;
    dir.Write("lists/.keep", "");
    const std::string victim = dir.Write("victim", "kept\n");
    if (plant == Plant::kHardLink) {
      ASSERT_EQ(0, ::link(victim.c_str(), dir.Path("trce").c_str()));
    } else {
      dir.Write("trce", "kept\n");
      ASSERT_EQ(0, ::chown(dir.Path("trce").c_str(), 65534, 65534));
    }
    e2e::RunResult plain = tracedRun(dir, "TMI ALL IMAGES=3 TRACE=0");
    e2e::RunResult traced = tracedRun(dir, "TMI ALL IMAGES=3 TRACE=1");
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(plain));
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(traced));
    EXPECT_EQ(traced.reply.nimages, 3);
    EXPECT_EQ(plain.bytes, traced.bytes);
    EXPECT_EQ(e2e::ReadFile(victim), "kept\n");
    EXPECT_EQ(e2e::ReadFile(dir.Path("trce")), "kept\n");
    EXPECT_NE(traced.err.find("TVTESTSV: trace file trce not written: "), std::string::npos)
        << traced.err;
    EXPECT_NE(traced.err.find(plant == Plant::kHardLink ? "2 links" : "belongs to user 65534"),
              std::string::npos)
        << traced.err;
  }
}

// TVTRACETOTAL bounds the trace file as a whole: requests trace while it has room (each cut
// where the room ends), and once it is full a traced request is served as an untraced one,
// its reply byte for byte the same, with a note on descriptor 2. TVTRACETOTAL=0 turns tracing
// off.
TEST(Admission, TraceFileBudgetIsHonoured) {
  constexpr size_t kTotal = 3000;
  const std::string closing = "TRACE CUT: the trace file reached TVTRACETOTAL bytes\r\n";
  e2e::TempDir dir;
  dir.Write("lists/.keep", "");
  const std::vector<std::string> env = {"TVTRACETOTAL=" + std::to_string(kTotal)};
  e2e::RunResult plain = tracedRun(dir, "TMI ALL IMAGES=4 TRACE=0", env);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(plain));
  ASSERT_FALSE(e2e::Exists(dir.Path("trce")));
  size_t before = 0;
  int traced = 0;
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(testing::Message() << "request " << i);
    e2e::RunResult r = tracedRun(dir, "TMI ALL IMAGES=4 TRACE=1", env);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(plain.bytes, r.bytes);
    const size_t after = e2e::ReadFile(dir.Path("trce")).size();
    EXPECT_LE(after, kTotal + closing.size());
    if (before >= kTotal) {
      ++refused;
      EXPECT_EQ(after, before);
      EXPECT_NE(r.err.find("trace file trce not written: it holds"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("TVTRACETOTAL is 3000"), std::string::npos) << r.err;
    } else {
      ++traced;
      EXPECT_GT(after, before);
      EXPECT_EQ(r.err, "");
    }
    before = after;
  }
  EXPECT_GT(traced, 1);
  EXPECT_GT(refused, 1);
  const std::string trace = e2e::ReadFile(dir.Path("trce"));
  EXPECT_EQ(trace.substr(trace.size() - closing.size()), closing);

  e2e::TempDir off;
  off.Write("lists/.keep", "");
  e2e::RunResult r = tracedRun(off, "TMI ALL IMAGES=4 TRACE=1", {"TVTRACETOTAL=0"});
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(r.reply.nimages, 4);
  EXPECT_EQ(e2e::ReadFile(off.Path("trce")), "");
}

// The real servers serve a traced request whose trace file they may not write (the budget
// spent, a hard link planted) as an untraced one: the reply byte for byte that of the request
// without the trace, nothing written to the file or through it, the reason on descriptor 2.
TEST(Admission, RealServersServeARefusedTraceAsUntraced) {
  if (!e2e::Built("korvanix") || !e2e::Built("pelixond"))
    GTEST_SKIP() << "korvanix or pelixond not built";
  e2e::TempDir dir;
  const std::string store = sampleStore(dir);
  ASSERT_FALSE(store.empty()) << "make-sample-store could not write the store";
  struct Case {
    const char *program;
    const char *request; // " TRACE=0" or " TRACE=1" is added
    bool hardLink;       // else TVTRACETOTAL=0
  } cases[] = {
      {"korvanix", "MODIS L1B ALL", false},
      {"korvanix", "MODIS L1B ALL", true},
      {"pelixond", "TMI ALL ALL", false},
      {"pelixond", "TMI ALL ALL", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << c.program);
    e2e::TempDir work;
    const std::string victim = work.Write("victim", "kept\n");
    std::vector<std::string> env = {"TVPATH=" + store};
    if (c.hardLink) {
      ASSERT_EQ(0, ::link(victim.c_str(), work.Path("trce").c_str()));
    } else {
      env.push_back("TVTRACETOTAL=0");
    }
    auto ask = [&](const char *trace) {
      e2e::RunJob job;
      job.program = e2e::BinPath(c.program);
      job.argv = e2e::ServerArgv(c.program, std::string(c.request) + trace);
      job.workdir = work.path();
      job.env = e2e::BaseEnv();
      job.env.insert(job.env.end(), env.begin(), env.end());
      return e2e::RunServer(job);
    };
    e2e::RunResult plain = ask(" TRACE=0");
    e2e::RunResult traced = ask(" TRACE=1");
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(plain));
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(traced));
    EXPECT_GT(traced.reply.nimages, 0);
    EXPECT_EQ(plain.bytes, traced.bytes);
    EXPECT_EQ(e2e::ReadFile(victim), "kept\n");
    EXPECT_EQ(e2e::ReadFile(work.Path("trce")), c.hardLink ? "kept\n" : "");
    EXPECT_NE(traced.err.find(": trace file trce not written: "), std::string::npos) << traced.err;
    EXPECT_EQ(plain.err.find("trace file"), std::string::npos) << plain.err;
  }
}

// A client that goes away or stops reading still leaves a record: -1010 and the bytes that
// really went out.
TEST(Admission, FailedTransfersAreRecorded) {
  const char *server = kServers[0];
  struct Case {
    e2e::Peer peer;
    const char *request;
    bool someSent;
  } cases[] = {{e2e::Peer::kClosed, "TMI ALL IMAGES=3", false},
               {e2e::Peer::kNoRead, "TMI ALL IMAGES=4000 CARDS=300", true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    e2e::TempDir dir;
    dir.Write("lists/.keep", "");
    e2e::RunJob job;
    job.program = e2e::BinPath(server);
    job.argv = e2e::ServerArgv(server, cases[i].request);
    job.argv[1] = addrText("10.0.0.9");
    job.workdir = dir.path();
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + dir.Path("lists"));
    job.env.push_back("ORDA_LOGGING=1");
    job.env.push_back("ORDATIMEOUT=1");
    job.link = e2e::Link::kSocketPair;
    job.peer = cases[i].peer;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.err.find("sxsend: t0ordawrite("), std::string::npos) << r.err;
    const std::string log = e2e::ReadFile(dir.Path("lists/SERVER.LOG"));
    ASSERT_EQ(log.size(), size_t(kRecordBytes));
    EXPECT_EQ(beWord(log, 42), -1010);
    EXPECT_EQ(log.substr(43 * 4, 30), std::string("Transfer to the client failed") + '\0');
    const int32_t sent = beWord(log, 40);
    if (cases[i].someSent) {
      EXPECT_GT(sent, 0);
      EXPECT_LT(sent, 4000 * (260 + 80 * 300));
    } else {
      EXPECT_EQ(sent, 0);
    }
    EXPECT_EQ(recordRequest(log), cases[i].request);
  }
}

// Admission and accounting seen from outside: real server processes started the way the
// dispatcher starts them, a real loopback TCP connection on descriptors 0 and 1, access lists
// and the accounting log in a temporary search path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <sys/stat.h>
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
  job.argv[4] = std::to_string(static_cast<int32_t>(htonl(std::stoul(req.project))));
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
      ASSERT_EQ(log.size(), size_t(kRecordBytes) * c.records);
      if (c.records == 1) {
        EXPECT_EQ(beWord(log, 42), r.reply.status);
        EXPECT_EQ(hostWord(log, 2), static_cast<int32_t>(inet_addr("127.0.0.1")));
        EXPECT_EQ(hostWord(log, 0), static_cast<int32_t>(inet_addr(c.addr)));
        EXPECT_EQ(recordRequest(log), c.text);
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
    EXPECT_EQ(runs[i].get(), 0) << "request " << i;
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

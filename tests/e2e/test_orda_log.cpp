// orda-log on the accounting log SERVER.LOG: a log written by twenty concurrent clients
// through orda-dispatch and the real servers (ORDA_LOGGING set) read back record by record;
// a log that ends in a partial record or holds a record that cannot be one; and the
// selection by time, user, project, group and status as a table of cases.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "e2e_util.h"
#include "testutil.h"
#include "tv/daytime.h"
#include "tv/service.h"

namespace {

using e2e::Lines;

// orda-log run to its end: stdout, stderr and exit status.
struct LogRun {
  std::string out, err;
  int status = -1;
};

LogRun OrdaLog(const std::vector<std::string> &args, const std::string &tvpath = "") {
  e2e::RunJob job;
  job.program = e2e::BinPath("orda-log");
  job.argv = {"orda-log"};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.env = e2e::BaseEnv();
  if (!tvpath.empty())
    job.env.push_back("TVPATH=" + tvpath);
  e2e::RunResult r = e2e::RunServer(job);
  LogRun run;
  run.out.assign(r.bytes.begin(), r.bytes.end());
  run.err = r.err;
  run.status = r.exited ? r.exit_status : -1;
  return run;
}

// ---- Twenty clients through the dispatcher ----

class OrdaLogSite : public e2e::SiteSuite<OrdaLogSite> {
public:
  static bool WriteSite() {
    return e2e::Built("make-sample-store") &&
           e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "2",
                          "--quiet", site_->path()},
                         "/dev/null") == 0;
  }

protected:
  void SetUp() override {
    if (!e2e::Built("orda-dispatch") || !e2e::Built("korvanix") || !e2e::Built("pelixond") ||
        !e2e::Built("orda-log"))
      GTEST_SKIP() << "orda-dispatch, the servers or orda-log not built";
    ASSERT_TRUE(ok_) << "make-sample-store could not write the store";
  }
};

TEST_F(OrdaLogSite, TwentyConcurrentClientsGiveTwentyRecords) {
  e2e::TempDir lists; // first along TVPATH: SERVER.LOG is made there
  e2e::Dispatcher d(lists.path() + ":" + site_->path(), {}, {"ORDA_LOGGING=1"});
  ASSERT_GT(d.port(), 0) << d.Log();

  struct Client {
    std::string user;
    int project;
    std::string request;
    std::string group;
    int status;
  };
  // Three kinds of request: one MODIS image, one TMI image, a MODIS dataset that is not in
  // the table (no files: -30).
  std::vector<Client> clients;
  for (int i = 0; i < 20; ++i) {
    Client c;
    c.user = "U" + std::to_string(100 + i).substr(1);
    c.project = 4000 + i;
    switch (i % 3) {
    case 0:
      c.request = "MODIS L1B " + std::to_string(1 + i % 18);
      c.group = "MODIS";
      c.status = 0;
      break;
    case 1:
      c.request = "TMI ALL " + std::to_string(1 + i % 2);
      c.group = "TMI";
      c.status = 0;
      break;
    default:
      c.request = "MODIS NOSUCH 1";
      c.group = "MODIS";
      c.status = -30;
    }
    clients.push_back(c);
  }
  int before = 0;
  ASSERT_EQ(0, Tvgetday(&before));
  std::vector<std::future<e2e::Reply>> futures;
  for (const Client &c : clients) {
    tools::RequestFields f = e2e::ClientFields("10.0.0.5"); // not loopback: logged
    f.user = c.user;
    f.project = c.project;
    futures.push_back(
        std::async(std::launch::async, [&d, f, c] { return e2e::Ask(d.port(), c.request, f); }));
  }
  std::vector<std::string> messages(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    e2e::Reply got = futures[i].get();
    ASSERT_EQ(0, got.decode) << "client " << i << "\n" << d.Log();
    EXPECT_EQ(clients[i].status, got.reply.status) << "client " << i << " " << got.reply.message;
    messages[i] = got.reply.message;
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
  int after = 0;
  ASSERT_EQ(0, Tvgetday(&after));
  const std::string raw = e2e::ReadFile(lists.Path("SERVER.LOG"));
  ASSERT_EQ(20u * 256u, raw.size()) << d.Log();

  // Found the way the servers find it (TVPATH), read as JSON lines.
  LogRun run = OrdaLog({"--json"}, lists.path() + ":" + site_->path());
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(20u, lines.size()) << run.out;
  std::vector<bool> seen(clients.size(), false);
  for (size_t n = 0; n < lines.size(); ++n) {
    nlohmann::json j = nlohmann::json::parse(lines[n]);
    SCOPED_TRACE(lines[n]);
    // The record of this line, byte for byte from the file, names its client by user.
    const std::string rec = raw.substr(n * 256, 256);
    EXPECT_EQ(n, j["index"].get<size_t>());
    const std::string user = j["user"];
    ASSERT_EQ(3u, user.size());
    const size_t i = static_cast<size_t>(std::stoi(user.substr(1)));
    ASSERT_LT(i, clients.size());
    EXPECT_FALSE(seen[i]) << "two records of client " << i;
    seen[i] = true;
    const Client &c = clients[i];
    EXPECT_EQ(c.project, j["project"].get<int>());
    EXPECT_EQ(c.request, j["request"].get<std::string>());
    EXPECT_EQ(c.group, j["group"].get<std::string>());
    EXPECT_EQ(c.status, j["status"].get<int>());
    // The message is the one the client got in the trailer.
    EXPECT_EQ(messages[i], j["message"].get<std::string>());
    if (c.status != 0) {
      EXPECT_NE("", messages[i]);
    }
    EXPECT_EQ("DIRS", j["service"].get<std::string>());
    EXPECT_EQ("10.0.0.5", j["server_addr"].get<std::string>());
    EXPECT_EQ("127.0.0.1", j["client_addr"].get<std::string>());
    // Bytes sent: one image for a success (the file's own big-endian word), none otherwise.
    EXPECT_EQ(tvtest::beWord(rec, kAcctBytesSent), j["bytes_sent"].get<int>());
    if (c.status == 0) {
      EXPECT_GT(j["bytes_sent"].get<int>(), 0);
    } else {
      EXPECT_EQ(0, j["bytes_sent"].get<int>());
    }
    EXPECT_GE(j["cpu_hundredths"].get<int>(), 0);
    // The day of the request (the clock may pass midnight during the test).
    int cyd = 0;
    ASSERT_EQ(0, Tviydtocyd(j["date_iyd"].get<int>(), &cyd));
    EXPECT_TRUE(cyd == before || cyd == after) << cyd;
    EXPECT_EQ(tvtest::beWord(rec, kAcctStartTime),
              std::stoi(j["start"].get<std::string>().substr(0, 2)) * 10000 +
                  std::stoi(j["start"].get<std::string>().substr(3, 2)) * 100 +
                  std::stoi(j["start"].get<std::string>().substr(6, 2)));
  }

  // The selection on the same log: by group and status, by user, by project.
  struct Case {
    std::vector<std::string> args;
    size_t rows;
  } cases[] = {
      {{"--group", "TMI"}, 7},    {{"--group", "MODIS", "--status", "failed"}, 6},
      {{"--status", "-30"}, 6},   {{"--status", "ok"}, 14},
      {{"--user", "U07"}, 1},     {{"--project", "4019"}, 1},
      {{"--project", "4020"}, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--csv");
    args.push_back(lists.Path("SERVER.LOG"));
    LogRun sel = OrdaLog(args);
    EXPECT_EQ(0, sel.status) << sel.err;
    EXPECT_EQ(c.rows + 1, Lines(sel.out).size()) << c.args[0] << "\n" << sel.out;
  }
}

// ---- Fixtures written byte by byte ----

// One record as the servers append it: words 4, 9, 40-42, 61-63 big-endian, the rest as
// the host holds it.
struct Rec {
  const char *user;
  int project;
  const char *request;
  int status;
  const char *message;
  int iyd;
  int start;
  int end;
};

void PutBe(std::string &r, int word, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const unsigned char b[4] = {static_cast<unsigned char>(u >> 24),
                              static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  std::memcpy(&r[4 * static_cast<size_t>(word)], b, 4);
}

std::string Record(const Rec &x) {
  std::string r(256, '\0');
  const int32_t server = static_cast<int32_t>(inet_addr("10.0.0.5"));
  const int32_t client = static_cast<int32_t>(inet_addr("192.0.2.7"));
  std::memcpy(&r[4 * kAcctServerAddr], &server, 4);
  std::memcpy(&r[4 * kAcctClientAddr], &client, 4);
  std::string user = std::string(x.user) + "    ";
  std::memcpy(&r[4 * kAcctUser], user.data(), 4);
  PutBe(r, kAcctProject, x.project);
  std::memcpy(&r[4 * kAcctService], "DIRS", 4);
  std::memcpy(&r[4 * kAcctRequest], x.request, std::strlen(x.request));
  PutBe(r, kAcctBytesSent, x.status == 0 ? 1536 : 0);
  PutBe(r, kAcctCpuTime, 7);
  PutBe(r, kAcctStatus, x.status);
  std::memcpy(&r[4 * kAcctMessage], x.message, std::strlen(x.message));
  PutBe(r, kAcctDate, x.iyd);
  PutBe(r, kAcctStartTime, x.start);
  PutBe(r, kAcctEndTime, x.end);
  return r;
}

const Rec kRecs[] = {
    {"ANN", 1, "MODIS L1B 1", 0, "", 105123, 101500, 101501},                              // 0
    {"BOB", 2, "TMI ALL", -30, "No images satisfy selection criteria", 105123, 235959, 0}, // 1
    {"ANN", 2, "MODIS 1KM 1 DAY=2005123", 0, "", 105124, 0, 1},                            // 2
    {"CY", 1, "TMI ALL 2", 0, "", 105124, 120000, 120003},                                 // 3
    {"BOB", 3, "MODIS NONE", -1, "Accounting data was not valid", 105200, 80000, 80000},   // 4
};

std::string FixtureLog() {
  std::string log;
  for (const Rec &r : kRecs)
    log += Record(r);
  return log;
}

// The first column (record index) of each CSV row after the header.
std::string Indices(const std::string &csv) {
  std::string out;
  std::vector<std::string> lines = Lines(csv);
  for (size_t i = 1; i < lines.size(); ++i)
    out += (out.empty() ? "" : " ") + lines[i].substr(0, lines[i].find(','));
  return out;
}

class OrdaLogFixture : public testing::Test {
protected:
  void SetUp() override {
    if (!e2e::Built("orda-log"))
      GTEST_SKIP() << "orda-log not built";
  }
};

TEST_F(OrdaLogFixture, FiltersSelectRecords) {
  e2e::TempDir dir;
  const std::string log = dir.Write("SERVER.LOG", FixtureLog());
  struct Case {
    std::vector<std::string> args;
    const char *indices;
  } cases[] = {
      {{}, "0 1 2 3 4"},
      {{"--from", "2005124"}, "2 3 4"},
      {{"--to", "2005123"}, "0 1"},
      {{"--from", "2005123,23:59:59", "--to", "2005124,12:00"}, "1 2 3"},
      {{"--from", "2005-05-04,00:00:01"}, "3 4"},
      {{"--to", "2005124,11:59:59"}, "0 1 2"},
      {{"--user", "ANN"}, "0 2"},
      {{"--user", "CY"}, "3"},
      {{"--user", "AN"}, ""},
      {{"--project", "2"}, "1 2"},
      {{"--group", "TMI"}, "1 3"},
      {{"--group", "MODIS", "--user", "BOB"}, "4"},
      {{"--status", "ok"}, "0 2 3"},
      {{"--status", "failed"}, "1 4"},
      {{"--status", "-1"}, "4"},
      {{"--status", "0", "--project", "1"}, "0 3"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::vector<std::string> args = cases[i].args;
    args.push_back("--csv");
    args.push_back(log);
    LogRun run = OrdaLog(args);
    EXPECT_EQ(0, run.status) << "row " << i << ": " << run.err;
    EXPECT_EQ(cases[i].indices, Indices(run.out)) << "row " << i << "\n" << run.out;
  }
}

TEST_F(OrdaLogFixture, FieldsInEveryForm) {
  e2e::TempDir dir;
  const std::string log = dir.Write("SERVER.LOG", FixtureLog());
  LogRun csv = OrdaLog({"--csv", "--user", "BOB", "--status", "-30", log});
  ASSERT_EQ(0, csv.status) << csv.err;
  EXPECT_EQ("index,date,start,end,server_addr,client_addr,mode,user,project,service,"
            "client_bytes,group,request,status,message,bytes_sent,cpu_seconds\n"
            "1,2005-123,23:59:59,00:00:00,10.0.0.5,192.0.2.7,0,BOB,2,DIRS,0,TMI,TMI ALL,-30,"
            "No images satisfy selection criteria,0,0.07\n",
            csv.out);
  LogRun table = OrdaLog({"--user", "ANN", log});
  ASSERT_EQ(0, table.status) << table.err;
  std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(4u, lines.size()) << table.out;
  EXPECT_NE(std::string::npos, lines[1].find("2005-123 10:15:00 10:15:01 192.0.2.7")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("MODIS L1B 1")) << lines[1];
  EXPECT_NE(std::string::npos, lines[2].find("2005-124 00:00:00 00:00:01")) << lines[2];
  EXPECT_EQ("(2 of 5 records)", lines[3]);
  LogRun json = OrdaLog({"--json", "--project", "3", log});
  ASSERT_EQ(0, json.status) << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(105200, j["date_iyd"].get<int>());
  EXPECT_EQ("2005-200", j["date"].get<std::string>());
  EXPECT_EQ("Accounting data was not valid", j["message"].get<std::string>());
  EXPECT_EQ(-1, j["status"].get<int>());
}

// A log that ends in a partial record: the whole records are read, the partial one is
// reported on stderr and never shown, and the exit status is 1. A record whose words cannot
// be an accounting record's (a log written out of step) is reported the same way.
TEST_F(OrdaLogFixture, TornAndUnsoundRecordsAreReportedNotRead) {
  struct Case {
    std::string bytes;
    const char *indices; // records shown
    const char *message; // on stderr ("" none)
    int status;
  };
  const std::string good = FixtureLog();
  std::string shifted = good.substr(0, 256) + good.substr(256 + 100); // a record cut short
  Case cases[] = {
      {good, "0 1 2 3 4", "", 0},
      {good + good.substr(0, 100), "0 1 2 3 4",
       "offset 1280: the log ends in a partial record of 100 bytes", 1},
      {good.substr(0, 255), "", "offset 0: the log ends in a partial record of 255 bytes", 1},
      {"", "", "", 0},
      {shifted, "0", "is not an accounting record", 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    e2e::TempDir dir;
    const std::string log = dir.Write("SERVER.LOG", cases[i].bytes);
    LogRun run = OrdaLog({"--csv", log});
    EXPECT_EQ(cases[i].status, run.status) << "row " << i << ": " << run.err;
    EXPECT_EQ(cases[i].indices, Indices(run.out)) << "row " << i << "\n" << run.out;
    if (*cases[i].message == '\0') {
      EXPECT_EQ("", run.err) << "row " << i;
    } else {
      EXPECT_NE(std::string::npos, run.err.find(cases[i].message))
          << "row " << i << ": " << run.err;
    }
  }
}

// The texts of a record come from clients. No output form passes a control byte (or any byte
// outside printable ASCII) of them to the operator's terminal: a forged row, a title change or
// a screen clear stay visible escapes; JSON keeps the texts themselves; CSV cells that a
// spreadsheet would read as formulas begin with a quote.
TEST_F(OrdaLogFixture, ClientTextNeverReachesTheOutputRaw) {
  const std::string forged = "MODIS L1B 1\n     9 2005-123 10:15:00 10:15:01 10.9.9.9 ROOT";
  const std::string title = "TMI ALL \x1b]0;owned\x07\r\x1b[2J\x7f\xc2\x9b"
                            "1m\xff";
  const Rec recs[] = {
      {"=1+2", 1, forged.c_str(), 0, "", 105123, 101500, 101501},
      {"\x1b[2J", 2, title.c_str(), -30, "No images \x1b]0;x\x07\nFORGED", 105123, 101500, 0},
      {"@SUM", 3, "-2+3 ALL", 0, "+cmd|' /C calc'!A0", 105123, 0, 1},
      {"\tTAB", 4, "\rTMI ALL", 0, "", 105123, 0, 1},
      {"AB", 5, "=HYPERLINK(\"http://x\",\"y\") 1", 0, "", 105123, 0, 1},
  };
  std::string bytes;
  for (const Rec &r : recs)
    bytes += Record(r);
  e2e::TempDir dir;
  const std::string log = dir.Write("SERVER.LOG", bytes);

  // Only printable ASCII and the output's own line ends.
  auto clean = [](const std::string &out, const char *form) {
    for (size_t i = 0; i < out.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(out[i]);
      EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == '\n')
          << form << ": byte " << int(c) << " at " << i << " in\n"
          << out;
    }
  };
  LogRun table = OrdaLog({"--table", log});
  ASSERT_EQ(0, table.status) << table.err;
  clean(table.out, "table");
  // Header, five records, the two messages, the count: no line of the client's own.
  EXPECT_EQ(9u, Lines(table.out).size()) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("MODIS L1B 1\\n     9 2005-123")) << table.out;
  EXPECT_NE(std::string::npos,
            table.out.find("\\x1b]0;owned\\x07\\r\\x1b[2J\\x7f\\xc2\\x9b1m\\xff"))
      << table.out;

  LogRun csv = OrdaLog({"--csv", log});
  ASSERT_EQ(0, csv.status) << csv.err;
  clean(csv.out, "csv");
  std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(6u, rows.size()) << csv.out;
  EXPECT_NE(std::string::npos, rows[1].find(",'=1+2,1,DIRS,")) << rows[1];
  EXPECT_NE(std::string::npos, rows[2].find(",\\x1b[2J,2,")) << rows[2];
  EXPECT_NE(std::string::npos, rows[3].find(",'@SUM,3,DIRS,0,")) << rows[3];
  EXPECT_NE(std::string::npos, rows[3].find(",'-2+3 ALL,0,'+cmd|' /C calc'!A0,")) << rows[3];
  EXPECT_NE(std::string::npos, rows[4].find(",'\\tTAB,4,DIRS,0,")) << rows[4];
  EXPECT_NE(std::string::npos, rows[4].find(",'\\rTMI ALL,")) << rows[4];
  EXPECT_NE(std::string::npos,
            rows[5].find(",\"'=HYPERLINK(\\\"\"http://x\\\"\",\\\"\"y\\\"\") 1\","))
      << rows[5];
  // No cell starts a formula: split each row at its commas outside quotes.
  for (size_t i = 1; i < rows.size(); ++i) {
    bool quoted = false;
    bool start = true;
    for (char c : rows[i]) {
      if (start && !quoted && c == '"') {
        quoted = true;
        continue;
      }
      if (start) {
        EXPECT_EQ(std::string::npos, std::string("=+@\t\r").find(c)) << "row " << i << rows[i];
      }
      start = false;
      if (c == '"')
        quoted = !quoted;
      else if (c == ',' && !quoted)
        start = true;
    }
  }

  LogRun json = OrdaLog({"--json", log});
  ASSERT_EQ(0, json.status) << json.err;
  clean(json.out, "json");
  std::vector<std::string> objects = Lines(json.out);
  ASSERT_EQ(5u, objects.size()) << json.out;
  nlohmann::json first = nlohmann::json::parse(objects[0]);
  EXPECT_EQ("=1+2", first["user"].get<std::string>());
  EXPECT_EQ(forged, first["request"].get<std::string>());
  nlohmann::json second = nlohmann::json::parse(objects[1]);
  EXPECT_EQ("No images \x1b]0;x\x07\nFORGED", second["message"].get<std::string>());
  // The byte that is not UTF-8 is shown as the text \xFF; valid UTF-8 stays itself.
  EXPECT_EQ("TMI ALL \x1b]0;owned\x07\r\x1b[2J\x7f\xc2\x9b"
            "1m\\xFF",
            second["request"].get<std::string>());
}

// A log name that is not a regular file is refused at once with a clear message: a FIFO
// without a writer would otherwise hold orda-log in its open for ever.
TEST_F(OrdaLogFixture, OnlyARegularFileIsRead) {
  e2e::TempDir dir;
  const std::string fifo = dir.Path("SERVER.LOG");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  struct Case {
    std::string path;
    const char *err;
  } cases[] = {
      {fifo, "it is not a regular file"},
      {"/dev/null", "it is not a regular file"},
      {dir.path(), "it is a directory"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    e2e::RunJob job;
    job.program = e2e::BinPath("orda-log");
    job.argv = {"orda-log", "--csv", cases[i].path};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 20;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_FALSE(r.timed_out) << "row " << i;
    ASSERT_TRUE(r.exited) << "row " << i;
    EXPECT_EQ(2, r.exit_status) << "row " << i;
    EXPECT_NE(std::string::npos, r.err.find("orda-log: cannot read " + cases[i].path))
        << "row " << i << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(cases[i].err)) << "row " << i << ": " << r.err;
  }
  // The same when the log is found along TVPATH.
  e2e::RunJob job;
  job.program = e2e::BinPath("orda-log");
  job.argv = {"orda-log"};
  job.env = e2e::BaseEnv();
  job.env.push_back("TVPATH=" + dir.path());
  job.limit_seconds = 20;
  e2e::RunResult r = e2e::RunServer(job);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(2, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("it is not a regular file")) << r.err;
}

// Records that are all zeros (room a file system gave the log that no write filled) are
// unsound, whatever their number: reported, never shown, exit status 1.
TEST_F(OrdaLogFixture, ZeroRecordsAreUnsound) {
  const std::string good = FixtureLog();
  const std::string zeros(256, '\0');
  struct Case {
    std::string bytes;
    const char *indices;
    size_t faults;
  } cases[] = {
      {std::string(2560, '\0'), "", 10},
      {good.substr(0, 256) + zeros + good.substr(256, 256), "0 2", 1},
      {good + zeros, "0 1 2 3 4", 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    e2e::TempDir dir;
    const std::string log = dir.Write("SERVER.LOG", cases[i].bytes);
    LogRun run = OrdaLog({"--csv", log});
    EXPECT_EQ(1, run.status) << "row " << i << ": " << run.err;
    EXPECT_EQ(cases[i].indices, Indices(run.out)) << "row " << i << "\n" << run.out;
    EXPECT_EQ(cases[i].faults, e2e::Occurrences(run.err, "all its bytes are zero"))
        << "row " << i << ": " << run.err;
  }
}

TEST_F(OrdaLogFixture, UsageFaults) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {
      {{"--from", "2005400"}, 2, "--from needs DAY or DAY,TIME"},
      {{"--to", "2005123,25:00"}, 2, "--to needs DAY or DAY,TIME"},
      {{"--status", "bad"}, 2, "--status needs ok, failed or a number"},
      {{"--user", "TOOLONG"}, 2, "--user needs one to four characters"},
      {{"--nonsense", "x"}, 2, "unknown option"},
      {{"/nonexistent/SERVER.LOG"}, 2, "cannot open /nonexistent/SERVER.LOG"},
      {{"a", "b"}, 2, "more than one log given"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    LogRun run = OrdaLog(cases[i].args);
    EXPECT_EQ(cases[i].status, run.status) << "row " << i;
    EXPECT_NE(std::string::npos, run.err.find(cases[i].err)) << "row " << i << ": " << run.err;
    EXPECT_EQ("", run.out) << "row " << i;
  }
}

} // namespace

// The example site files of share/tv/examples as a site copies them: RESOLV.SRV, LWPATH.NAM
// and the access lists, with their directories (/srv/orda, /etc/orda, /var/log/orda,
// /var/cache/orda) replaced by directories of a temporary site and the store written by
// make-sample-store. orda-check reads the table without a problem; the real servers list
// through it, the accounting log and the scan index land where LWPATH.NAM sends them, and the
// access lists admit and refuse as their comments say.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "acctlog.h"
#include "e2e_util.h"

namespace {

// The directories the examples name, and where the test's site puts them.
struct Place {
  const char *installed;
  const char *site;
};
const Place kPlaces[] = {
    {"/srv/orda", "srv"},
    {"/etc/orda", "etc"},
    {"/var/log/orda", "log"},
    {"/var/cache/orda", "cache"},
};

// The example files a site copies to /etc/orda.
const char *const kSiteFiles[] = {"RESOLV.SRV", "LWPATH.NAM", "SERVER.IP", "SERVER.USR",
                                  "SERVER.PRJ"};

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The number of names in dir that end with suffix.
int CountFiles(const std::string &dir, const std::string &suffix) {
  int n = 0;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (const dirent *e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    }
    ::closedir(d);
  }
  return n;
}

std::string Dotted(int32_t word) {
  char text[INET_ADDRSTRLEN] = "?";
  (void)inet_ntop(AF_INET, &word, text, sizeof text);
  return text;
}

// The project word as a server's argument vector carries it (the header's bytes read on this
// host).
std::string ProjectText(int32_t project) {
  const uint32_t wire = htonl(static_cast<uint32_t>(project));
  int32_t word;
  std::memcpy(&word, &wire, 4);
  return std::to_string(word);
}

class Examples : public e2e::SiteSuite<Examples> {
public:
  static bool WriteSite() {
    if (!e2e::Built("make-sample-store") ||
        e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "4",
                       "--quiet", site_->Path("srv")},
                      "/dev/null") != 0)
      return false;
    for (const char *dir : {"etc", "log", "cache", "lib"})
      if (::mkdir(site_->Path(dir).c_str(), 0750) != 0)
        return false;
    for (const char *name : kSiteFiles) {
      std::string text = e2e::ReadFile(e2e::SourcePath(std::string("share/tv/examples/") + name));
      if (text.empty())
        return false;
      for (const Place &p : kPlaces)
        text = Replace(text, p.installed, site_->Path(p.site));
      site_->Write(std::string("etc/") + name, text);
    }
    return true;
  }

protected:
  void SetUp() override {
    if (!e2e::Built("korvanix") || !e2e::Built("pelixond") || !e2e::Built("orda-check"))
      GTEST_SKIP() << "korvanix, pelixond or orda-check not built";
    ASSERT_TRUE(ok_) << "the site could not be written from the examples";
  }

  static std::string TvPath() { return site_->Path("etc") + ":" + site_->Path("lib"); }

  // One request as a launcher passes it, from client (ORDA_CLIENT_ADDR) with user and project,
  // with the accounting log and the access lists on and the scan index found as SCANIDX.DB.
  static e2e::RunResult Request(const char *server, const std::string &request, const char *client,
                                const char *user, int32_t project) {
    e2e::TempDir work;
    e2e::RunJob run;
    run.program = e2e::BinPath(server);
    run.argv = e2e::ServerArgv(server, request);
    run.argv[3] = e2e::WordText(user);
    run.argv[4] = ProjectText(project);
    run.workdir = work.path();
    run.env = e2e::BaseEnv();
    run.env.push_back("TVPATH=" + TvPath());
    run.env.push_back("ORDA_LOGGING=1");
    run.env.push_back(std::string("ORDA_CLIENT_ADDR=") + client);
    run.env.push_back("TVSCANINDEX="); // the named file SCANIDX.DB, where LWPATH.NAM sends it
    return e2e::RunServer(run);
  }

  static std::vector<acctlog::Record> Records() {
    const std::string bytes = e2e::ReadFile(site_->Path("log/SERVER.LOG"));
    acctlog::Log log =
        acctlog::Read(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    EXPECT_TRUE(log.faults.empty());
    return log.records;
  }
};

// orda-check reads the example table with the servers' own reader: every dataset found, its
// mask matching the sample store's files, no problem.
TEST_F(Examples, TableChecksClean) {
  const std::string out = site_->Path("check.out");
  const int rc = e2e::RunToEnd({e2e::BinPath("orda-check"), "--day", "2005123"}, out,
                               {"PATH=/usr/bin:/bin", "TVPATH=" + TvPath()});
  const std::string text = e2e::ReadFile(out);
  EXPECT_EQ(0, rc) << text;
  EXPECT_NE(std::string::npos, text.find("0 problem(s)")) << text;
  struct Case {
    const char *dataset;
    const char *dir;
    const char *suffix;
  } cases[] = {
      {"MODIS L1B", "srv/modis", ".hdf"},   {"MODIS 1KM", "srv/modis", ".hdf"},
      {"MODIS HKM", "srv/modis", ".hdf"},   {"MODIS QKM", "srv/modis", ".hdf"},
      {"MODIS TERRA", "srv/modis", ".hdf"}, {"MODIS AQUA", "srv/modis", ".hdf"},
      {"MODIS DAILY", "srv/modis", ".hdf"}, {"TMI ALL", "srv/tmi", ".nc"},
  };
  for (const Case &c : cases) {
    EXPECT_NE(std::string::npos, text.find(std::string(c.dataset) + " ")) << c.dataset << "\n"
                                                                          << text;
    EXPECT_GT(CountFiles(site_->Path(c.dir), c.suffix), 0) << c.dir;
  }
}

// Both servers list through the example table, admitted by the example lists; each request
// leaves one accounting record in the log directory LWPATH.NAM names, and the scan index lies
// in its cache directory.
TEST_F(Examples, ServersListThroughTheExamples) {
  struct Case {
    const char *server;
    const char *request;
    const char *dir;
    const char *suffix;
    int divisor; // the request selects 1/divisor of the files
  } cases[] = {
      {"korvanix", "MODIS L1B ALL DAY=2005123", "srv/modis", ".hdf", 1},
      {"korvanix", "MODIS 1KM ALL", "srv/modis", ".hdf", 3},
      {"korvanix", "MODIS DAILY ALL DAY=2005123", "srv/modis", ".hdf", 3},
      {"pelixond", "TMI ALL ALL", "srv/tmi", ".nc", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    const size_t before = Records().size();
    e2e::RunResult r = Request(c.server, c.request, "10.1.2.3", "OPS", 1234);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(0, r.reply.status) << r.reply.message;
    const int files = CountFiles(site_->Path(c.dir), c.suffix);
    ASSERT_GT(files, 0);
    EXPECT_EQ(files / c.divisor, r.reply.nimages);

    const std::vector<acctlog::Record> recs = Records();
    ASSERT_EQ(before + 1, recs.size()) << "one accounting record in " << site_->Path("log");
    const acctlog::Record &rec = recs.back();
    EXPECT_EQ("10.1.2.3", Dotted(rec.clientAddr));
    EXPECT_EQ("OPS", rec.user);
    EXPECT_EQ(1234, rec.project);
    EXPECT_EQ(c.request, rec.request);
    EXPECT_EQ(0, rec.status);
    EXPECT_GT(rec.bytesSent, 0);
  }
  EXPECT_TRUE(e2e::Exists(site_->Path("cache/SCANIDX.DB")));
  for (const char *stray : {"lib/SERVER.LOG", "lib/SCANIDX.DB", "etc/SERVER.LOG"})
    EXPECT_FALSE(e2e::Exists(site_->Path(stray))) << stray;
}

// The example lists refuse what they do not name: another address, another user, another
// project, each alone; an admitted request beside them. Every request is accounted.
TEST_F(Examples, AccessListsRefuseOthers) {
  struct Case {
    const char *client;
    const char *user;
    int32_t project;
    int status;
  } cases[] = {
      {"192.168.7.9", "OPS", 1234, 0}, {"172.31.255.1", "HTTP", 0, 0},
      {"192.0.2.7", "OPS", 1234, -1},  {"10.1.2.3", "EVE", 1234, -1},
      {"10.1.2.3", "ops", 1234, -1},   {"10.1.2.3", "OPS", 99, -1},
      {"10.1.2.3", "OPS", -1234, -1},  {"172.32.0.1", "OPS", 1234, -1},
      {"ipv6", "OPS", 1234, -1},
  };
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++) + ": " + c.client + " " + c.user + " " +
                 std::to_string(c.project));
    e2e::RunResult r = Request("pelixond", "TMI ALL 1", c.client, c.user, c.project);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(c.status, r.reply.status) << r.reply.message;
    if (c.status == -1)
      EXPECT_STREQ("Accounting data was not valid", r.reply.message);
    else
      EXPECT_EQ(1, r.reply.nimages);
  }
}

} // namespace

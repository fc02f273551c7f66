// The servers' scan child at work: netCDF files whose header makes the library crash or
// allocate gigabytes, FIFOs among the data files, the child's process name and descriptors,
// and a child that must die with a killed server. The damaged files are made here from a good
// fixture file (the number of dimensions in a classic header, bytes 12-15); every request must
// complete with the good files listed and the bad ones skipped with their trace lines.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

bool Put(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// good with bytes 12.. replaced by patch (the dimension count of a classic header).
std::string Patched(const std::string &good, const std::string &patch) {
  std::string b = good;
  if (b.size() >= 12 + patch.size())
    b.replace(12, patch.size(), patch);
  return b;
}

int Count(const std::string &text, const std::string &what) {
  return static_cast<int>(e2e::Occurrences(text, what));
}

std::vector<int> Words(const T0Reply &reply, int word) {
  std::vector<int> out;
  for (int i = 0; i < reply.nimages; ++i)
    out.push_back(reply.images[i].directory.word[word]);
  return out;
}

// Lines of the trace telling how the child examining path ended without an answer.
int ChildEndLines(const std::string &self, const std::string &trace, const std::string &path) {
  int n = 0;
  for (const char *how : {"SCAN ENDED BY SIGNAL ", "SCAN ENDED WITH STATUS ", "SCAN TIMED OUT ",
                          "SCAN RECORD BAD ", "SCAN OVER MEMORY LIMIT ", "SCAN NOT STARTED "}) {
    std::istringstream in(trace);
    std::string line;
    const std::string head = self + "   " + how;
    const std::string tail = " for file=" + path + "\r";
    while (std::getline(in, line))
      if (line.rfind(head, 0) == 0 && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        ++n;
  }
  return n;
}

// Descriptors a server still held at exit (its "fdcheck:" lines), other than the trace file
// and the dataset table.
std::string OpenAtExit(const std::string &err) {
  std::string open;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    int fd = -1;
    char target[600] = "";
    if (std::sscanf(line.c_str(), "fdcheck: %d %599[^\n]", &fd, target) < 1)
      continue;
    const std::string t = target;
    if (t.size() >= 5 && (t.compare(t.size() - 5, 5, "/trce") == 0 ||
                          (t.size() >= 11 && t.compare(t.size() - 11, 11, "/RESOLV.SRV") == 0)))
      continue;
    open += t + "\n";
  }
  return open;
}

class Isolation : public e2e::SiteSuite<Isolation> {
protected:
  void SetUp() override {
    if (!e2e::Built("korvanix") || !e2e::Built("pelixond"))
      GTEST_SKIP() << "both servers are needed";
    ASSERT_TRUE(ok_) << "the stores could not be written";
  }

  static std::string T(const std::string &name) { return site_->Path("tmi/" + name); }
  static std::string M(const std::string &name) { return site_->Path("modis/" + name); }

public:
  static constexpr int kMany = 40; // files of the stores that fill a small reply pipe

  static bool WriteSite() {
    for (const char *sub : {"tmi", "crash", "modis", "tmany", "mmany"})
      if (::mkdir(site_->Path(sub).c_str(), 0755) != 0)
        return false;
    const std::string d = site_->path();
    std::string table;
    // TMI: good files at 01:00 and 02:00; a header of 2^31-1 dimensions, one of 2^27-1
    // dimensions (gigabytes of memory when nothing bounds it), a FIFO.
    if (!e2e::RunProgram("tmi-fixture", {T("a_good.nc"), "time=3600"}) ||
        !e2e::RunProgram("tmi-fixture", {T("z_good.nc"), "time=7200"}))
      return false;
    const std::string nc = e2e::ReadFile(T("a_good.nc"));
    if (nc.size() < 200 || !Put(T("m_dims.nc"), Patched(nc, "\x7f\xff\xff\xff")) ||
        !Put(T("n_memory.nc"), Patched(nc, "\x07")) || ::mkfifo(T("p_fifo.nc").c_str(), 0644))
      return false;
    table += "N1=TMI,N2=CRAFT,MASK=" + d + "/tmi/*.nc\n";
    // The file that crashes the library, with a good one, for a request without memory bound.
    if (::symlink(T("a_good.nc").c_str(), site_->Path("crash/a_good.nc").c_str()) ||
        !Put(site_->Path("crash/m_dims.nc"), Patched(nc, "\x7f\xff\xff\xff")))
      return false;
    table += "N1=TMI,N2=CRASH,MASK=" + d + "/crash/*.nc\n";
    // MODIS: good granules at 01:00 and 04:00 around a FIFO at 02:00.
    if (!e2e::RunProgram("modis-fixture", {"1km", M("MOD021KM.A2005123.0100.005.hdf")}) ||
        !e2e::RunProgram("modis-fixture", {"1km", M("MOD021KM.A2005123.0400.005.hdf")}) ||
        ::mkfifo(M("MOD021KM.A2005123.0200.005.hdf").c_str(), 0644))
      return false;
    table += "N1=MODIS,N2=CRAFT,MASK=" + d + "/modis/*.hdf\n";
    // Many good files of each kind.
    if (!e2e::RunProgram("tmi-fixture", {"store", site_->Path("tmany"), std::to_string(kMany)}))
      return false;
    for (int i = 0; i < kMany; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "mmany/MOD021KM.A2005123.%02d%02d.005.hdf", i / 60, i % 60);
      if (::symlink(M("MOD021KM.A2005123.0100.005.hdf").c_str(), site_->Path(name).c_str()))
        return false;
    }
    table += "N1=TMI,N2=MANY,MASK=" + d + "/tmany/*.nc\n";
    table += "N1=MODIS,N2=MANY,MASK=" + d + "/mmany/*.hdf\n";
    site_->Write("RESOLV.SRV", table);
    return true;
  }

protected:
  // One traced request with the descriptor check on; extra goes into the environment.
  static e2e::RunResult Run(const std::string &server, const std::string &request,
                            std::string *trace, const std::vector<std::string> &extra = {}) {
    e2e::TempDir work;
    e2e::RunJob run;
    run.program = e2e::BinPath(server);
    run.argv = e2e::ServerArgv(server, request);
    run.workdir = work.path();
    run.env = e2e::BaseEnv();
    run.env.push_back("TVPATH=" + site_->path());
    run.env.push_back("TV_TEST_FDCHECK=1");
    run.env.insert(run.env.end(), extra.begin(), extra.end());
    run.limit_seconds = 120;
    e2e::RunResult r = e2e::RunServer(run);
    *trace = e2e::ReadFile(work.Path("trce"));
    return r;
  }
};

// The crafted files among good ones: the reply completes with the good files, each bad one is
// skipped once and none costs the time bound. With the memory bound the library's own open
// fails on both headers (it cannot get the memory they claim); a sanitizer build watches the
// child's memory instead and may kill it, with a line telling so.
TEST_F(Isolation, CraftedFilesAreSkippedAndTheGoodOnesListed) {
  struct Case {
    const char *server;
    const char *request;
    std::vector<int> times;
    std::vector<std::string> skipped; // traced once as not opened
    std::vector<std::string> fifos;   // also traced as not regular files
    const char *self;
  } cases[] = {
      {"pelixond",
       "TMI CRAFT ALL TRACE=1",
       {10000, 20000},
       {T("m_dims.nc"), T("n_memory.nc"), T("p_fifo.nc")},
       {T("p_fifo.nc")},
       "PELIXOND"},
      {"korvanix",
       "MODIS CRAFT ALL TRACE=1",
       {10000, 40000},
       {M("MOD021KM.A2005123.0200.005.hdf")},
       {M("MOD021KM.A2005123.0200.005.hdf")},
       "KORVANIX"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    std::string trace;
    // A bound the crafted headers pass within seconds also where the server watches the
    // child's resident memory, which grows slowly under the sanitizers.
    e2e::RunResult r = Run(c.server, c.request, &trace, {"TV_SCAN_MEMORY_MB=200"});
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(0, r.reply.status) << r.reply.message;
    EXPECT_EQ(c.times, Words(r.reply, 4)) << trace;
    const std::string self = c.self;
    for (const auto &path : c.skipped) {
      EXPECT_EQ(1, Count(trace, self + "   START: FAILED for " + path + "\r\n")) << path << trace;
      EXPECT_EQ(0, Count(trace, self + "   SCAN TIMED OUT AFTER ")) << trace;
      EXPECT_LE(ChildEndLines(self, trace, path), 1) << trace;
    }
    for (const auto &path : c.fifos) {
      EXPECT_EQ(
          1, Count(trace, self + "   SCAN SKIPPED, NOT A REGULAR FILE for file=" + path + "\r\n"))
          << trace;
      EXPECT_EQ(0, ChildEndLines(self, trace, path)) << trace;
    }
    EXPECT_NE(std::string::npos, r.err.find("fdcheck: end\n")) << r.err;
    EXPECT_EQ("", OpenAtExit(r.err));
  }
}

// Without a memory bound the header of 2^31-1 dimensions crashes the netCDF library inside
// the child: the file is skipped with the line telling how the child ended, the good file is
// listed, and its lines are those of a request without the crashing file.
TEST_F(Isolation, ACrashInTheLibraryCostsOnlyItsFile) {
  std::string trace, plain;
  e2e::RunResult r = Run("pelixond", "TMI CRASH ALL TRACE=1", &trace, {"TV_SCAN_MEMORY_MB=0"});
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(0, r.reply.status) << r.reply.message;
  EXPECT_EQ(std::vector<int>{10000}, Words(r.reply, 4)) << trace;
  const std::string bad = site_->Path("crash/m_dims.nc");
  EXPECT_EQ(1, ChildEndLines("PELIXOND", trace, bad)) << trace;
  EXPECT_EQ(1, Count(trace, "PELIXOND   START: FAILED for " + bad + "\r\n")) << trace;
  const std::string good = site_->Path("crash/a_good.nc");
  EXPECT_EQ(1, Count(trace, "PELIXOND   START: SUCCESS for file=" + good + "\r\n")) << trace;
  EXPECT_EQ(1, Count(trace, "PELIXOND   OPEN: SUCCESS for " + good + "\r\n")) << trace;
  EXPECT_EQ("", OpenAtExit(r.err));
}

// The children of process pid (its first thread's list).
std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  long c = 0;
  while (in >> c)
    out.push_back(static_cast<pid_t>(c));
  return out;
}

// The state letter of process pid ('Z' zombie, ...), or 0 when it is gone.
char State(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : 0;
}

// The targets of the descriptors of process pid, one per line.
std::string Descriptors(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::string out;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (const dirent *e = ::readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      char target[512];
      const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      target[n > 0 ? n : 0] = '\0';
      out += std::string(e->d_name) + " " + target + "\n";
    }
    ::closedir(d);
  }
  return out;
}

void Nap() {
  timespec t{0, 20 * 1000 * 1000};
  ::nanosleep(&t, nullptr);
}

// A server whose reply pipe is full (nobody reads it) waits in its walk with its scan child
// alive. The child carries its own process name, none of the throttle's server marks, holds
// none of the server's descriptors but descriptor 2 (its channel, the gathered trace and the
// data library's own files aside; not the dataset table, the trace file or the reply link),
// and dies when the server is killed, even while it is stopped.
TEST_F(Isolation, TheChildHasItsOwnNameAndDiesWithTheServer) {
  struct Case {
    const char *server;
    const char *request;
  } cases[] = {{"pelixond", "TMI MANY ALL TRACE=1"}, {"korvanix", "MODIS MANY ALL TRACE=1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    e2e::TempDir work;
    int in[2], out[2];
    ASSERT_EQ(0, ::pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
    (void)::fcntl(out[0], F_SETPIPE_SZ, 4096);
    const std::string program = e2e::BinPath(c.server);
    std::vector<std::string> argv = e2e::ServerArgv(c.server, c.request);
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + site_->path());
    std::vector<char *> av, ev;
    for (auto &a : argv)
      av.push_back(a.data());
    av.push_back(nullptr);
    for (auto &e : env)
      ev.push_back(e.data());
    ev.push_back(nullptr);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null, 2) < 0 ||
          ::chdir(work.path().c_str()) != 0)
        ::_exit(127);
      ::execve(program.c_str(), av.data(), ev.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The server fills the pipe and waits; its child waits for the next file.
    pid_t child = -1;
    for (int i = 0; i < 500 && child < 0; ++i) {
      for (pid_t p : Children(server)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "tv-scan")
          child = p;
      }
      if (child < 0)
        Nap();
    }
    ASSERT_GT(child, 0) << "no scan child seen";
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    for (const char *mark : {"serv", "aget", "gget", "AGET", "GGET"})
      EXPECT_EQ(std::string::npos, name.find(mark)) << name;
    ASSERT_EQ(0, ::kill(child, SIGSTOP));
    const std::string fds = Descriptors(child);
    EXPECT_EQ(std::string::npos, fds.find("RESOLV.SRV")) << fds;
    EXPECT_EQ(std::string::npos, fds.find("pipe:")) << fds; // the server's reply link
    EXPECT_EQ(std::string::npos, fds.find("/trce")) << fds; // it writes the gathered trace
    EXPECT_EQ(1, Count(fds, "socket:")) << fds;             // its channel only
    ASSERT_EQ(0, ::kill(server, SIGKILL));
    int status = 0;
    ASSERT_EQ(server, ::waitpid(server, &status, 0));
    char state = State(child);
    for (int i = 0; i < 500 && state != 0 && state != 'Z'; ++i) {
      Nap();
      state = State(child);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "the child outlived the server: " << state;
    if (state != 0 && state != 'Z')
      (void)::kill(child, SIGKILL); // the child of this test's server, by its pid
    ::close(in[1]);
    ::close(out[0]);
  }
}

} // namespace

// Servers started by hand: with a terminal on descriptor 1 or an argument vector that is not
// the launcher's, korvanix and pelixond print a usage on descriptor 2 and exit with status 2,
// writing nothing on descriptor 1; --help alone prints the help text and --version alone
// "NAME (tv) VERSION", and both exit 0. Every program of this checkout answers --version the
// same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "tv_version.h"

namespace {

const char *const kServers[] = {"korvanix", "pelixond"};

// What a run with a pseudo-terminal on descriptor 1 gave.
struct TtyRun {
  bool ok = false; // the harness worked
  int status = -1; // exit status
  std::string tty; // what reached the terminal
  std::string err; // descriptor 2
};

// Reads what is there on fd (non-blocking) until it has nothing more or reports an error.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Runs bin/<name> with the launcher's eight arguments, descriptor 0 on /dev/null, descriptor 1
// the subsidiary side of a new pseudo-terminal and descriptor 2 a pipe. Bounded: the child is
// killed after 30 seconds.
TtyRun RunOnTerminal(const std::string &name, const std::vector<std::string> &args) {
  TtyRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0)
      close(master);
    return run;
  }
  const char *sub = ptsname(master);
  int tty = sub != nullptr ? open(sub, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  int err[2] = {-1, -1};
  if (tty < 0 || pipe2(err, O_CLOEXEC) != 0) {
    close(master);
    if (tty >= 0)
      close(tty);
    return run;
  }
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string path = e2e::BinPath(name);
  std::vector<std::string> envText = e2e::BaseEnv();
  std::vector<char *> env;
  for (std::string &e : envText)
    env.push_back(e.data());
  env.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(tty, 1) < 0 || dup2(err[1], 2) < 0)
      _exit(127);
    execve(path.c_str(), argv.data(), env.data());
    _exit(127);
  }
  close(tty);
  close(err[1]);
  if (pid < 0) {
    close(master);
    close(err[0]);
    return run;
  }
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= 30000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  run.tty = Drain(master);
  run.err = Drain(err[0]);
  close(master);
  close(err[0]);
  run.ok = WIFEXITED(status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ByHand, TerminalOnDescriptorOneGetsNoReply) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    SCOPED_TRACE(server);
    // The launcher's vector, but a terminal where the client's connection should be.
    TtyRun run = RunOnTerminal(server, e2e::ServerArgv(server, "MODIS L1B ALL"));
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_EQ("", run.tty) << "reply bytes written to the terminal";
    EXPECT_NE(std::string::npos, run.err.find("usage: " + std::string(server))) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("orda-list --exec " + std::string(server)))
        << run.err;
  }
}

TEST(ByHand, ArgumentVectorsThatAreNotTheLaunchers) {
  struct Case {
    std::vector<std::string> args; // after the program name
    int status;
    const char *out; // descriptor 1 ("" nothing, "%s" the version line), else how it starts
    const char *err; // a part of descriptor 2 ("" nothing at all)
  } cases[] = {
      {{}, 2, "", "orda-list --exec"},
      {{"MODIS L1B ALL"}, 2, "", "orda-list --exec"},
      {{"--help"}, 0, "usage: ", ""},
      {{"-h"}, 0, "usage: ", ""},
      {{"--version"}, 0, "%s", ""},
      {{"--help", "--version"}, 2, "", "usage: "},
      {{"--help="}, 2, "", "usage: "},
      {{"--version", "x"}, 2, "", "usage: "},
      {{"1", "0", "0", "0", "0", "MODIS L1B ALL"}, 2, "", "usage: "}, // seven entries
      // Eight entries whose first is --help or --version: not a launcher's address.
      {{"--help", "0", "0", "0", "0", "0", "MODIS L1B ALL"}, 2, "", "usage: "},
      {{"--version", "0", "0", "0", "0", "0", "MODIS L1B ALL"}, 2, "", "usage: "},
  };
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case &c = cases[i];
      SCOPED_TRACE(testing::Message() << server << " row " << i);
      e2e::RunJob job;
      job.program = e2e::BinPath(server);
      job.argv = {server};
      job.argv.insert(job.argv.end(), c.args.begin(), c.args.end());
      job.env = e2e::BaseEnv();
      e2e::RunResult r = e2e::RunServer(job);
      ASSERT_TRUE(r.exited) << r.Describe();
      EXPECT_EQ(c.status, r.exit_status) << r.err;
      std::string out(r.bytes.begin(), r.bytes.end());
      if (std::string(c.out) == "%s" || *c.out == '\0') {
        EXPECT_EQ(*c.out == '\0' ? "" : std::string(server) + " (tv) " TV_VERSION "\n", out);
      } else {
        EXPECT_EQ(0u, out.rfind(c.out + std::string(server) + " ", 0)) << out;
      }
      if (*c.err == '\0') {
        EXPECT_EQ("", r.err);
      } else {
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
      }
    }
  }
}

// The launcher's vector on pipes still gets its reply (the check lets it through).
TEST(ByHand, LaunchersVectorIsServed) {
  for (const char *server : kServers) {
    if (!e2e::Built(server))
      continue;
    e2e::TempDir site;
    site.Write("RESOLV.SRV", "N1=MODIS,N2=NONE,MASK=" + site.path() + "/none/*.hdf\n");
    e2e::RunResult r = e2e::RunRequest(server, "MODIS NONE ALL", site.path());
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(-30, r.reply.status) << server;
    EXPECT_EQ("", r.err) << server;
  }
}

TEST(ByHand, EveryProgramTellsItsVersion) {
  for (const char *program :
       {"korvanix", "pelixond", "orda-dispatch", "make-sample-store", "orda-log", "orda-check",
        "orda-launch", "orda-list", "orda-http", "orda-index"}) {
    if (!e2e::Built(program))
      continue;
    e2e::RunJob job;
    job.program = e2e::BinPath(program);
    job.argv = {program, "--version"};
    job.env = e2e::BaseEnv();
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << program << " " << r.Describe();
    EXPECT_EQ(0, r.exit_status) << program;
    EXPECT_EQ(std::string(program) + " (tv) " TV_VERSION "\n",
              std::string(r.bytes.begin(), r.bytes.end()));
  }
}

} // namespace

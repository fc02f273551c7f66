// e2e_util.h - running a real server program as a child process, the way the dispatcher
// does, and decoding its reply with the library's reply reader; running orda-dispatch on a
// loopback port and talking to it as a client. Compiled into every tests/e2e/test_*.cpp
// program. What it holds:
//   Reply / RunResult       an owned, decoded reply (RunResult adds how the child ended)
//   RunServer               one child run with a chosen link and peer (RunJob)
//   RunRequest / RunArgv    the usual run: fresh working directory, pipes, TVPATH
//   RunProgram / RunToEnd   a fixture writer or other program run to its end
//   SiteSuite               a test suite's site directory, written once, removed at the end
//   Dispatcher              orda-dispatch on a free loopback port, killed when it goes
//   Connect / SendAll / ReadUpTo / Ask   a loopback client of the dispatcher
//   FreePort / Background / WaitFor      outside programs (HAProxy, ...) on loopback ports
//   ExpectCompleted         the checks of a run that should complete (GoogleTest)
//   ServerArgv, BaseEnv, BinPath, Built, SourcePath, WordText, CardText, PaddedCard,
//   Occurrences, ReplaceAll, ReadFile, Lines, Exists, TempDir
// Record words (beWord / hostWord) come from the unit tests' testutil.h, on the include path.
//
// Typical use:
//
//   e2e::TempDir dir;                                   // removed with its contents at scope end
//   dir.Write("RESOLV.SRV", "...");                    // files the server should find
//   e2e::RunJob run;
//   run.program = e2e::BinPath("korvanix");             // <build>/bin/korvanix
//   run.argv = e2e::ServerArgv("korvanix", "MODIS L1B 1 5 DAY=2005123");
//   run.workdir = dir.path();                           // the child's working directory
//   run.env = e2e::BaseEnv();                           // the child's WHOLE environment
//   run.env.push_back("TVPATH=" + dir.path());
//   e2e::RunResult r = e2e::RunServer(run);
//   ASSERT_TRUE(r.exited) << r.Describe();
//   EXPECT_EQ(0, r.exit_status);
//   EXPECT_EQ(0, r.decode) << r.Describe();             // well-framed reply
//   EXPECT_EQ(-30, r.reply.status);                     // trailer code, host order
//   EXPECT_STREQ("No images satisfy the selection criteria", r.reply.message);
//   r.reply.images[0].directory.word[3]                 // host order again
//
// Links on descriptors 0 and 1 (RunJob::link):
//   kPipes      fd 0 = read end of a pipe fed with RunJob::input, fd 1 = write end of a pipe
//   kSocketPair fd 0 and fd 1 = the same AF_UNIX stream socket (its peer is the test)
//   kTcp        fd 0 and fd 1 = the same accepted TCP socket on 127.0.0.1 (peer: the test)
// Descriptor 2 is always a pipe whose text lands in RunResult::err. With RunJob::notes,
// descriptor kRunNotesFd is one end of a local stream socket pair named in ORDA_NOTES_FD, whose
// text lands in RunResult::notes. No other descriptor of the test process leaks into the child.
//
// Peer behaviour (RunJob::peer):
//   kRead    the test reads the reply while the server runs (the normal case)
//   kNoRead  the test reads nothing until the child has exited (a stalled client; with a
//            socket link and ORDATIMEOUT set the server's write times out)
//   kClosed  the test closes its end of fd 1's link before the child runs (a vanished client)
//
// The child is killed (SIGKILL) if it runs longer than RunJob::limit_seconds; RunResult then
// has timed_out set. Everything is synchronous; a RunServer call returns when the child is
// gone.
#ifndef TV_TESTS_E2E_UTIL_H
#define TV_TESTS_E2E_UTIL_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/types.h>

#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit.h"
#include "tv/client.h"

namespace e2e {

enum class Link { kPipes, kSocketPair, kTcp };
enum class Peer { kRead, kNoRead, kClosed };

// What to run and how.
struct RunJob {
  std::string program;           // path of the executable (see BinPath)
  std::vector<std::string> argv; // the argument vector, normally 8 entries (see ServerArgv)
  std::string workdir;           // working directory of the child; empty: the test's own
  std::vector<std::string> env;  // the child's whole environment, "NAME=value" entries
  Link link = Link::kPipes;
  Peer peer = Peer::kRead;
  std::string input;      // bytes the test sends to the child's fd 0 after start
  int limit_seconds = 60; // the child is killed after this long
  bool notes = false;     // hand the child a notes channel (see RunResult::notes)
};

// The descriptor of the notes channel a RunJob with notes set hands its child (named in
// ORDA_NOTES_FD, added to the child's environment).
constexpr int kRunNotesFd = 9;

// The bytes of a reply and their decoding. Owns the decoded records (move-only).
struct Reply {
  std::vector<unsigned char> bytes; // the reply as it arrived
  int decode = kReplyShort;         // T0replydecode of bytes: 0 or a framing fault
  T0Reply reply{};                  // the decoded reply (also the part before a fault)

  Reply() = default;
  // Takes the bytes and decodes them.
  explicit Reply(std::vector<unsigned char> got);
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  Reply(Reply &&other) noexcept;
  Reply &operator=(Reply &&other) noexcept;
  ~Reply();

  // Decodes bytes again into reply (what an earlier decoding held is freed).
  void Decode();
};

// What came back from a child run: the reply on fd 1 and how the child ended (move-only).
struct RunResult : Reply {
  std::string err;        // everything the child wrote on fd 2
  bool started = false;   // false: the harness itself failed (see err)
  bool exited = false;    // the child ended by exit / return from main
  int exit_status = -1;   // its exit status when exited
  int signal = 0;         // the signal that ended it, else 0
  bool timed_out = false; // killed after limit_seconds
  std::string notes;      // with RunJob::notes: everything the child wrote on its notes channel

  // One line for failure messages: exit, signal, byte count, decode result, stderr text.
  std::string Describe() const;
};

// Runs the program as the dispatcher would and collects its output. Never throws on a child
// failure; harness failures (no socket, no fork) give started == false. Unless run.env names
// TVSCANINDEX itself, the server's scan index follows the test's mode (ScanIndexModeOfTest):
// off, a fresh index (cold), or a fresh index filled by the same run made once before in a
// working directory of its own (warm).
RunResult RunServer(const RunJob &run);

// The scan index mode the end-to-end suites run under: the environment variable
// TV_E2E_SCANINDEX ("off", "warm"; anything else, or unset: cold), set by ctest for the
// suites registered once per mode.
enum class ScanIndexMode { kOff, kCold, kWarm };
ScanIndexMode ScanIndexModeOfTest();

// The usual server run: bin/<name> with the dispatcher's argument vector for request, pipes,
// BaseEnv() plus TVPATH=tvpath, in a fresh working directory that is removed afterwards; the
// trace file "trce" written there, if any, is read into *trace (when not null).
RunResult RunRequest(const std::string &name, const std::string &request, const std::string &tvpath,
                     std::string *trace = nullptr);

// The same with a whole argument vector of its own (argv[0] included) instead of the
// dispatcher's vector for a request.
RunResult RunArgv(const std::string &name, const std::vector<std::string> &argv,
                  const std::string &tvpath, std::string *trace = nullptr);

// Runs bin/<name> with args (argv[0] is its path) in the test's environment and waits for
// it. True when it exited with status 0. For the fixture writers.
bool RunProgram(const std::string &name, const std::vector<std::string> &args);

// Runs the program args[0] with the argument vector args and waits for its end: its exit
// status, or -1 when it did not exit normally. Descriptor 1 goes to the file stdoutPath
// (created or emptied) when it is not empty; env is the whole environment when not empty,
// else the test's own is passed on.
int RunToEnd(const std::vector<std::string> &args, const std::string &stdoutPath = "",
             const std::vector<std::string> &env = {});

// Card i of an image: its 80 characters.
std::string CardText(const T0ReplyImage &image, int i);

// A card as it travels: text (at most 80 characters) padded with blanks to 80.
std::string PaddedCard(const std::string &text);

// The checks every run that should complete gets: the child exited (fatal when not), with
// status 0, and fd 1 carried a well-framed reply (fatal when not). Use it as
// ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r)) so that a fatal failure ends the test.
void ExpectCompleted(const RunResult &r);

// The dispatcher's argument vector: {name, server address, mode, user, project, service,
// client bytes, request}. Defaults: 127.0.0.1 as 16777343, mode 0, user "TEST" / project 1234
// / service "DIRS" as the host reads their bytes, 0 client bytes.
std::vector<std::string> ServerArgv(const std::string &name, const std::string &request);

// A minimal environment for the child: PATH, plus the sanitizer option variables of the test
// process when set. Add TVPATH, ORDATIMEOUT, ... as needed.
std::vector<std::string> BaseEnv();

// <build>/bin/<name> and <source>/<relative>.
std::string BinPath(const std::string &name);
// True when <build>/bin/<name> exists (the program was built).
bool Built(const std::string &name);
std::string SourcePath(const std::string &relative);

// The decimal text of the word whose bytes in memory are the four characters of s (padded
// with blanks): how the dispatcher passes user and service words.
std::string WordText(const std::string &s);

// How often what stands in text (overlapping places counted).
size_t Occurrences(const std::string &text, const std::string &what);

// text with every mark (e.g. "$T") replaced by with.
std::string ReplaceAll(std::string text, const std::string &mark, const std::string &with);

// Reads a whole file; empty when it cannot be read (exists() tells the difference).
std::string ReadFile(const std::string &path);
// The lines of a text, without their newlines (a last line without one counts too).
std::vector<std::string> Lines(const std::string &text);
bool Exists(const std::string &path);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path()/name; Write creates parent directories and returns the full path.
  std::string Path(const std::string &name) const;
  std::string Write(const std::string &name, const std::string &content) const;

private:
  std::string path_;
};

// ---- A suite's site ----

// Base of a test suite whose tests share one site directory (stores, RESOLV.SRV), written
// once before the first test by the suite's own `static bool WriteSite()` (public; site_
// already exists when it runs; true when everything could be written) and removed after the
// last test. ok_ holds WriteSite's result for the suite's SetUp to assert.
template <class Suite> class SiteSuite : public testing::Test {
protected:
  static void SetUpTestSuite() {
    site_ = new TempDir();
    ok_ = Suite::WriteSite();
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  static inline TempDir *site_ = nullptr;
  static inline bool ok_ = false;
};

// ---- orda-dispatch and its clients (loopback TCP) ----

// A running orda-dispatch on a free loopback port (0 asked, the port read from its port file),
// its descriptor 2 in a log file and descriptor 1 in an output file of its own directory, its
// working directory "work" there. Killed (SIGKILL) and reaped when it goes unless stopped.
class Dispatcher {
public:
  // options follow "--port 0 --port-file F --workdir W"; the environment is BaseEnv(), then
  // TVPATH=tvpath, then extraEnv. port() stays 0 when the dispatcher did not come up.
  explicit Dispatcher(const std::string &tvpath, const std::vector<std::string> &options = {},
                      const std::vector<std::string> &extraEnv = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher &) = delete;
  Dispatcher &operator=(const Dispatcher &) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string Log() const;                             // its descriptor 2 so far
  std::string Out() const;                             // its descriptor 1 so far
  std::string WorkFile(const std::string &name) const; // a file of its working directory
  // Sends sig and waits for the end: the exit status, or -1 when it did not exit normally.
  int Stop(int sig);

private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A connected TCP socket to 127.0.0.1:port (or to:port), or -1. receiveBuffer > 0 sets
// SO_RCVBUF before connecting (a small one makes a client that does not read stall the server
// soon); source, when given, is the loopback address the connection comes from (e.g.
// "127.0.0.2").
int Connect(int port, int receiveBuffer = 0, const char *source = nullptr,
            const char *to = "127.0.0.1");

// Sends all of data (without SIGPIPE); stops early when the peer is gone.
void SendAll(int fd, const std::vector<unsigned char> &data);

// Reads until max bytes have come or the stream ends (each wait at most 60 s).
std::vector<unsigned char> ReadUpTo(int fd, size_t max = SIZE_MAX);

// What the test clients put into the request header: server address serverAddr, user "JOE",
// project 1234, service "DIRS".
tools::RequestFields ClientFields(const char *serverAddr = "127.0.0.1");

// One whole request through the dispatcher: connect (from source when given), send the header
// for text (short form up to 120 characters), read to the end, decode.
// decode stays kReplyShort without a connection.
Reply Ask(int port, const std::string &text, const tools::RequestFields &fields = ClientFields(),
          const char *source = nullptr);

// ---- Outside programs in the background (HAProxy, the socket activator) ----

// A free loopback TCP port at the time of asking (0 when none could be had).
int FreePort();

// A program started in the background with descriptors 1 and 2 in a log file, killed
// (SIGKILL) and reaped when it goes unless stopped before.
class Background {
public:
  Background(const std::vector<std::string> &args, const std::vector<std::string> &env,
             const std::string &logPath);
  ~Background() { (void)Stop(SIGKILL); }
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;

  bool Running();
  // Sends sig and waits (at most 20 s, then SIGKILL) for the end. True when it had been running.
  bool Stop(int sig);
  std::string Log() const { return ReadFile(log_); }

private:
  pid_t pid_ = -1;
  std::string log_;
};

// Polls until pred holds, at most seconds long. The result of the last try.
template <class Pred> bool WaitFor(Pred pred, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (pred())
      return true;
    ::poll(nullptr, 0, 50);
  }
  return pred();
}

} // namespace e2e

#endif

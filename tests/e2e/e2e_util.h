// e2e_util.h - running a real server program as a child process, the way the dispatcher
// does, and decoding its reply with the library's reply reader. Compiled into every
// tests/e2e/test_*.cpp program.
//
// Typical use:
//
//   e2e::TempDir dir;                                   // removed with its contents at scope end
//   dir.Write("RESOLV.SRV", "...");                    // files the server should find
//   e2e::RunSpec run;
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
// Links on descriptors 0 and 1 (RunSpec::link):
//   kPipes      fd 0 = read end of a pipe fed with RunSpec::input, fd 1 = write end of a pipe
//   kSocketPair fd 0 and fd 1 = the same AF_UNIX stream socket (its peer is the test)
//   kTcp        fd 0 and fd 1 = the same accepted TCP socket on 127.0.0.1 (peer: the test)
// Descriptor 2 is always a pipe whose text lands in RunResult::err. No other descriptor of
// the test process leaks into the child.
//
// Peer behaviour (RunSpec::peer):
//   kRead    the test reads the reply while the server runs (the normal case)
//   kNoRead  the test reads nothing until the child has exited (a stalled client; with a
//            socket link and ORDATIMEOUT set the server's write times out)
//   kClosed  the test closes its end of fd 1's link before the child runs (a vanished client)
//
// The child is killed (SIGKILL) if it runs longer than RunSpec::limit_seconds; RunResult then
// has timed_out set. Everything is synchronous; a RunServer call returns when the child is
// gone.
#ifndef TV_TESTS_E2E_UTIL_H
#define TV_TESTS_E2E_UTIL_H

#include <string>
#include <vector>

#include "tv/client.h"

namespace e2e {

enum class Link { kPipes, kSocketPair, kTcp };
enum class Peer { kRead, kNoRead, kClosed };

// What to run and how.
struct RunSpec {
  std::string program;           // path of the executable (see BinPath)
  std::vector<std::string> argv; // the argument vector, normally 8 entries (see ServerArgv)
  std::string workdir;           // working directory of the child; empty: the test's own
  std::vector<std::string> env;  // the child's whole environment, "NAME=value" entries
  Link link = Link::kPipes;
  Peer peer = Peer::kRead;
  std::string input;      // bytes the test sends to the child's fd 0 after start
  int limit_seconds = 60; // the child is killed after this long
};

// What came back. Owns the decoded reply (move-only).
struct RunResult {
  std::vector<unsigned char> bytes; // everything the child wrote on fd 1
  std::string err;                  // everything the child wrote on fd 2
  bool started = false;             // false: the harness itself failed (see err)
  bool exited = false;              // the child ended by exit / return from main
  int exit_status = -1;             // its exit status when exited
  int signal = 0;                   // the signal that ended it, else 0
  bool timed_out = false;           // killed after limit_seconds
  int decode = kReplyShort;         // T0replydecode of bytes: 0 or a framing fault
  T0Reply reply{};                  // the decoded reply (also the part before a fault)

  RunResult() = default;
  RunResult(const RunResult &) = delete;
  RunResult &operator=(const RunResult &) = delete;
  RunResult(RunResult &&other) noexcept;
  RunResult &operator=(RunResult &&other) noexcept;
  ~RunResult();

  // One line for failure messages: exit, signal, byte count, decode result, stderr text.
  std::string Describe() const;
};

// Runs the program as the dispatcher would and collects its output. Never throws on a child
// failure; harness failures (no socket, no fork) give started == false.
RunResult RunServer(const RunSpec &run);

// The usual server run: bin/<name> with the dispatcher's argument vector for request, pipes,
// BaseEnv() plus TVPATH=tvpath, in a fresh working directory that is removed afterwards; the
// trace file "trce" written there, if any, is read into *trace (when not null).
RunResult RunRequest(const std::string &name, const std::string &request, const std::string &tvpath,
                     std::string *trace = nullptr);

// Runs bin/<name> with args (argv[0] is its path) in the test's environment and waits for
// it. True when it exited with status 0. For the fixture writers.
bool RunProgram(const std::string &name, const std::vector<std::string> &args);

// Card i of an image: its 80 characters.
std::string CardText(const T0ReplyImage &image, int i);

// The dispatcher's argument vector: {name, server address, mode, user, project, service,
// client bytes, request}. Defaults: 127.0.0.1 as 16777343, mode 0, user "TEST" / project 1234
// / service "DIRS" as the host reads their bytes, 0 client bytes.
std::vector<std::string> ServerArgv(const std::string &name, const std::string &request);

// A minimal environment for the child: PATH, plus the sanitizer option variables of the test
// process when set. Add TVPATH, ORDATIMEOUT, ... as needed.
std::vector<std::string> BaseEnv();

// <build>/bin/<name> and <source>/<relative>.
std::string BinPath(const std::string &name);
std::string SourcePath(const std::string &relative);

// The decimal text of the word whose bytes in memory are the four characters of s (padded
// with blanks): how the dispatcher passes user and service words.
std::string WordText(const std::string &s);

// Reads a whole file; empty when it cannot be read (exists() tells the difference).
std::string ReadFile(const std::string &path);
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

} // namespace e2e

#endif

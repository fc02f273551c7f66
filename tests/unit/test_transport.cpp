// The client stream writer and reader, and the request read side.
#include "testutil.h"
#include "tv/service.h" // the request read side
#include "tv/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Exercises T0ordawrite, T0ordaread and the helpers around them on real pipes and Unix socket
// pairs, checking the returned count and often errno as well. FdPair owns both descriptors, and a
// test may close one end early to produce an end of stream or a lost peer. Time limits come from
// environment variables, which a guard sets before the calls and restores afterwards. The request
// tests run the library in a forked child, because it reads descriptor 0 and may end the process;
// their outcome comes back as an exit status and captured descriptor 2 text.
struct FdPair {
  int a = -1, b = -1; // pipe: a read, b write; socketpair: two ends
  ~FdPair() {
    if (a >= 0)
      ::close(a);
    if (b >= 0)
      ::close(b);
  }
  void CloseA() {
    ::close(a);
    // The -1 keeps the destructor from closing the number again, when it might already belong to
    // another descriptor.
    a = -1;
  }
  void CloseB() {
    ::close(b);
    b = -1;
  }
};

void MakePipe(FdPair &p) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  p.a = fds[0];
  p.b = fds[1];
}

void MakeSocketPair(FdPair &p) {
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  p.a = fds[0];
  p.b = fds[1];
}

// A socket pair when socket is set, else a pipe.
void MakePair(FdPair &p, bool socket) {
  if (socket)
    MakeSocketPair(p);
  else
    MakePipe(p);
}

// The bytes run 3, 10, 17 and so on, and repeat only after 256 positions because 7 and 256 share
// no factor. A chunk lost or shifted by anything but a multiple of 256 bytes therefore shows up in
// a comparison.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

// Reads everything from fd until end of stream (on a thread beside the writer).
std::vector<unsigned char> ReadAll(int fd) {
  std::vector<unsigned char> out;
  unsigned char buf[8192];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    // A read error ends the loop just like end of stream, so a caller notices it only as missing
    // bytes.
    if (r <= 0)
      break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

} // namespace

TEST(Transport, WritesEverythingToPipesAndSockets) {
  tvtest::EnvGuard timeout("ORDATIMEOUT", "5");
  struct Case {
    bool socket;
    int n;
  } cases[] = {{false, 1}, {false, 1000}, {false, 300000}, {true, 1}, {true, 1000}, {true, 300000}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    FdPair p;
    MakePair(p, c.socket);
    std::vector<unsigned char> data = Pattern(static_cast<size_t>(c.n));
    std::vector<unsigned char> got;
    // A pipe can be written only at b, while the socket rows write at a, so the roles swap with
    // the kind.
    int readFd = c.socket ? p.b : p.a;
    int writeFd = c.socket ? p.a : p.b;
    // The reader must run beside the writer: 300000 bytes exceed what a pipe holds by default, so
    // a write with nobody reading would stall until the timeout.
    std::thread reader([&] { got = ReadAll(readFd); });
    int r = T0ordawrite(writeFd, data.data(), c.n);
    if (c.socket)
      ::shutdown(writeFd, SHUT_WR);
    else
      p.CloseB();
    // ReadAll returns only at end of stream, so the write side has to be shut before this join.
    // The join in turn must come before got is compared, since the thread fills it.
    reader.join();
    EXPECT_EQ(c.n, r) << "row " << i;
    EXPECT_TRUE(got == data) << "row " << i << ": " << got.size() << " bytes arrived";
  }
}

TEST(Transport, ZeroBytesAndBadArguments) {
  FdPair s;
  MakeSocketPair(s);
  // A stale errno is planted so that the 0 checked below can only come from the call itself.
  errno = EINTR;
  EXPECT_EQ(0, T0ordawrite(s.a, "", 0));
  EXPECT_EQ(0, errno); // the timed loop ends with errno cleared
  FdPair p;
  MakePipe(p);
  EXPECT_EQ(0, T0ordawrite(p.b, nullptr, 0));

  // Duplicating and closing yields a number that was valid a moment ago but is no longer open, a
  // different case from -1.
  int closedFd = ::dup(p.b);
  ::close(closedFd);
  struct Case {
    int fd;
    const void *data;
    int n;
  } cases[] = {{closedFd, "abc", 3}, {-1, "abc", 3}, {p.b, "abc", -1}, {p.b, nullptr, 3}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(-1, T0ordawrite(cases[i].fd, cases[i].data, cases[i].n)) << "row " << i;
    char buf[4];
    // The row with null data also hands the read side a null buffer, so both directions see the
    // same bad arguments.
    EXPECT_EQ(-1, T0ordaread(cases[i].fd, cases[i].data ? buf : nullptr, cases[i].n))
        << "row " << i;
  }
}

// By default SIGPIPE would kill the test process at the first write to a closed peer. Merely
// reaching the checks shows that the signal was held off during the call, for sockets and pipes
// alike.
TEST(Transport, ClosedPeerGivesEpipeAndTheProcessLives) {
  for (int socket = 0; socket < 2; ++socket) {
    FdPair p;
    MakePair(p, socket);
    int writeFd = socket ? p.a : p.b;
    if (socket)
      p.CloseB();
    else
      p.CloseA();
    errno = 0;
    EXPECT_EQ(-1, T0ordawrite(writeFd, "hello", 5)) << "socket=" << socket;
    EXPECT_EQ(EPIPE, errno) << "socket=" << socket;
  }
  // The broken-pipe action is the caller's again afterwards.
  struct sigaction now {};
  // With a null new action, sigaction only reports the current one.
  ASSERT_EQ(0, ::sigaction(SIGPIPE, nullptr, &now));
  EXPECT_EQ(SIG_DFL, now.sa_handler);
}

TEST(Transport, StalledPeerTimesOutWithShortCount) {
  tvtest::EnvGuard timeout("ORDATIMEOUT", "1");
  FdPair s;
  MakeSocketPair(s);
  // This is 8388608 bytes, and nothing ever reads s.b, so the write fills the buffers and then
  // waits out its one second.
  const int n = 8 << 20; // far more than the socket buffers hold
  std::vector<unsigned char> data(static_cast<size_t>(n), 'x');
  errno = 0;
  int r = T0ordawrite(s.a, data.data(), n);
  // A timeout after partial progress returns the bytes already sent rather than -1; errno alone
  // tells the caller why the count is short.
  EXPECT_GT(r, 0);
  EXPECT_LT(r, n);
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_NE(0, ::fcntl(s.a, F_GETFL) & O_NONBLOCK); // the socket was made non-blocking
}

TEST(Transport, TimeoutsFromEnvironment) {
  // The two functions parse differently. The first accepts leading digits, so "7x" gives 7, and
  // yields 0 for "abc", "" or "-5". The second takes "7x" as invalid and gives 600, and it caps
  // large values, so 100000001 becomes 100000000.
  struct Case {
    const char *name;               // the variable
    int (*read)(struct timeval *t); // the function that reads it
    const char *value;              // null: unset
    long seconds;
  } cases[] = {
      {"ORDATIMEOUT", T0ordaset_timeout, nullptr, 120},
      {"ORDATIMEOUT", T0ordaset_timeout, "2", 2},
      {"ORDATIMEOUT", T0ordaset_timeout, "abc", 0},
      {"ORDATIMEOUT", T0ordaset_timeout, "", 0},
      {"ORDATIMEOUT", T0ordaset_timeout, "7x", 7},
      {"ORDATIMEOUT", T0ordaset_timeout, "-5", 0},
      {"ORDATIMEOUT", T0ordaset_timeout, "30", 30},
      // The whole-reply time: a positive whole number, anything else the default.
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, nullptr, 600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "2", 2},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "abc", 600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "", 600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "7x", 600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "-5", 600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "0", 600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "3600", 3600},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "999999999999", 100000000},
      {"ORDAREPLYTIMEOUT", T0ordaset_replytimeout, "100000001", 100000000},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    tvtest::EnvGuard variable(cases[i].name, cases[i].value);
    // Starting from 99 in both fields shows that the function sets the seconds and the
    // microseconds, not just one of them.
    struct timeval t {
      99, 99
    };
    EXPECT_EQ(0, cases[i].read(&t)) << "row " << i;
    EXPECT_EQ(cases[i].seconds, static_cast<long>(t.tv_sec)) << "row " << i;
    EXPECT_EQ(0, static_cast<long>(t.tv_usec)) << "row " << i;
  }
  EXPECT_EQ(-1, T0ordaset_timeout(nullptr));
  EXPECT_EQ(-1, T0ordaset_replytimeout(nullptr));
}

// A peer that reads a little well within every wait: no single wait times out, yet the writes
// end when the whole-reply time has run out, and a later write of the same process starts no
// more; once the clock is forgotten (a new process) writes go through again.
TEST(Transport, WholeReplyTimeBoundsASlowReader) {
  // Each wait may last 5 seconds but the reader pauses only 20 milliseconds, so only the
  // one-second limit on the whole reply can end the big write.
  tvtest::EnvGuard timeout("ORDATIMEOUT", "5");
  tvtest::EnvGuard whole("ORDAREPLYTIMEOUT", "1");
  // Earlier tests in this process have written too, and their clock must not count against this
  // one.
  T0ordaResetForTest();
  FdPair s;
  MakeSocketPair(s);
  // Atomic because the test thread sets it while the reader thread polls it.
  std::atomic<bool> drain{false};
  std::thread reader([&] {
    unsigned char buf[4096];
    for (;;) {
      if (!drain.load())
        ::usleep(20000); // about 200 kB a second
      ssize_t r = ::read(s.b, buf, sizeof buf);
      if (r <= 0)
        break;
    }
  });
  // At 4096 bytes every 20 milliseconds, 16777216 bytes would take about 82 seconds, far beyond
  // the one second allowed.
  const int n = 16 << 20; // far more than 200 kB a second moves in the whole-reply time
  std::vector<unsigned char> data(static_cast<size_t>(n), 'x');
  errno = 0;
  int r = T0ordawrite(s.a, data.data(), n);
  // Saved at once, since the next write would overwrite errno.
  int e = errno;
  errno = 0;
  int again = T0ordawrite(s.a, "more", 4);
  int againErr = errno;
  // The reader now empties the backlog at full speed, so the next write finds room and the join
  // does not wait on the slow pace.
  drain.store(true);
  T0ordaResetForTest();
  // This unsets the variable for the last write. Guards are undone in reverse order, so "1" comes
  // back first and then the value from before the test.
  tvtest::EnvGuard fresh("ORDAREPLYTIMEOUT", nullptr);
  int afterReset = T0ordawrite(s.a, "more", 4);
  ::shutdown(s.a, SHUT_WR);
  // The shutdown gives the reader its end of stream; without it this join would never return.
  reader.join();
  EXPECT_GT(r, 0);
  EXPECT_LT(r, n);
  EXPECT_EQ(ETIMEDOUT, e);
  // Once the time is used up, a write returns 0, not -1: nothing was sent, and errno carries the
  // reason.
  EXPECT_EQ(0, again);
  EXPECT_EQ(ETIMEDOUT, againErr);
  EXPECT_EQ(4, afterReset);
  T0ordaResetForTest();
}

TEST(Transport, ReadStopsAtEndOfStreamOrTimeout) {
  tvtest::EnvGuard timeout("ORDATIMEOUT", "1");
  // The rows cover a peer that closes early, one that delivers exactly what was asked, one that
  // sends nothing, and one that stays silent. In the last, 10 of 160 bytes arrive, one second
  // passes, and the result is 10 with ETIMEDOUT.
  struct Case {
    bool socket;
    int sent;      // bytes the peer delivers
    bool close;    // then closes (else stays open and silent)
    int requested; // bytes asked for
    int result;
    int err;
  } cases[] = {
      {true, 100, true, 160, 100, 0},        {false, 100, true, 160, 100, 0},
      {true, 160, true, 160, 160, 0},        {true, 0, true, 160, 0, 0},
      {true, 10, false, 160, 10, ETIMEDOUT},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    FdPair p;
    MakePair(p, c.socket);
    int readFd = p.a;
    int writeFd = p.b;
    std::vector<unsigned char> data = Pattern(static_cast<size_t>(c.sent));
    // At most 160 bytes are sent, which the buffers hold, so writing before reading on the same
    // thread cannot block.
    ASSERT_EQ(c.sent, static_cast<int>(::write(writeFd, data.data(), data.size())));
    if (c.close)
      p.CloseB();
    std::vector<unsigned char> buf(static_cast<size_t>(c.requested));
    errno = EINTR;
    int r = T0ordaread(readFd, buf.data(), c.requested);
    EXPECT_EQ(c.result, r) << "row " << i;
    // The value of errno is checked for sockets only; the pipe row makes no claim about it.
    if (c.socket) {
      EXPECT_EQ(c.err, errno) << "row " << i;
    }
    // Compares just the bytes sent; the rest of buf is not examined.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin())) << "row " << i;
  }
}

TEST(Transport, SetNonBlock) {
  FdPair p;
  MakePipe(p);
  EXPECT_EQ(0, T0set_nonblock(p.a));
  EXPECT_NE(0, ::fcntl(p.a, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(0, T0set_nonblock(p.a)); // already set
  EXPECT_EQ(-1, T0set_nonblock(-1));
}

namespace {
// FakeWrite is a plain function, so its script and call counter live in globals that every row
// sets before calling the loop.
int g_calls = 0;
int g_limit = 0;      // bytes per call
int g_failAtCall = 0; // call number that returns g_failValue (0: none)
int g_failValue = 0;
int FakeWrite(int, const void *, int n) {
  ++g_calls;
  if (g_calls == g_failAtCall)
    return g_failValue;
  return n < g_limit ? n : g_limit;
}
} // namespace

TEST(Transport, SharedWriteLoop) {
  // With 10 bytes and a limit of 3, the calls take 3, 3, 3 and 1, hence 4 calls. A 0 or -1 from
  // the writer becomes the result as it is, and the bytes written before it are not reported: the
  // row failing at call 3 had already passed 6. Zero bytes make no call.
  struct Case {
    int n, limit, failAt, failValue;
    int result, calls;
  } cases[] = {
      {10, 3, 0, 0, 10, 4}, {9, 3, 0, 0, 9, 3},    {0, 3, 0, 0, 0, 0},
      {10, 3, 2, 0, 0, 2},  {10, 3, 3, -1, -1, 3}, {5, 100, 0, 0, 5, 1},
  };
  char data[16] = {};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    g_calls = 0;
    g_limit = c.limit;
    g_failAtCall = c.failAt;
    g_failValue = c.failValue;
    EXPECT_EQ(c.result, T0writen0(FakeWrite, 1, data, c.n)) << "row " << i;
    EXPECT_EQ(c.calls, g_calls) << "row " << i;
  }
  EXPECT_EQ(-1, T0writen0(nullptr, 1, data, 3));
}

TEST(Transport, TimedHelpersOnReadyAndSilentSockets) {
  FdPair s;
  MakeSocketPair(s);
  struct timeval zero {
    0, 0
  };
  char buf[8];
  errno = 0;
  EXPECT_EQ(-1, T0readt(s.a, buf, 8, &zero)); // nothing to read: a wait of 0 ends at once
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_EQ(5, T0writept(s.b, "hello", 5, &zero));
  // Eight bytes are asked for but the 5 waiting are returned; this helper does not wait to fill
  // the buffer.
  EXPECT_EQ(5, T0readt(s.a, buf, 8, &zero));
  EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
  EXPECT_EQ(3, T0writen(s.b, "abc", 3));
  EXPECT_EQ(3, T0writepn(s.b, "def", 3));
  // A stream keeps no message boundaries, so one read of 6 collects both writes.
  EXPECT_EQ(6, T0readn(s.a, buf, 6));
  EXPECT_EQ(0, std::memcmp(buf, "abcdef", 6));
  int fd = s.b, len = 4;
  EXPECT_EQ(4, t0syswrite_(&fd, "wxyz", &len));
  int n = 4;
  fd = s.a;
  EXPECT_EQ(4, t0ordaread_(&fd, buf, &n));
  EXPECT_EQ(0, std::memcmp(buf, "wxyz", 4));
  fd = s.b;
  EXPECT_EQ(4, t0ordawrite_(&fd, "1234", &n));
  // Closing a duplicate leaves s.a open for FdPair to close. The failing F_GETFD then shows that
  // the descriptor really went away.
  int copy = ::dup(s.a);
  EXPECT_EQ(0, t0ordaclose_(&copy));
  EXPECT_EQ(-1, ::fcntl(copy, F_GETFD));
  EXPECT_EQ(-1, t0ordaclose_(nullptr));
}

namespace {

// Runs fn in a child whose descriptor 0 reads input and whose descriptor 2 is captured.
// Returns the child's exit status (-1 if it did not exit) and its descriptor 2 text.
template <class Fn> int RunWithInput(const std::string &input, Fn fn, std::string *err) {
  int in[2], errp[2];
  if (::pipe(in) != 0 || ::pipe(errp) != 0)
    return -2;
  // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes its
  // copied output buffers a second time.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(errp[1], 2);
    ::close(in[0]);
    ::close(in[1]);
    ::close(errp[0]);
    ::close(errp[1]);
    ::_exit(fn());
  }
  ::close(in[0]);
  ::close(errp[1]);
  // The whole input goes in before the child's output is read. That works because the inputs are
  // at most a few hundred bytes and fit in the pipe.
  ssize_t w = ::write(in[1], input.data(), input.size());
  (void)w;
  ::close(in[1]);
  // End of stream comes only when every copy of the write end is closed, which is why the parent
  // closed its own above. Reading before waitpid also keeps a talkative child from blocking on a
  // full pipe.
  std::vector<unsigned char> e = ReadAll(errp[0]);
  ::close(errp[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  err->assign(e.begin(), e.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the 160-byte header as a client would send it, with its numbers passed through T0swbyt4.
// The request field holds 120 bytes: longer text is cut, and shorter text is followed by zeros.
std::string Header(int32_t word9, int32_t word10, const std::string &text) {
  AccountingBlock b{};
  b.word[kAcctClientBytes] = word9;
  (void)T0swbyt4(&b.word[kAcctClientBytes], 1);
  std::memcpy(T0acctText(&b, kAcctRequest), text.data(), text.size() < 120 ? text.size() : 120);
  // The long text's length shares its place with the first four characters of inline text, so it
  // is stored only when there is no such text.
  if (text.empty()) {
    b.word[kAcctRequest] = word10;
    (void)T0swbyt4(&b.word[kAcctRequest], 1);
  }
  return std::string(reinterpret_cast<const char *>(b.word), 160);
}

} // namespace

TEST(Transport, ClientRequestHeaderAndLongText) {
  // Word 9 is expected to drop by the length of the long text: 300 - 200 gives 100, and
  // -2147483648 - 4 wraps to 2147483644, the maximum less 3. Inline text leaves it as sent.
  struct Case {
    std::string input;
    int result;
    std::string text; // expected request text
    int32_t word9;    // expected word 9 afterwards
  } cases[] = {
      {Header(50, 0, "MODIS L1B 1 5"), 0, "MODIS L1B 1 5", 50},
      {Header(300, 200, "") + std::string(200, 'Q'), 0, std::string(200, 'Q'), 100},
      {Header(0, 0, ""), 0, "", 0},
      {Header(0, kMaxLongRequest + 1, ""), -1, "", 0},
      {Header(0, -5, ""), -1, "", 0},
      // A client's word 9 at the low end of 32 bits: the long text's length wraps it.
      {Header(std::numeric_limits<int32_t>::min(), 4, "") + "ABCD", 0, "ABCD",
       std::numeric_limits<int32_t>::max() - 3},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    std::string err;
    int status = RunWithInput(
        c.input,
        [&] {
          AccountingBlock b{};
          char *text = nullptr;
          int r = T0sxGetClientRequest(&b, &text);
          // Results are folded into one flag because a failed expectation inside the child would
          // never reach the parent's test report; only the exit status does.
          bool ok = r == c.result && b.word[kAcctClientBytes] == c.word9;
          if (r == 0) {
            ok = ok && text != nullptr && c.text == text;
            // The block must end up with the first 120 bytes of the text, padded with zeros. For
            // "ABCD" that means the length word has been replaced by the text itself.
            std::string words(T0acctText(&b, kAcctRequest), 120);
            std::string want = c.text.substr(0, 120);
            want.resize(120, '\0');
            ok = ok && words == want;
          } else {
            ok = ok && text == nullptr;
          }
          // The caller owns the text. On failure it is null, which free accepts.
          std::free(text);
          return ok ? 0 : 1;
        },
        &err);
    EXPECT_EQ(0, status) << "row " << i << " stderr: " << err;
  }
}

TEST(Transport, ShortRequestReadReportsAndExits) {
  std::string err;
  int status = RunWithInput(
      std::string(100, 'x'),
      [] {
        char buf[160];
        (void)T0sxread(160, buf);
        return 3; // not reached
      },
      &err);
  // The short read ends the process with status 0, so the 3 above would appear only if the call
  // had returned.
  EXPECT_EQ(0, status);
  EXPECT_EQ("t0sxread: t0ordaread(         160) =          100\n", err);
  // Runs in the test process itself: a negative count must return -1 rather than exit.
  EXPECT_EQ(-1, T0sxread(-1, nullptr));
}

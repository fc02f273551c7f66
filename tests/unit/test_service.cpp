// Start-up, sending, the word swap and completion.
#include "tv/service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/trace.h"

namespace {

// A fresh working directory for the test (no TVPATH, logging or throttle, a fresh trace
// state); the previous one is restored afterwards.
class WorkDir {
public:
  WorkDir() {
    ::unsetenv("TVPATH");
    ::unsetenv("ORDA_LOGGING");
    ::unsetenv("ORDA_THROTTLE");
    T0traceResetForTest();
    T0serviceResetForTest();
  }
  ~WorkDir() {
    T0traceResetForTest();
    T0serviceResetForTest();
  }
  std::string Read(const char *name) const { return tvtest::readFile(dir_.sub(name)); }
  bool Has(const char *name) const { return ::access(dir_.sub(name).c_str(), F_OK) == 0; }

private:
  tvtest::TempDir dir_{"tv-service-"};
  tvtest::WorkingDir cwd_{dir_.path()};
};

std::string WordText(const char *four) {
  int32_t w;
  std::memcpy(&w, four, 4);
  return std::to_string(w);
}

std::string Field(AccountingBlock &b, int word, size_t len) {
  return std::string(T0acctText(&b, word), len);
}

} // namespace

TEST(Service, WordSwap) {
  unsigned char w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, T0swbyt4(w, 1));
  EXPECT_EQ(tvtest::bytes(w, 8), tvtest::bytes("\x04\x03\x02\x01\x05\x06\x07\x08", 8));
  EXPECT_EQ(0, T0swbyt4(w, 1));
  EXPECT_EQ(tvtest::bytes(w, 8), tvtest::bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  int n = 2;
  EXPECT_EQ(2, fbyte4_(w, &n));
  EXPECT_EQ(tvtest::bytes(w, 8), tvtest::bytes("\x04\x03\x02\x01\x08\x07\x06\x05", 8));
  swbyt4_(w, &n);
  EXPECT_EQ(tvtest::bytes(w, 8), tvtest::bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(0, T0swbyt4(w, 0));
  EXPECT_EQ(0, T0swbyt4(w, -3));
  EXPECT_EQ(tvtest::bytes(w, 8), tvtest::bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(-1, T0swbyt4(nullptr, 1));
  int32_t v = -30;
  EXPECT_EQ(0, T0swbyt4(&v, 1));
  EXPECT_EQ(tvtest::bytes(&v, 4), tvtest::bytes("\xFF\xFF\xFF\xE2", 4));
}

TEST(Service, LoopbackWord) {
  int32_t w = t0lbaddrn_();
  EXPECT_EQ(tvtest::bytes(&w, 4), tvtest::bytes("\x7F\x00\x00\x01", 4));
}

TEST(Service, StartUpFillsTheBlock) {
  const std::string long200 = "MODIS L1B 1 5 " + std::string(186, 'A');
  struct Case {
    std::string request;
    int result;
    int32_t status;
    std::string requestField; // words 10-39
    std::string message;      // words 43-60
  } cases[] = {
      {"MODIS L1B 1 5", 0, 0, "MODIS L1B 1 5" + std::string(107, ' '), std::string(72, ' ')},
      {"ABCDE", 0, 0, "ABCDE" + std::string(115, ' '), std::string(72, ' ')},
      {long200, 0, 0, long200.substr(0, 120), std::string(72, ' ')},
      {"MODIS L1B 'open quote", -1, kStatusBadRequest,
       "MODIS L1B 'open quote" + std::string(99, ' '),
       std::string("Unable to parse client request") + '\0' + std::string(41, ' ')},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    WorkDir dir;
    std::string argv1 = "16777343", user = WordText("ABCD"), service = WordText("SERV");
    std::vector<std::string> args = {"korvanix",   argv1,   "2001", user,
                                     "-771489792", service, "77",   c.request};
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    AccountingBlock b{};
    b.word[kAcctBytesSent] = 5;
    char *request = nullptr;
    int r = T0InitLocalServer("KORVANIX", 8, argv.data(), &b, &request);
    EXPECT_EQ(c.result, r) << "row " << i;
    ASSERT_NE(nullptr, request) << "row " << i;
    EXPECT_EQ(c.request, request) << "row " << i;
    EXPECT_EQ(t0lbaddrn_(), b.word[kAcctServerAddr]) << "row " << i;
    EXPECT_EQ(2001, b.word[kAcctMode]) << "row " << i;
    EXPECT_EQ(Field(b, kAcctUser, 4), "ABCD") << "row " << i;
    EXPECT_EQ(-771489792, b.word[kAcctProject]) << "row " << i;
    EXPECT_EQ(tvtest::bytes(&b.word[kAcctProject], 4), tvtest::bytes("\x00\x00\x04\xD2", 4))
        << "row " << i;
    EXPECT_EQ(Field(b, kAcctService, 4), "SERV") << "row " << i;
    EXPECT_EQ(77, b.word[kAcctClientBytes]) << "row " << i;
    EXPECT_EQ(0, b.word[kAcctBytesSent]) << "row " << i;
    EXPECT_EQ(c.status, b.word[kAcctStatus]) << "row " << i;
    EXPECT_EQ(c.requestField, Field(b, kAcctRequest, 120)) << "row " << i;
    EXPECT_EQ(c.message, Field(b, kAcctMessage, 72)) << "row " << i;
    if (c.result == 0) {
      // The request is the current command.
      const char *word = nullptr;
      EXPECT_EQ(1000, Tvargstr(0, "", 0, "", &word)) << "row " << i;
      EXPECT_STREQ(c.request.substr(0, c.request.find(' ')).c_str(), word) << "row " << i;
    }
    EXPECT_FALSE(dir.Has("trce")) << "row " << i; // no TRACE: no file
    (void)Tvargfree(0);
    std::free(request);
  }
}

TEST(Service, StartUpWithFewerArgumentsThanEight) {
  WorkDir dir;
  std::string a0 = "korvanix", a1 = "16777343";
  char *argv[] = {a0.data(), a1.data(), nullptr};
  AccountingBlock b{};
  char *request = nullptr;
  EXPECT_EQ(0, T0InitLocalServer("KORVANIX", 2, argv, &b, &request));
  ASSERT_NE(nullptr, request);
  EXPECT_STREQ("", request);
  EXPECT_EQ(t0lbaddrn_(), b.word[kAcctServerAddr]);
  EXPECT_EQ(0, b.word[kAcctClientBytes]);
  EXPECT_EQ(std::string(120, ' '), Field(b, kAcctRequest, 120));
  (void)Tvargfree(0);
  std::free(request);
  EXPECT_EQ(kBadParameter, T0InitLocalServer("KORVANIX", 2, argv, nullptr, &request));
  EXPECT_EQ(kBadParameter, T0InitLocalServer("KORVANIX", 2, argv, &b, nullptr));
}

TEST(Service, StartUpTracesTheRequestFirst) {
  WorkDir dir;
  std::string request = "MODIS L1B 1 5 TRACE=1";
  std::vector<std::string> args = {"korvanix", "16777343", "0", "0", "0", "0", "0", request};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  AccountingBlock b{};
  char *copy = nullptr;
  EXPECT_EQ(0, T0InitLocalServer("KORVANIX", 8, argv.data(), &b, &copy));
  EXPECT_EQ(1, T0GetTraceFlag());
  EXPECT_EQ("KORVANIX: |MODIS L1B 1 5 TRACE=1|\r\n", dir.Read("trce"));
  (void)Tvargfree(0);
  std::free(copy);
}

TEST(Service, StatusHelpers) {
  AccountingBlock b{};
  std::memset(T0acctText(&b, kAcctMessage), ' ', 72);
  EXPECT_EQ(0, T0sxSetStatus(&b, -30, "Invalid Beginning Position"));
  EXPECT_EQ(-30, b.word[kAcctStatus]);
  EXPECT_EQ(std::string("Invalid Beginning Position") + '\0' + std::string(45, ' '),
            Field(b, kAcctMessage, 72));
  EXPECT_EQ(0, T0sxSetStatusNulPadded(&b, -30, "No images satisfy the selection criteria"));
  EXPECT_EQ(std::string("No images satisfy the selection criteria") + std::string(32, '\0'),
            Field(b, kAcctMessage, 72));
  EXPECT_EQ(0, T0sxSetStatus(&b, -1, std::string(80, 'M').c_str()));
  EXPECT_EQ(std::string(72, 'M'), Field(b, kAcctMessage, 72));
  EXPECT_EQ(0, b.word[kAcctMessage + 18]); // word 61 untouched
  EXPECT_EQ(0, T0sxSetRequestWords(&b, "ABCDE"));
  EXPECT_EQ(std::string("ABCDE") + std::string(115, '\0'), Field(b, kAcctRequest, 120));
  EXPECT_EQ(kBadParameter, T0sxSetStatus(nullptr, -1, "x"));
  EXPECT_EQ(kBadParameter, T0sxSetRequestWords(nullptr, "x"));
  EXPECT_EQ(nullptr, T0acctText(&b, 64));
  EXPECT_EQ(nullptr, T0acctText(&b, -1));
}

TEST(Service, SendWritesAllOrNothing) {
  struct Case {
    int n;
    const char *data;
    int result;
    std::string sent;
  } cases[] = {{-1, "abc", -1, ""}, {0, "abc", 0, ""}, {3, "abc", 0, "abc"}, {3, nullptr, -1, ""}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    tvtest::Fd1Capture out;
    int r = T0sxsend(cases[i].n, cases[i].data);
    std::string got = out.take();
    EXPECT_EQ(cases[i].result, r) << "row " << i;
    EXPECT_EQ(cases[i].sent, got) << "row " << i;
  }
}

TEST(Service, CompletionSendsMarkerAndTrailer) {
  struct Case {
    int32_t code;
    std::string message; // 72 bytes
    int trace;
    std::string traced;
  } cases[] = {
      {-30, std::string("No images satisfy selection criteria") + '\0' + std::string(35, ' '), 1,
       "No images satisfy selection criteria\r\n"},
      {-30, std::string("No images satisfy selection criteria") + '\0' + std::string(35, ' '), 0,
       ""},
      {0, std::string(72, ' '), 1, ""},
      {-1001, std::string("Unable to parse client request") + std::string(42, ' '), 1,
       "Unable to parse client request\r\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    WorkDir dir;
    T0SetTraceFlag(c.trace);
    AccountingBlock b{};
    b.word[kAcctStatus] = c.code;
    std::memcpy(T0acctText(&b, kAcctMessage), c.message.data(), 72);
    b.word[kAcctDate] = 0x01020304;
    tvtest::Fd1Capture out;
    int r = T0sxdone(&b);
    std::string got = out.take();
    EXPECT_EQ(0, r) << "row " << i;
    ASSERT_EQ(96u, got.size()) << "row " << i;
    EXPECT_EQ(tvtest::bytes("\0\0\0\0", 4), got.substr(0, 4)) << "row " << i;
    std::string trailer = got.substr(4);
    EXPECT_EQ(tvtest::bytes("\0\0\0\0", 4), trailer.substr(0, 4)) << "row " << i;
    int32_t be = c.code;
    (void)T0swbyt4(&be, 1);
    EXPECT_EQ(tvtest::bytes(&be, 4), trailer.substr(4, 4)) << "row " << i;
    EXPECT_EQ(c.message, trailer.substr(8, 72)) << "row " << i;
    EXPECT_EQ(tvtest::bytes("\x04\x03\x02\x01", 4), trailer.substr(80, 4))
        << "row " << i;                                // host order
    EXPECT_EQ(be, b.word[kAcctStatus]) << "row " << i; // converted in place
    EXPECT_EQ(c.traced, dir.Read("trce")) << "row " << i;
  }
  EXPECT_EQ(-1, T0sxdone(nullptr));
}

TEST(Service, CompletionCodeMinus30IsFFFFFFE2) {
  AccountingBlock b{};
  b.word[kAcctStatus] = -30;
  tvtest::Fd1Capture out;
  t0sxdone_(&b);
  std::string got = out.take();
  ASSERT_EQ(96u, got.size());
  EXPECT_EQ(tvtest::bytes("\xFF\xFF\xFF\xE2", 4), got.substr(8, 4));
}

namespace {

// Runs fn in a child with descriptor 1 set to out and descriptor 2 captured; returns the exit
// status (-1 when it did not exit) and the descriptor 2 text.
template <class Fn> int RunChild(int out, Fn fn, std::string *err) {
  int errp[2];
  if (::pipe(errp) != 0)
    return -2;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(errp[1], 2);
    ::close(errp[0]);
    ::close(errp[1]);
    fn();
    ::_exit(42); // fn returned: the send did not end the process
  }
  ::close(errp[1]);
  char buf[512];
  ssize_t r;
  while ((r = ::read(errp[0], buf, sizeof buf)) > 0)
    err->append(buf, static_cast<size_t>(r));
  ::close(errp[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The spine remembers whether descriptor 1 is a pipe or a socket from its first send. A
// forked child and a new request ask again: a socket put on descriptor 1 after a send to a
// pipe gets the timed sends (a client that reads nothing ends the process after the
// one-second time-out with the short-send line), not plain writes that would wait for ever.
TEST(Service, DescriptorOneIsAskedAgainAfterForkAndReset) {
  for (const bool forked : {true, false}) {
    SCOPED_TRACE(forked ? "forked child" : "after the reset");
    int p[2], s[2];
    ASSERT_EQ(0, ::pipe(p));
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, s));
    ::setenv("ORDATIMEOUT", "1", 1);
    std::string err;
    const int socketFd = s[0];
    int status = RunChild(
        p[1],
        [socketFd, forked] {
          // A plain write to the socket would block: an alarm bounds the test (set again in
          // the forked child, which does not inherit it).
          ::alarm(10);
          if (T0sxsend(5, "hello") != 0) // learns: a pipe
            ::_exit(43);
          if (!forked)
            T0serviceResetForTest();
          else if (::fork() != 0) {
            int st = 0;
            ::wait(&st);
            ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 44);
          } else {
            ::alarm(10);
          }
          ::dup2(socketFd, 1);
          std::vector<char> data(8 << 20, 'x');
          (void)T0sxsend(static_cast<int>(data.size()), data.data());
        },
        &err);
    ::unsetenv("ORDATIMEOUT");
    for (int fd : {p[0], p[1], s[0], s[1]})
      ::close(fd);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, err.find("sxsend: t0ordawrite(     8388608) = ")) << err;
  }
}

// Holding: the bytes of many sends reach the client together and in order - when holding
// ends, when the next send would not fit beside them (64 KiB), when the first of them has
// waited 20 ms, and before a send too large to hold. The child checks what the pipe holds
// after each step (its exit status names the first step that went wrong); the parent checks
// every byte. A held write that fails reports the bytes of that write and ends the process.
TEST(Service, HeldSendsLeaveTogetherInOrder) {
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  ASSERT_GE(::fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  const int reader = p[0];
  std::string want;
  auto piece = [](int i, int n) {
    return std::string(static_cast<size_t>(n), static_cast<char>('a' + i % 26));
  };
  for (int i = 0; i < 100; ++i)
    want += piece(i, 700);
  want += "late!";
  want += std::string(70000, 'L');
  std::string err;
  const int status = RunChild(
      p[1],
      [reader, piece] {
        auto waiting = [reader] {
          int n = -1;
          return ::ioctl(reader, FIONREAD, &n) == 0 ? n : -1;
        };
        T0sxSetHoldMillisForTest(600000); // no wait may end holding before its time
        T0sxhold(1);
        for (int i = 0; i < 100; ++i) {
          const std::string b = piece(i, 700);
          (void)T0sxsend(700, b.data());
          if (i == 92 && waiting() != 0) // 65100 bytes held
            ::_exit(51);
        }
        if (waiting() != 65100) // the 94th did not fit: the 93 before left together
          ::_exit(52);
        T0sxhold(0);
        if (waiting() != 70000)
          ::_exit(53);
        T0sxSetHoldMillisForTest(0);
        T0sxhold(1);
        (void)T0sxsend(2, "la");
        timespec nap{0, 30 * 1000 * 1000};
        ::nanosleep(&nap, nullptr);
        (void)T0sxsend(3, "te!");
        if (waiting() != 70005) // the first had waited over 20 ms
          ::_exit(54);
        std::string large(70000, 'L');
        (void)T0sxsend(static_cast<int>(large.size()), large.data());
        if (waiting() != 140005)
          ::_exit(55);
        ::_exit(0);
      },
      &err);
  ::close(p[1]);
  EXPECT_EQ(0, status) << err;
  std::string got;
  char buf[65536];
  ssize_t r;
  while ((r = ::read(p[0], buf, sizeof buf)) > 0)
    got.append(buf, static_cast<size_t>(r));
  ::close(p[0]);
  EXPECT_EQ(want.size(), got.size());
  EXPECT_TRUE(got == want) << "the bytes differ from the sends";

  // A vanished client: the held write fails with the size of the whole write.
  ASSERT_EQ(0, ::pipe(p));
  ::close(p[0]);
  err.clear();
  const int ended = RunChild(
      p[1],
      [] {
        T0sxhold(1);
        (void)T0sxsend(5, "hello");
        (void)T0sxsend(5, "world");
        T0sxhold(0);
      },
      &err);
  ::close(p[1]);
  EXPECT_EQ(0, ended);
  EXPECT_EQ("sxsend: t0ordawrite(          10) =           -1\n", err);
}

TEST(Service, ShortSendReportsOnDescriptor2AndExitsZero) {
  // A vanished client: the pipe has no reader.
  {
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    ::close(p[0]);
    std::string err;
    int status = RunChild(
        p[1], [] { (void)T0sxsend(5, "hello"); }, &err);
    ::close(p[1]);
    EXPECT_EQ(0, status);
    EXPECT_EQ("sxsend: t0ordawrite(           5) =           -1\n", err);
  }
  // A client that reads nothing, with a one-second time-out.
  {
    int s[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, s));
    ::setenv("ORDATIMEOUT", "1", 1);
    std::string err;
    const int n = 8 << 20;
    int status = RunChild(
        s[0],
        [] {
          std::vector<char> data(n, 'x');
          (void)T0sxsend(n, data.data());
        },
        &err);
    ::unsetenv("ORDATIMEOUT");
    ::close(s[0]);
    ::close(s[1]);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, err.find("sxsend: t0ordawrite(     8388608) = ")) << err;
    EXPECT_EQ(err.size() - 1, err.find('\n')) << err; // one line, ended by a line end
  }
  // A whole send returns.
  {
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    std::string err;
    int status = RunChild(
        p[1], [] { (void)T0sxsend(5, "hello"); }, &err);
    ::close(p[1]);
    char buf[8] = {};
    EXPECT_EQ(5, ::read(p[0], buf, sizeof buf));
    ::close(p[0]);
    EXPECT_EQ(42, status);
    EXPECT_EQ("", err);
  }
}

TEST(Service, InitBlockLoadsTheRedirectionTable) {
  WorkDir dir;
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ::setenv("TVPATH", cwd, 1);
  int fd = ::open("LWPATH.NAM", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const char table[] = "RESOLV.SRV /site/tables\n";
  ASSERT_EQ(static_cast<ssize_t>(sizeof table - 1), ::write(fd, table, sizeof table - 1));
  ::close(fd);
  int16_t flag = 7;
  initblok_(&flag);
  EXPECT_EQ(0, flag);
  const char *path = Tvpathname("RESOLV.SRV");
  EXPECT_STREQ("/site/tables/RESOLV.SRV", path ? path : "(none)");
  // Without the table there is no redirection any more.
  ::unlink("LWPATH.NAM");
  initblok_(nullptr);
  path = Tvpathname("RESOLV.SRV");
  EXPECT_STRNE("/site/tables/RESOLV.SRV", path ? path : "(none)");
  ::unsetenv("TVPATH");
}

// The record's request field shows the dataset asked for, however the request hides it from
// its first 120 characters.
TEST(Service, RequestFieldShowsTheDatasetAskedFor) {
  const std::string quoted = "MODIS L1B ALL X='" + std::string(150, 'q') + "'";
  const std::string hidden = "{" + std::string(130, 'g') + "} MODIS L1B ALL";
  struct Case {
    std::string request;
    std::string field; // before the padding
  } cases[] = {
      {"MODIS L1B ALL", "MODIS L1B ALL"},
      {std::string(125, ' ') + "MODIS L1B ALL", "MODIS L1B ALL"},
      {std::string(113, ' ') + "MODIS L1B ALL", "MODIS L1B ALL"},
      {"  S.MODIS   L1B,BAND=1", "S.MODIS   L1B,BAND=1"},
      {quoted, quoted.substr(0, 120)},
      {hidden, hidden.substr(0, 120)}, // the words go to the group field: no dataset at all
      {"'MODIS' L1B", "MODIS L1B 'MODIS' L1B"},
      {"MODISX L1B", "MODISX L1B"},
      {"MODIS 'open", "MODIS 'open"}, // no parse: the text as it is
      {"", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    AccountingBlock b{};
    ASSERT_EQ(0, T0sxSetRequestWords(&b, c.request.c_str())) << "row " << i;
    ASSERT_LE(c.field.size(), 120u);
    EXPECT_EQ(c.field + std::string(120 - c.field.size(), '\0'), Field(b, kAcctRequest, 120))
        << "row " << i;
  }
  // Start-up fills the field the same way, blank-padded.
  WorkDir dir;
  std::string padded = std::string(125, ' ') + "MODIS L1B ALL";
  std::vector<std::string> args = {"korvanix", "16777343", "0", "0", "0", "0", "0", padded};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  AccountingBlock b{};
  char *copy = nullptr;
  EXPECT_EQ(0, T0InitLocalServer("KORVANIX", 8, argv.data(), &b, &copy));
  EXPECT_EQ("MODIS L1B ALL" + std::string(107, ' '), Field(b, kAcctRequest, 120));
  const char *word = nullptr;
  EXPECT_EQ(1000, Tvargstr(0, "", 1, "", &word)); // admission read the whole parse
  EXPECT_STREQ("L1B", word);
  (void)Tvargfree(0);
  std::free(copy);
}

// A client that stops reading: the send times out, and the request still leaves its record
// with -1010 "Transfer to the client failed" and the bytes that really went out.
TEST(Service, FailedSendStillWritesTheRecord) {
  WorkDir dir;
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  int s[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, s));
  std::string err;
  const int n = 8 << 20;
  const std::string addr = std::to_string(static_cast<int32_t>(0x0900000A)); // not loopback
  int status = RunChild(
      s[0],
      [&] {
        ::setenv("TVPATH", cwd, 1);
        ::setenv("ORDA_LOGGING", "1", 1);
        ::setenv("ORDATIMEOUT", "1", 1);
        T0pathnameResetForTest();
        T0pathvecResetForTest();
        std::vector<std::string> args = {"korvanix", addr, "0", "0", "0", "0", "0", "TMI ALL"};
        std::vector<char *> argv;
        for (std::string &a : args)
          argv.push_back(a.data());
        AccountingBlock b{};
        char *copy = nullptr;
        if (T0InitLocalServer("KORVANIX", 8, argv.data(), &b, &copy) != 0)
          ::_exit(43);
        (void)T0sxsend(4, "abcd");
        std::vector<char> data(n, 'x');
        (void)T0sxsend(n, data.data());
      },
      &err);
  ::close(s[0]);
  ::close(s[1]);
  EXPECT_EQ(0, status) << err;
  const std::string log = dir.Read("SERVER.LOG");
  ASSERT_EQ(256u, log.size()) << err;
  EXPECT_EQ(-1010, tvtest::beWord(log, kAcctStatus));
  EXPECT_EQ(std::string("Transfer to the client failed") + '\0', log.substr(4 * kAcctMessage, 30));
  const int32_t sent = tvtest::beWord(log, kAcctBytesSent);
  EXPECT_GT(sent, 4);
  EXPECT_LT(sent, n + 4);
  EXPECT_EQ("TMI ALL", log.substr(4 * kAcctRequest, 7));
}

// Admission and accounting: the loopback exemption, the peer of a descriptor, the three kinds
// of access list, the throttle and the accounting record, on real files and descriptors.
#include "testutil.h"
#include "tv/admit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/service.h"

namespace {

// The word form of a dotted address (network-order bytes read as a host word).
int32_t addrWord(const char *dotted) { return static_cast<int32_t>(inet_addr(dotted)); }

// The word whose bytes in memory are the four characters of s.
int32_t charsWord(const char *s) {
  char bytes[4] = {};
  std::memcpy(bytes, s, std::min<size_t>(4, std::strlen(s)));
  int32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}

// A fresh directory that is TVPATH (and the working directory) for one test; the
// environment variables of admission are cleared and restored.
class ListDir : public tvtest::SearchDir {
public:
  ListDir() : SearchDir("tv_admit_") {
    unsetenv("ORDA_LOGGING");
    unsetenv("ORDA_THROTTLE");
    T0pathnameResetForTest();
    T0pathvecResetForTest();
    T0admitResetForTest();
  }
  ~ListDir() {
    unsetenv("ORDA_LOGGING");
    unsetenv("ORDA_THROTTLE");
    T0pathnameResetForTest();
    T0pathvecResetForTest();
  }
};

TEST(Admit, ExemptionNeedsTheLoopbackWordAndALocalPeer) {
  const int32_t lo = t0lbaddrn_();
  struct Case {
    int32_t word0;
    int kind;
    const char *peer; // dotted address for kPeerInet
    int exempt;
  } cases[] = {
      {lo, kPeerInet, "127.0.0.1", 1},
      {lo, kPeerInet, "127.3.2.1", 1},
      {lo, kPeerNotSocket, nullptr, 1},
      {lo, kPeerLocal, nullptr, 1},
      {lo, kPeerInet, "10.2.0.1", 0},
      {lo, kPeerInet, "128.0.0.127", 0},
      {lo, kPeerOther, nullptr, 0},
      {addrWord("10.0.0.5"), kPeerInet, "127.0.0.1", 0},
      {addrWord("10.0.0.5"), kPeerNotSocket, nullptr, 0},
      {0, kPeerNotSocket, nullptr, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0Peer peer{c.kind, c.peer ? addrWord(c.peer) : 0};
    EXPECT_EQ(T0admitExempt(c.word0, &peer), c.exempt)
        << "row " << i << " peer " << (c.peer ? c.peer : "-") << " kind " << c.kind;
  }
  EXPECT_EQ(T0admitExempt(lo, nullptr), 1);
  EXPECT_EQ(T0admitExempt(addrWord("10.0.0.5"), nullptr), 0);
  // The loopback word is the text the dispatcher passes for 127.0.0.1.
  EXPECT_EQ(lo, addrWord("127.0.0.1"));
}

TEST(Admit, PeerOfRealDescriptors) {
  // A pipe is not a socket.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  T0Peer peer{-1, -1};
  EXPECT_EQ(T0peerOf(p[0], &peer), 0);
  EXPECT_EQ(peer.kind, kPeerNotSocket);
  close(p[0]);
  close(p[1]);

  // A unix-domain pair is local.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(T0peerOf(sv[0], &peer), 0);
  EXPECT_EQ(peer.kind, kPeerLocal);
  close(sv[0]);
  close(sv[1]);

  // An unconnected socket has no usable peer.
  int lonely = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lonely, 0);
  EXPECT_EQ(T0peerOf(lonely, &peer), 0);
  EXPECT_EQ(peer.kind, kPeerOther);
  EXPECT_EQ(peer.addr, 0);

  // A TCP connection over loopback: the peer is 127.0.0.1.
  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&sa), &len), 0);
  ASSERT_EQ(connect(lonely, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  int accepted = accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(T0peerOf(accepted, &peer), 0);
  EXPECT_EQ(peer.kind, kPeerInet);
  EXPECT_EQ(peer.addr, addrWord("127.0.0.1"));
  close(accepted);
  close(server);
  close(lonely);

  EXPECT_EQ(T0peerOf(0, nullptr), kBadParameter);
}

// The client's address a launcher hands on in ORDA_CLIENT_ADDR: a dotted quad or "local";
// anything else gives a client that no list names and that is never exempt.
TEST(Admit, ClientPeerFromTheLauncher) {
  struct Case {
    const char *value; // nullptr: unset (descriptor 0 decides)
    int kind;
    const char *addr; // the address word's dotted form ("" for 0)
    int exemptWithLoopbackWord;
  } cases[] = {
      {"127.0.0.2", kPeerInet, "127.0.0.2", 1},
      {"127.255.0.9", kPeerInet, "127.255.0.9", 1},
      {"10.0.0.9", kPeerInet, "10.0.0.9", 0},
      {"0.0.0.0", kPeerInet, "0.0.0.0", 0},
      {"local", kPeerLocal, "", 1},
      {"ipv6", kPeerOther, "", 0},
      {"unix", kPeerOther, "", 0},
      {"", kPeerOther, "", 0},
      {"LOCAL", kPeerOther, "", 0},
      {"local ", kPeerOther, "", 0},
      {" 127.0.0.2", kPeerOther, "", 0},
      {"127.0.0.2 ", kPeerOther, "", 0},
      {"127.0.0", kPeerOther, "", 0},
      {"0177.0.0.1", kPeerOther, "", 0},
      {"0x7f000001", kPeerOther, "", 0},
      {"2130706433", kPeerOther, "", 0},
      {"127.0.0.1/8", kPeerOther, "", 0},
      {"::1", kPeerOther, "", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    T0Peer peer{-1, -1};
    ASSERT_EQ(T0peerOfText(c.value, &peer), 0) << "row " << i;
    EXPECT_EQ(peer.kind, c.kind) << "row " << i << " \"" << c.value << "\"";
    EXPECT_EQ(peer.addr, *c.addr ? addrWord(c.addr) : 0) << "row " << i;
    EXPECT_EQ(T0admitExempt(t0lbaddrn_(), &peer), c.exemptWithLoopbackWord) << "row " << i;
    EXPECT_EQ(T0admitExempt(addrWord("10.0.0.9"), &peer), 0) << "row " << i;

    // The same through the environment: it takes the place of descriptor 0.
    setenv("ORDA_CLIENT_ADDR", c.value, 1);
    T0Peer fromEnv{-1, -1};
    ASSERT_EQ(T0clientPeer(&fromEnv), 0);
    EXPECT_EQ(fromEnv.kind, peer.kind) << "row " << i;
    EXPECT_EQ(fromEnv.addr, peer.addr) << "row " << i;
    unsetenv("ORDA_CLIENT_ADDR");
  }
  T0Peer none{-1, -1};
  EXPECT_EQ(T0peerOfText(nullptr, &none), 0);
  EXPECT_EQ(none.kind, kPeerOther);
  EXPECT_EQ(T0peerOfText("127.0.0.1", nullptr), kBadParameter);
  EXPECT_EQ(T0clientPeer(nullptr), kBadParameter);

  // Unset: descriptor 0 as T0peerOf reads it.
  T0Peer direct{-1, -1}, fd0{-2, -2};
  ASSERT_EQ(T0clientPeer(&direct), 0);
  ASSERT_EQ(T0peerOf(0, &fd0), 0);
  EXPECT_EQ(direct.kind, fd0.kind);
  EXPECT_EQ(direct.addr, fd0.addr);
}

// The accounting record's client word and admission by SERVER.IP take the launcher's address.
TEST(Admit, RecordAndListsTakeTheLaunchersAddress) {
  struct Case {
    const char *value;
    int32_t word0;
    int records;      // 1 written, 0 exempt
    const char *addr; // word 2 of the record ("" for 0)
  } cases[] = {
      {"127.0.0.2", addrWord("10.0.0.9"), 1, "127.0.0.2"},
      {"192.0.2.44", addrWord("10.0.0.9"), 1, "192.0.2.44"},
      {"ipv6", addrWord("10.0.0.9"), 1, ""},
      {"garbage", t0lbaddrn_(), 1, ""},   // never exempt, even naming the loopback address
      {"127.0.0.3", t0lbaddrn_(), 0, ""}, // a local client naming the loopback address
      {"local", t0lbaddrn_(), 0, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    ListDir dir;
    setenv("ORDA_LOGGING", "1", 1);
    setenv("ORDA_CLIENT_ADDR", c.value, 1);
    AccountingBlock block{};
    block.word[kAcctServerAddr] = c.word0;
    block.word[kAcctClientAddr] = 777; // replaced
    EXPECT_EQ(t0sxlogi_(&block), 0);
    EXPECT_EQ(t0sxlog_(&block), 0);
    unsetenv("ORDA_CLIENT_ADDR");
    const std::string log = dir.read("SERVER.LOG");
    ASSERT_EQ(log.size(), 256u * static_cast<size_t>(c.records)) << "row " << i;
    if (c.records == 1) {
      EXPECT_EQ(tvtest::hostWord(log, kAcctClientAddr), *c.addr ? addrWord(c.addr) : 0)
          << "row " << i;
    }
  }
  // SERVER.IP admits 127.0.0.2 only: the lists read the launcher's address.
  struct ListCase {
    const char *value;
    int listed; // procipfile's result for the address the record holds
  } lists[] = {{"127.0.0.2", 0}, {"127.0.0.3", 1}, {"ipv6", 1}, {"nonsense", 1}};
  for (size_t i = 0; i < std::size(lists); ++i) {
    ListDir dir;
    dir.write("SERVER.IP", "127.0.0.2\n");
    setenv("ORDA_LOGGING", "1", 1);
    setenv("ORDA_CLIENT_ADDR", lists[i].value, 1);
    AccountingBlock block{};
    block.word[kAcctServerAddr] = addrWord("10.0.0.9");
    EXPECT_EQ(t0sxlogi_(&block), 0);
    unsetenv("ORDA_CLIENT_ADDR");
    EXPECT_EQ(procipfile("SERVER.IP", block.word[kAcctClientAddr]), lists[i].listed) << "row " << i;
  }
}

TEST(Admit, IpLists) {
  struct Case {
    const char *list;
    const char *client;
    int rc;
  } cases[] = {
      {"10.1.0.0 255.255.0.0\n", "10.1.5.6", 0},
      {"10.1.0.0 255.255.0.0\n", "10.2.0.1", 1},
      // Host bits not zero: nobody matches, not even the address itself.
      {"10.1.2.3 255.255.0.0\n", "10.1.2.3", 1},
      {"10.1.2.3 255.255.0.0\n", "10.1.5.6", 1},
      // Without a mask the whole address must match.
      {"10.1.2.3\n", "10.1.2.3", 0},
      {"10.1.2.3", "10.1.2.4", 1},
      // Comments are skipped; the first matching line wins.
      {"# 10.2.0.1\n* 10.2.0.1\n\n10.9.9.9\n10.2.0.0 255.255.0.0\n", "10.2.0.1", 0},
      {"#10.2.0.1\n", "10.2.0.1", 1},
      {"127.0.0.0 255.0.0.0\n", "127.0.0.1", 0},
      {"", "10.1.5.6", 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ListDir dir;
    dir.write("SERVER.IP", cases[i].list);
    EXPECT_EQ(procipfile("SERVER.IP", addrWord(cases[i].client)), cases[i].rc)
        << "row " << i << ": " << cases[i].list << " client " << cases[i].client;
  }
  ListDir dir;
  EXPECT_EQ(procipfile("SERVER.IP", addrWord("10.1.5.6")), -1);
}

TEST(Admit, UserAndProjectLists) {
  struct Case {
    const char *list;
    const char *user;
    int rc; // 1: any positive number
  } users[] = {
      {"JOE some comment\n", "JOE", 0},
      {"JOE\n", "JOE ", 0},
      {"joe\n", "JOE", 1},
      {"JOEL\n", "JOE", 1},
      {"ANN\nJOE\n", "JOE", 0},
      {"#JOE\n*JOE\n", "JOE", 1},
      // An empty name never matches, on either side.
      {" JOE\n", "", 1},
      {"\r\n", "    ", 1},
  };
  for (size_t i = 0; i < sizeof users / sizeof users[0]; ++i) {
    ListDir dir;
    dir.write("SERVER.USR", users[i].list);
    const int rc = procusrfile("SERVER.USR", charsWord(users[i].user));
    if (users[i].rc == 0)
      EXPECT_EQ(rc, 0) << "row " << i;
    else
      EXPECT_GT(rc, 0) << "row " << i;
  }
  struct PCase {
    const char *list;
    uint32_t project;
    int rc;
  } projects[] = {
      {"1234\n", 1234, 0},
      {"1234 the survey\n", 1234, 0},
      {"12345\n", 1234, 1},
      {"# 1234\n99\n1234\n", 1234, 0},
      {"99\n", 1234, 1},
      // Lines without leading digits hold no project: project 0 matches none of them.
      {"\r\n", 0, 1},
      {" \n", 0, 1},
      {"Projects of the site\n", 0, 1},
      {"\t\n \r\n", 0, 1},
      {"Title\n0\n", 0, 0},
      {" 1234\n", 1234, 0},
      // Numbers beyond the 32-bit project word are refused, never wrapped.
      {"4294967296\n", 0, 1},
      {"4294968530\n", 1234, 1},
      {"99999999999999999999999\n", 0xffffffffu, 1},
      {"2147483648\n", 0x80000000u, 1},
      {"-2147483649\n", 0x7fffffffu, 1},
      {"2147483647\n", 0x7fffffffu, 0},
      {"-2147483648\n", 0x80000000u, 0},
      {"-1\n", 0xffffffffu, 0},
      {"4294967296\n1234\n", 1234, 0},
  };
  for (size_t i = 0; i < sizeof projects / sizeof projects[0]; ++i) {
    ListDir dir;
    dir.write("SERVER.PRJ", projects[i].list);
    EXPECT_EQ(procprjfile("SERVER.PRJ", static_cast<int32_t>(htonl(projects[i].project))),
              projects[i].rc)
        << "row " << i;
  }
  ListDir dir;
  EXPECT_EQ(procusrfile("SERVER.USR", charsWord("JOE")), -1);
  EXPECT_EQ(procprjfile("SERVER.PRJ", 0), -1);
  EXPECT_EQ(verifyuser("JOE\tx", charsWord("JOE")), 0);
  EXPECT_GT(verifyuser(nullptr, charsWord("JOE")), 0);
}

TEST(Admit, OnlyBareNamesAreOpened) {
  ListDir dir;
  dir.write("SERVER.IP", "10.1.0.0 255.255.0.0\n");
  mkdir((dir.path() + "/sub").c_str(), 0755);
  dir.write("sub/X.IP", "10.1.0.0 255.255.0.0\n");
  ASSERT_EQ(0, mkfifo((dir.path() + "/FIFO.IP").c_str(), 0644)); // would block a plain open
  const std::string full = dir.path() + "/SERVER.IP";
  struct Case {
    const char *name;
    bool opens;
  } cases[] = {
      {"SERVER.IP", true}, {"sub/X.IP", false},  {full.c_str(), false},
      {".", false},        {"..", false},        {"", false},
      {nullptr, false},    {"NOSUCH.IP", false}, {"FIFO.IP", false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    FILE *f = opnit(cases[i].name);
    EXPECT_EQ(f != nullptr, cases[i].opens) << "row " << i;
    if (f)
      fclose(f);
  }
  EXPECT_EQ(procipfile("sub/X.IP", addrWord("10.1.5.6")), -1);
  // A list that is there but is no regular file refuses (it is never opened, so never waited on).
  EXPECT_EQ(procipfile("FIFO.IP", addrWord("10.1.5.6")), -2);
}

TEST(Admit, Throttle) {
  struct Case {
    const char *limit; // null: unset
    int rc;
  } cases[] = {
      {nullptr, 0}, {"abc", 0}, {"3x", 0}, {"", 0}, {"0", 1}, {"-1", 1}, {"1000000", 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].limit)
      setenv("ORDA_THROTTLE", cases[i].limit, 1);
    else
      unsetenv("ORDA_THROTTLE");
    EXPECT_EQ(srvcount(), cases[i].rc)
        << "row " << i << " limit " << (cases[i].limit ? cases[i].limit : "unset");
  }
  unsetenv("ORDA_THROTTLE");
}

TEST(Admit, AccountingRecord) {
  ListDir dir;
  // Logging off: nothing is written.
  AccountingBlock block{};
  EXPECT_EQ(t0sxlogi_(&block), 0);
  EXPECT_EQ(t0sxlog_(&block), 0);
  EXPECT_FALSE(std::ifstream(dir.path() + "/SERVER.LOG").good());

  setenv("ORDA_LOGGING", "", 1);
  int before = 0;
  ASSERT_EQ(Tvgetday(&before), 0);
  block.word[kAcctServerAddr] = addrWord("10.0.0.9");
  block.word[kAcctClientAddr] = 12345; // replaced: descriptor 0 of this test has no peer
  block.word[kAcctUser] = charsWord("JOE");
  block.word[kAcctProject] = static_cast<int32_t>(htonl(1234));
  block.word[kAcctClientBytes] = 5;
  block.word[kAcctBytesSent] = 1000;
  EXPECT_EQ(t0sxlogi_(&block), 0);
  T0Peer peer;
  ASSERT_EQ(T0peerOf(0, &peer), 0);
  EXPECT_EQ(block.word[kAcctClientAddr], peer.kind == kPeerInet ? peer.addr : 0);
  EXPECT_EQ(t0sxlog_(&block), 0);
  EXPECT_EQ(t0sxlog_(&block), 0); // a second record is appended, not written over
  int after = 0;
  ASSERT_EQ(Tvgetday(&after), 0);

  const std::string log = dir.read("SERVER.LOG");
  ASSERT_EQ(log.size(), 512u);
  const std::string rec = log.substr(0, 256);
  EXPECT_EQ(tvtest::beWord(rec, kAcctClientBytes), 5);
  EXPECT_EQ(tvtest::beWord(rec, kAcctBytesSent), 1000);
  EXPECT_GE(tvtest::beWord(rec, kAcctCpuTime), 0);
  const int iyd = tvtest::beWord(rec, kAcctDate);
  EXPECT_TRUE(iyd == before - 1900000 || iyd == after - 1900000) << iyd;
  EXPECT_TRUE(Tvhmsok(tvtest::beWord(rec, kAcctStartTime)) == 0 &&
              tvtest::beWord(rec, kAcctStartTime) < 240000);
  EXPECT_TRUE(Tvhmsok(tvtest::beWord(rec, kAcctEndTime)) == 0 &&
              tvtest::beWord(rec, kAcctEndTime) < 240000);
  // Words 0-4 as the block holds them.
  EXPECT_EQ(tvtest::hostWord(rec, kAcctServerAddr), addrWord("10.0.0.9"));
  EXPECT_EQ(tvtest::hostWord(rec, kAcctUser), charsWord("JOE"));
  EXPECT_EQ(tvtest::hostWord(rec, kAcctProject), static_cast<int32_t>(htonl(1234)));

  // An exempt request (loopback word, no socket on this side) writes nothing.
  AccountingBlock local{};
  local.word[kAcctServerAddr] = t0lbaddrn_();
  if (T0admitExempt(local.word[kAcctServerAddr], &peer)) {
    EXPECT_EQ(t0sxlogi_(&local), 0);
    EXPECT_EQ(local.word[kAcctDate], 0);
    EXPECT_EQ(t0sxlog_(&local), 0);
    EXPECT_EQ(dir.read("SERVER.LOG").size(), 512u);
  }
  EXPECT_EQ(t0sxlogi_(nullptr), kBadParameter);
  EXPECT_EQ(t0sxlog_(nullptr), kBadParameter);
  EXPECT_EQ(t0vserv_(nullptr), kBadParameter);
}

TEST(Admit, UnwritableLogLeavesTheCallerGoing) {
  ListDir dir;
  setenv("ORDA_LOGGING", "1", 1);
  // A directory where the log should be: the open fails, a child reports it.
  ASSERT_EQ(mkdir((dir.path() + "/SERVER.LOG").c_str(), 0755), 0);
  AccountingBlock block{};
  block.word[kAcctServerAddr] = addrWord("10.0.0.9");
  EXPECT_EQ(t0sxlogi_(&block), 0);
  EXPECT_EQ(t0sxlog_(&block), 0);
  // The reporting child ends by itself with status 1.
  int status = 0;
  pid_t child = wait(&status);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(Admit, AdmissionWithoutEnvironmentDoesNothing) {
  ListDir dir;
  dir.write("SERVER.IP", "10.1.0.0 255.255.0.0\n");
  AccountingBlock block{};
  block.word[kAcctServerAddr] = addrWord("10.0.0.9");
  EXPECT_EQ(t0vserv_(&block), 0);
  EXPECT_EQ(block.word[kAcctDate], 0);
  EXPECT_EQ(block.word[kAcctStatus], 0);
}

} // namespace

// A list that exists but is no readable regular file (a directory, a FIFO, a dangling or
// looping symbolic link, a file without read permission: opening it never waits) gives -2 for
// every kind; a missing one -1; a link to a readable list is read through.
TEST(Admit, ListsThatCannotBeReadAreToldApart) {
  struct Case {
    const char *what;
    int rc;
    int ipRc; // the IP list's result for 127.0.0.1 (the linked list holds it)
  } cases[] = {
      {"directory", kListUnreadable, kListUnreadable},
      {"fifo", kListUnreadable, kListUnreadable},
      {"dangling", kListUnreadable, kListUnreadable},
      {"loop", kListUnreadable, kListUnreadable},
      {"unreadable", kListUnreadable, kListUnreadable},
      {"linked", 1, 0},
      {"none", kListAbsent, kListAbsent},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const std::string what = cases[i].what;
    // Permission bits do not hold back a privileged process: that row is left to the
    // end-to-end test, which runs the server as another user.
    if (what == "unreadable" && geteuid() == 0)
      continue;
    ListDir dir;
    dir.write("real-list", "127.0.0.1\n");
    for (const char *name : {"SERVER.IP", "SERVER.USR", "SERVER.PRJ"}) {
      const std::string path = dir.path() + "/" + name;
      if (what == "directory") {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      } else if (what == "fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      } else if (what == "dangling") {
        ASSERT_EQ(symlink((dir.path() + "/gone").c_str(), path.c_str()), 0);
      } else if (what == "loop") {
        ASSERT_EQ(symlink(name, path.c_str()), 0);
      } else if (what == "unreadable") {
        dir.write(name, "127.0.0.1\n");
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
      } else if (what == "linked") {
        ASSERT_EQ(symlink("real-list", path.c_str()), 0);
      }
    }
    EXPECT_EQ(procipfile("SERVER.IP", addrWord("127.0.0.1")), cases[i].ipRc) << "row " << i;
    EXPECT_EQ(procusrfile("SERVER.USR", charsWord("JOE")), cases[i].rc) << "row " << i;
    EXPECT_EQ(procprjfile("SERVER.PRJ", 0), cases[i].rc) << "row " << i;
    FILE *f = opnit("SERVER.IP");
    EXPECT_EQ(f != nullptr, what == "linked") << "row " << i;
    if (f)
      fclose(f);
  }
}

// Along TVPATH the first directory that holds the name at all holds the list: a dangling link
// or a FIFO in an earlier directory refuses, and a regular list further on does not stand in
// for it; a name in no directory is absent.
TEST(Admit, TheFirstDirectoryHoldingTheNameHoldsTheList) {
  struct Case {
    const char *first; // what the first TVPATH directory holds under SERVER.USR
    int rc;            // procusrfile for JOE; the second directory lists JOE
  } cases[] = {{"dangling", kListUnreadable}, {"fifo", kListUnreadable}, {"none", 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ListDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir.path() + "/two").c_str(), 0755), 0);
    dir.write("two/SERVER.USR", "JOE\n");
    const std::string planted = dir.path() + "/one/SERVER.USR";
    if (std::strcmp(cases[i].first, "dangling") == 0) {
      ASSERT_EQ(symlink("/nonexistent/list", planted.c_str()), 0);
    } else if (std::strcmp(cases[i].first, "fifo") == 0) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
    }
    tvtest::EnvGuard path("TVPATH", (dir.path() + "/one:" + dir.path() + "/two").c_str());
    T0pathvecResetForTest();
    T0pathnameResetForTest();
    EXPECT_EQ(procusrfile("SERVER.USR", charsWord("JOE")), cases[i].rc) << "row " << i;
    EXPECT_EQ(procusrfile("NOSUCH.USR", charsWord("JOE")), kListAbsent) << "row " << i;
  }
}

// The accounting log is not reached through a symbolic link, and a FIFO under its name takes
// no record and holds nobody.
TEST(Admit, LogIsOnlyARegularFile) {
  for (const bool fifo : {false, true}) {
    ListDir dir;
    setenv("ORDA_LOGGING", "", 1);
    dir.write("target", "kept");
    const std::string log = dir.path() + "/SERVER.LOG";
    if (fifo)
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    else
      ASSERT_EQ(symlink((dir.path() + "/target").c_str(), log.c_str()), 0);
    AccountingBlock block{};
    block.word[kAcctServerAddr] = addrWord("10.0.0.9");
    EXPECT_EQ(t0sxlogi_(&block), 0) << fifo;
    EXPECT_EQ(t0sxlog_(&block), 0) << fifo;
    EXPECT_EQ(dir.read("target"), "kept") << fifo;
    struct stat st {};
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_EQ(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true) << fifo;
  }
}

// Exhausted memory at every allocation of the library's entry points: this test program
// replaces the global operator new and (through the linker's --wrap, see tests/CMakeLists.txt)
// the malloc family the library calls, with a countdown that fails the Nth allocation (once,
// or from the Nth on). Each entry point is run for N = 0, 1, ... until a call completes
// without the failure being reached; every injected call must return the entry point's
// out-of-memory code (or its result without injection, when it recovered), nothing may
// escape (an exception would end the program through std::terminate) and, under the
// sanitizers, nothing may leak or be touched after release.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "tv/admit.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/attr.h"
#include "tv/cache.h"
#include "tv/client.h"
#include "tv/dataset.h"
#include "tv/driver.h"
#include "tv/filemask.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/reply.h"
#include "tv/shared.h"
#include "tv/strrepl.h"
#include "tv/trace.h"
#include "tv/vec.h"

// ---- The allocation-failure injection (this program only) ----

namespace {

// Allocations still to succeed before the failing one; -1 when no failure is armed.
long gCountdown = -1;
bool gPersistent = false; // every allocation after the first failing one fails too
bool gFired = false;      // an allocation was refused since arming

int gPaused = 0; // > 0 while the test's own code allocates

bool FailThisAllocation() {
  if (gCountdown < 0 || gPaused > 0)
    return false;
  if (gCountdown > 0) {
    --gCountdown;
    return false;
  }
  gFired = true;
  if (!gPersistent)
    gCountdown = -1;
  return true;
}

void Arm(long n, bool persistent) {
  gFired = false;
  gPersistent = persistent;
  gCountdown = n;
}

// Disarms; true when the armed failure was reached.
bool Disarm() {
  gCountdown = -1;
  return gFired;
}

// The test's own allocations while it lives are neither counted nor failed.
struct Paused {
  Paused() { ++gPaused; }
  ~Paused() { --gPaused; }
};

} // namespace

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
char *__real_strdup(const char *s);

// A refused allocation sets errno as the system's would.
void *__wrap_malloc(size_t n) {
  if (FailThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(n);
}
void *__wrap_calloc(size_t n, size_t size) {
  if (FailThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(n, size);
}
void *__wrap_realloc(void *p, size_t n) {
  if (FailThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(p, n);
}
char *__wrap_strdup(const char *s) {
  if (FailThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_strdup(s);
}
}

void *operator new(size_t n) {
  if (FailThisAllocation())
    throw std::bad_alloc();
  void *p = __real_malloc(n > 0 ? n : 1);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
void *operator new[](size_t n) { return ::operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  if (FailThisAllocation())
    return nullptr;
  return __real_malloc(n > 0 ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return ::operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// The library's process-wide state that a request touches, emptied again.
void ResetLibrary() { tvtest::resetLibrary(); }

// One entry point: call() returns its result as a code; under an injected failure the code
// must be one of noMemory, or the result without injection. allocates: false for an entry
// point that must not allocate at all (so it cannot run out of memory).
struct Entry {
  const char *name;
  std::function<int()> call;
  std::set<int> noMemory;
  bool allocates = true;
};

// Runs e for N = 0, 1, ... in both failure modes until a call no longer reaches the armed
// failure. Returns the number of injected calls.
int Exhaust(const Entry &e) {
  ResetLibrary();
  const int clean = e.call();
  int injected = 0;
  for (bool persistent : {false, true}) {
    for (long n = 0; n < 100000; ++n) {
      ResetLibrary();
      Arm(n, persistent);
      const int rc = e.call();
      const bool fired = Disarm();
      if (!fired) {
        EXPECT_EQ(clean, rc) << e.name << ": N = " << n << " without injection";
        break;
      }
      ++injected;
      EXPECT_TRUE(rc == clean || e.noMemory.count(rc) != 0)
          << e.name << ": N = " << n << (persistent ? " on" : " once") << " gave " << rc;
    }
  }
  ResetLibrary();
  return injected;
}

// The lookup's texts, released at scope end.
int Lookup(const char *request) {
  char *t[7] = {};
  int32_t first = 0, last = 0;
  int rt = 0;
  const int rc =
      T0sxdatasetinfo(request, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &first, &last, &rt);
  for (char *p : t)
    std::free(p);
  return rc;
}

int SendTwo(void *, T0DrvRequest *req) {
  T0DrvWalk walk{};
  if (T0drvpositions(req->nkept, req->block, &walk) != 0)
    return kDrvFailed;
  int p = 0, sent = 0;
  char cards[2 * kCardLength];
  std::memset(cards, ' ', sizeof cards);
  while (T0drvnext(&walk, &p) != 0) {
    ImageDirectory dir{};
    dir.word[0] = p;
    dir.word[63] = 2;
    SendImageReply(nullptr, &dir, cards, req->block);
    ++sent;
  }
  return sent;
}

// A whole request through the frame; the code is the status of its one trailer (-1 when
// the reply is not one well-formed reply). Only the frame runs with the failure armed.
int Request(std::vector<char *> &argv) {
  std::string bytes;
  {
    Paused p;
    tvtest::Fd1Capture out;
    int rc;
    {
      --gPaused;
      rc = T0drvserve("OOMTEST", "OOM BANNER", 8, argv.data(), nullptr, SendTwo, nullptr);
      ++gPaused;
    }
    if (rc != 0)
      return -2;
    bytes = out.take();
  }
  Paused p;
  T0Reply reply{};
  const bool whole = T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply) == 0 &&
                     reply.has_trailer == 1;
  const int status = whole ? reply.status : -1;
  T0replyfree(&reply);
  return status;
}

} // namespace

TEST(OutOfMemory, EveryEntryPointReturnsItsCodeAndNothingEscapes) {
  tvtest::SearchDir dir("tv_oom_");
  ASSERT_EQ(0, ::mkdir(dir.sub("store").c_str(), 0755));
  for (const char *f : {"a.dat", "b.dat", "c.dat"})
    dir.write(std::string("store/") + f, "x");
  dir.write("RESOLV.SRV", "N1=G,N2=D,TYPE=IMAGE,K=X,MASK=" + dir.path() +
                              "/store/*.dat,Q=(YYYY)-(DDD),C=c,R1=1,R2=9,RT=AY\n");
  dir.write("LWPATH.NAM", "*.LOG /var/logs\nTV*.TXT " + dir.path() + "\n");
  dir.write("TVTABLE.TXT", "K1=v1\nK2=v2\n");
  dir.write("USERS.USR", "ANN\nJOE the user\n");
  const std::string mask = dir.path() + "/store/*.dat";
  const char kRequest[] = "G D ALL BAND=1 2 TIME=10 235959 DAY=2005123 SS=1 9 'q t' TRACE=1";
  int32_t joe = 0;
  std::memcpy(&joe, "JOE ", 4);
  const std::set<int> oom = {kOutOfMemory};
  std::vector<std::string> requestArgs = {"oomtest", "16777343", "0", "0", "0", "0", "0", kRequest};
  std::vector<char *> requestArgv;
  for (std::string &a : requestArgs)
    requestArgv.push_back(a.data());

  const std::vector<Entry> entries = {
      {"T0cmdparse",
       [&] {
         const int h = T0cmdparse(kRequest, nullptr);
         return h > 0 ? Tvargfree(h) : h;
       },
       oom},
      {"Tvargparse",
       [] {
         static const char *const syntax[kArgSyntaxSize] = {
             ",", "=", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
         const int h = Tvargparse("N1=G,N2=D,MASK=/a/(YYYY),RT=AY", syntax, nullptr);
         return h > 0 ? Tvargfree(h) : h;
       },
       oom},
      {"fetches",
       [&] {
         const int h = T0cmdparse(kRequest, nullptr);
         if (h <= 0)
           return h;
         const char *s = nullptr;
         int i = 0, iyd = 0, hms = 0;
         double d = 0;
         int rc = Tvargstr(h, "BAN.D", 2, "ALL", &s);
         const int codes[] = {Tvargnum(h, "TIM.E"),
                              Tvargint(h, "SS", 2, 0, 1, 0, &i, nullptr),
                              Tvargiyd(h, "DAY", 1, 0, 1, 0, &iyd, nullptr),
                              Tvargihr(h, "TIM.E", 2, 0, -1, 240000, &hms, nullptr),
                              Tvargdbl(h, "BAN.D", 1, 0.0, 0.0, 99.0, &d, nullptr),
                              Tvargstr(h, "", 3, "", &s)};
         for (int c : codes)
           if (c == kOutOfMemory)
             rc = kOutOfMemory;
         (void)Tvargfree(h);
         return rc;
       },
       oom},
      {"T0sxdatasetinfo", [] { return Lookup("G D DAY=2005123"); }, {kOutOfMemory, kDsNoMemory}},
      {"T0isrtdataset",
       [] { return T0isrtdataset("G D DAY=2005123"); },
       {kOutOfMemory, kDsNoMemory}},
      {"T0CheckMaskReplace",
       [] {
         char text[] = "/data/(YYYY)/(DDD)/x(ddd)(yyyy)";
         return T0CheckMaskReplace(2005123, 301, text);
       },
       oom},
      {"T0CheckMaskReplace without a day",
       [] {
         char text[] = "/data/(YYYY)";
         return T0CheckMaskReplace(2005123, 0, text);
       },
       oom, false},
      {"verifyuser", [&] { return verifyuser("JOE the user\n", joe); }, oom, false},
      {"procusrfile",
       [&] { return procusrfile("USERS.USR", joe); },
       {-2}}, // the list could not be looked for: it counts as unreadable (admission refuses)
      {"T0GetMaskFileList",
       [&] {
         char **v = T0GetMaskFileList(mask.c_str());
         const int n = v != nullptr ? VecLen(v) : kOutOfMemory; // null: no memory here
         VecOld(v);
         return n;
       },
       oom},
      {"t0getred_ and Tvpathname",
       [] {
         t0getred_("LWPATH.NAM", 10);
         const char *p = Tvpathname("TVX.TXT");
         return p != nullptr && std::strstr(p, "/TVX.TXT") != nullptr ? 0 : -1;
       },
       {-1}}, // a table that could not be read redirects nothing: the name is still found
      {"Tvatrget",
       [] { return std::strcmp(Tvatrget("K2"), "v2") == 0 ? 0 : kOutOfMemory; }, // "" then
       oom},
      {"Tvatrput",
       [&] {
         const int rc = Tvatrput("K3", "v3");
         Paused p;
         const std::string kept = dir.read("TVTABLE.TXT");
         // The rewrite never loses the entries that were there.
         return kept.find("K1=v1\nK2=v2\n") == 0 ? rc : -99;
       },
       oom},
      {"Tvatrnxt",
       [] {
         const char *cursor = "";
         int n = 0;
         while (Tvatrnxt(&cursor) != nullptr)
           ++n;
         return n;
       },
       {0, 1, 2}}, // exhausted memory ends the iteration early
      {"Tvstrrepl",
       [] {
         const char *out = nullptr;
         return Tvstrrepl("a ## b #ABC", &out); // #ABC: the string table, through the cache
       },
       oom},
      {"T0cacheopen and Tvread",
       [] {
         char buf[4];
         return Tvread("TVTABLE.TXT", 0, 4, buf);
       },
       {-3}}, // the name could not be kept: not opened
      {"request",
       [&] { return Request(requestArgv); },
       {kOutOfMemory, kStatusNoRequestMemory, kStatusBadRequest, kDrvStatusNoImages}},
  };
  for (const Entry &e : entries) {
    const int injected = Exhaust(e);
    RecordProperty(e.name, injected);
    if (e.allocates)
      EXPECT_GT(injected, 0) << e.name << ": no allocation was reached";
    else
      EXPECT_EQ(0, injected) << e.name << " allocates";
  }
}

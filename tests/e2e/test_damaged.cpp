// Damaged data files beside good ones: zero-length, truncated, bit-flipped and wrong-format
// HDF4 and netCDF files, written with the fixture programs at test time and spoiled here.
// Every request must end with a well-formed reply and exit status 0, the good files must
// still be listed, the files that cannot be opened must be skipped with their trace lines,
// and no descriptor may be left open at exit (the servers list the descriptors they still
// hold at exit on descriptor 2 when TV_TEST_FDCHECK is set in a test build).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TV_UNDER_MEMCHECK() (RUNNING_ON_VALGRIND != 0)
#else
#define TV_UNDER_MEMCHECK() false
#endif

namespace {

bool Put(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A copy of good with `flips` single bits changed at offsets drawn from a fixed generator
// (the same files on every run); offsets fall in the first `window` bytes when window > 0.
std::string Flipped(const std::string &good, uint32_t seed, int flips, size_t window) {
  std::string b = good;
  uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < flips && !b.empty(); ++i) {
    x = x * 1664525u + 1013904223u;
    size_t span = window > 0 && window < b.size() ? window : b.size();
    size_t at = (x >> 8) % span;
    b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ (1u << (x & 7)));
  }
  return b;
}

// A copy of good whose first byte (the start of the format's magic number) is inverted.
std::string BadMagic(const std::string &good) {
  std::string b = good;
  if (!b.empty())
    b[0] = static_cast<char>(b[0] ^ 0xff);
  return b;
}

// The targets of the "fdcheck: <fd> <target>" lines of a server's descriptor 2: descriptors
// opened during the request and still open at exit, other than the trace file and the dataset
// table (the file cache keeps the table's descriptor for its record lock until exit).
std::vector<std::string> OpenAtExit(const std::string &err) {
  std::vector<std::string> open;
  std::istringstream in(err);
  std::string line;
  auto endsWith = [](const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  while (std::getline(in, line)) {
    int fd = -1;
    char target[600] = "";
    if (std::sscanf(line.c_str(), "fdcheck: %d %599[^\n]", &fd, target) < 1)
      continue;
    std::string t = target;
    if (endsWith(t, "/trce") || endsWith(t, "/RESOLV.SRV"))
      continue;
    open.push_back(t);
  }
  return open;
}

bool SawFdcheck(const std::string &err) { return err.find("fdcheck: end\n") != std::string::npos; }

int Count(const std::string &text, const std::string &what) {
  return static_cast<int>(e2e::Occurrences(text, what));
}

std::string Join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v)
    s += x + "\n";
  return s;
}

// A site with MODIS and TMI stores of damaged files next to good ones.
//
// MODIS granules are told apart by the time in their names (word 4 of a directory). The
// bit-flipped and truncated granules each get a dataset of their own ("F<i>": the good granule
// at 00:00, the damaged one at 01:00, the good one at 23:59), so each is judged on its own;
// dataset ALL holds all of them (the damaged one of F<i> at 01:<i>) between the two good ones.
class Damaged : public e2e::SiteSuite<Damaged> {
protected:
  static constexpr int kFlipped = 24; // bit-flipped granules; two truncated ones follow

  void SetUp() override {
    if (!e2e::Built("korvanix") || !e2e::Built("pelixond"))
      GTEST_SKIP() << "both servers are needed";
    ASSERT_TRUE(ok_) << "the damaged stores could not be written";
  }

  static std::string M(const std::string &name) { return site_->Path("modis/" + name); }
  static std::string T(const std::string &name) { return site_->Path("tmi/" + name); }
  static std::string TF(const std::string &name) { return site_->Path("tflip/" + name); }
  // The damaged granule of dataset F<i>.
  static std::string FlipPath(int i) {
    return site_->Path("f" + std::to_string(i) + "/MOD021KM.A2005123.0100.005.hdf");
  }

public:
  // The damaged stores and their table.
  static bool WriteSite() {
    for (const char *sub : {"modis", "tmi", "mall", "tflip", "mnone", "tnone"})
      if (::mkdir(site_->Path(sub).c_str(), 0755) != 0)
        return false;
    const std::string d = site_->path();
    std::string table;

    // MODIS: unopenable granules between good ones.
    const std::string good = M("MOD021KM.A2005123.0100.005.hdf");
    if (!e2e::RunProgram("modis-fixture", {"1km", good, "11", "20"}) ||
        !e2e::RunProgram("modis-fixture",
                         {"1km", M("MOD021KM.A2005123.0400.005.hdf"), "14", "20"}) ||
        !e2e::RunProgram("modis-fixture",
                         {"1km", M("MOD021KM.A2005123.0700.005.hdf"), "17", "20"}) ||
        !e2e::RunProgram("modis-fixture", {"nothdf", M("MOD021KM.A2005123.0600.005.hdf")}))
      return false;
    const std::string hdf = e2e::ReadFile(good);
    const std::string magic = BadMagic(hdf);
    if (hdf.size() < 1000 || !Put(M("MOD021KM.A2005123.0200.005.hdf"), "") ||
        !Put(M("MOD021KM.A2005123.0300.005.hdf"), hdf.substr(0, 200)) ||
        !Put(M("MOD021KM.A2005123.0500.005.hdf"), magic))
      return false;
    table += "N1=MODIS,N2=DMG,MASK=" + d + "/modis/*.hdf\n";

    // Bit-flipped (in the descriptor blocks at the start, or anywhere) and truncated granules,
    // each in its own dataset, and all of them together in MODIS ALL.
    for (int i = 0; i < kFlipped + 2; ++i) {
      const std::string dir = "f" + std::to_string(i);
      std::string bytes = i < kFlipped ? Flipped(hdf, static_cast<uint32_t>(i), 3, i % 2 ? 0 : 4096)
                          : i == kFlipped ? hdf.substr(0, hdf.size() / 2)
                                          : hdf.substr(0, hdf.size() - 1);
      char all[64];
      std::snprintf(all, sizeof all, "mall/MOD021KM.A2005123.01%02d.005.hdf", i);
      if (::mkdir(site_->Path(dir).c_str(), 0755) != 0 || !Put(FlipPath(i), bytes) ||
          !Put(site_->Path(all), bytes) ||
          ::symlink(good.c_str(), site_->Path(dir + "/MOD021KM.A2005123.0000.005.hdf").c_str()) ||
          ::symlink(good.c_str(), site_->Path(dir + "/MOD021KM.A2005123.2359.005.hdf").c_str()))
        return false;
      table += "N1=MODIS,N2=F" + std::to_string(i) + ",MASK=" + d + "/" + dir + "/*.hdf\n";
    }
    if (::symlink(good.c_str(), site_->Path("mall/MOD021KM.A2005123.0000.005.hdf").c_str()) ||
        ::symlink(good.c_str(), site_->Path("mall/MOD021KM.A2005123.2359.005.hdf").c_str()))
      return false;
    table += "N1=MODIS,N2=ALL,MASK=" + d + "/mall/*.hdf\n";

    // Nothing readable at all.
    if (!Put(site_->Path("mnone/MOD021KM.A2005123.0100.005.hdf"), "") ||
        !Put(site_->Path("mnone/MOD021KM.A2005123.0200.005.hdf"), magic))
      return false;
    table += "N1=MODIS,N2=NONE,MASK=" + d + "/mnone/*.hdf\n";

    // TMI: start times 01:00 and 02:00 for the good files (word 4: 10000 and 20000).
    const std::string tgood = T("tmi_a.nc");
    if (!e2e::RunProgram("tmi-fixture", {tgood, "time=3600"}) ||
        !e2e::RunProgram("tmi-fixture", {T("tmi_z.nc"), "time=7200"}) ||
        !e2e::RunProgram("tmi-fixture", {"notnc", T("tmi_text.nc")}) ||
        !e2e::RunProgram("modis-fixture", {"1km", T("tmi_hdf.nc")}))
      return false;
    const std::string nc = e2e::ReadFile(tgood);
    const std::string ncMagic = BadMagic(nc);
    if (nc.size() < 200 || !Put(T("tmi_zero.nc"), "") ||
        !Put(T("tmi_head.nc"), nc.substr(0, 100)) || !Put(T("tmi_magic.nc"), ncMagic))
      return false;
    table += "N1=TMI,N2=DMG,MASK=" + d + "/tmi/*.nc\n";
    if (!e2e::RunProgram("tmi-fixture", {TF("tmi_good1.nc"), "time=3600"}) ||
        !e2e::RunProgram("tmi-fixture", {TF("tmi_good2.nc"), "time=7200"}) ||
        !Put(TF("tmi_half.nc"), nc.substr(0, nc.size() / 2)))
      return false;
    for (int i = 0; i < kFlipped; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "tmi_flip%02d.nc", i);
      if (!Put(TF(name), Flipped(nc, static_cast<uint32_t>(100 + i), 3, i % 2 ? 0 : 200)))
        return false;
    }
    table += "N1=TMI,N2=FLIP,MASK=" + d + "/tflip/*.nc\n";
    if (!Put(site_->Path("tnone/tmi_zero.nc"), "") ||
        !Put(site_->Path("tnone/tmi_magic.nc"), ncMagic))
      return false;
    table += "N1=TMI,N2=NONE,MASK=" + d + "/tnone/*.nc\n";

    site_->Write("RESOLV.SRV", table);
    return true;
  }

protected:
  // Runs one traced request with the descriptor check on; *trace gets the trace file. For
  // korvanix the sanitizers treat an allocation of the size a spoiled file claims as
  // production does (it returns null), inside the child that runs the HDF4 library.
  static e2e::RunResult Run(const std::string &server, const std::string &request,
                            std::string *trace) {
    e2e::TempDir work;
    e2e::RunJob run;
    run.program = e2e::BinPath(server);
    run.argv = e2e::ServerArgv(server, request);
    run.workdir = work.path();
    std::string asan = "ASAN_OPTIONS=";
    for (const auto &v : e2e::BaseEnv()) {
      if (v.rfind("ASAN_OPTIONS=", 0) == 0)
        asan = v + ":";
      else
        run.env.push_back(v);
    }
    if (server == "korvanix")
      asan += "allocator_may_return_null=1";
    run.env.push_back(asan);
    run.env.push_back("TVPATH=" + site_->path());
    run.env.push_back("TV_TEST_FDCHECK=1");
    run.limit_seconds = 120;
    e2e::RunResult r = e2e::RunServer(run);
    *trace = e2e::ReadFile(work.Path("trce"));
    return r;
  }
};

// Seeds of Flipped() whose granules make the HDF4 library's own open (SDstart) read out of
// bounds or smash its stack: the child that scans the granule dies inside the library.
constexpr int kHdfCrashSeeds[2] = {8, 18};

// The lines telling how the scan's child of a crash seed ended: one, except under the memory
// checker, which catches the out-of-bounds reads so that the child may live on to report the
// failed open itself.
int CrashLinesExpected() { return TV_UNDER_MEMCHECK() ? -1 : 1; }

// The trace lines that tell a granule was skipped: 1 when it was, 0 when not.
int SkipLines(const std::string &trace, const std::string &path) {
  return Count(trace, "KORVANIX   START: FAILED for " + path + "\r\n") +
         Count(trace, "KORVANIX   FILEINFO FAILED for " + path + "\r\n");
}

// The lines that tell how the child scanning path ended when it sent no result.
int ChildEndLines(const std::string &trace, const std::string &path) {
  int n = 0;
  std::istringstream in(trace);
  std::string line;
  const std::string tail = " for file=" + path + "\r";
  while (std::getline(in, line)) {
    if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail))
      continue;
    for (const char *how : {"SCAN ENDED BY SIGNAL ", "SCAN ENDED WITH STATUS ", "SCAN TIMED OUT ",
                            "SCAN RECORD BAD ", "SCAN NOT STARTED "})
      if (line.rfind(std::string("KORVANIX   ") + how, 0) == 0)
        ++n;
  }
  return n;
}

// How the scan of damaged granule i (at path, traced as skipped `skipped` times) ended: a
// crash seed is skipped with one line telling how its child ended, any other granule has no
// such line. note goes with every failure.
void ExpectScanEnd(int i, const std::string &trace, const std::string &path, int skipped,
                   const std::string &note) {
  const bool crashes = i == kHdfCrashSeeds[0] || i == kHdfCrashSeeds[1];
  const int lines = ChildEndLines(trace, path);
  if (crashes && CrashLinesExpected() < 0) {
    EXPECT_LE(lines, 1) << note;
  } else {
    EXPECT_EQ(crashes ? 1 : 0, lines) << note;
  }
  if (crashes) {
    EXPECT_EQ(1, skipped) << note;
  }
}

std::vector<int> Words(const T0Reply &reply, int word) {
  std::vector<int> out;
  for (int i = 0; i < reply.nimages; ++i)
    out.push_back(reply.images[i].directory.word[word]);
  return out;
}

TEST_F(Damaged, UnopenableFilesAreSkippedAndTheGoodOnesListed) {
  struct Case {
    const char *server;
    const char *request;
    std::vector<int> times;           // word 4 of the images, in reply order
    std::vector<std::string> skipped; // files traced as not opened
    std::string skipLine;             // the trace text before each skipped path
  } cases[] = {
      {"korvanix",
       "MODIS DMG ALL TRACE=1",
       {10000, 40000, 70000},
       {M("MOD021KM.A2005123.0200.005.hdf"), M("MOD021KM.A2005123.0300.005.hdf"),
        M("MOD021KM.A2005123.0500.005.hdf"), M("MOD021KM.A2005123.0600.005.hdf")},
       "KORVANIX   START: FAILED for "},
      {"pelixond",
       "TMI DMG ALL TRACE=1",
       {10000, 20000},
       {T("tmi_hdf.nc"), T("tmi_head.nc"), T("tmi_magic.nc"), T("tmi_text.nc"), T("tmi_zero.nc")},
       "PELIXOND   START: FAILED for "},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    std::string trace;
    e2e::RunResult r = Run(c.server, c.request, &trace);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(0, r.reply.status) << r.reply.message;
    EXPECT_EQ(c.times, Words(r.reply, 4));
    for (const auto &path : c.skipped)
      EXPECT_EQ(1, Count(trace, c.skipLine + path + "\r\n")) << path << "\n" << trace;
    EXPECT_TRUE(SawFdcheck(r.err)) << r.err;
    EXPECT_EQ("", Join(OpenAtExit(r.err)));
  }
}

TEST_F(Damaged, NothingReadableEndsWithTheFailureTrailer) {
  struct Case {
    const char *server;
    const char *request;
    int status;
    const char *message;
  } cases[] = {
      {"korvanix", "MODIS NONE ALL TRACE=1", -30, "No images satisfy the selection criteria"},
      {"korvanix", "MODIS NONE", -30, "No images satisfy the selection criteria"},
      {"pelixond", "TMI NONE ALL TRACE=1", -30, "No data files found"},
      {"pelixond", "TMI NONE", -30, "No data files found"},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << c.request);
    std::string trace;
    e2e::RunResult r = Run(c.server, c.request, &trace);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(0, r.reply.nimages);
    EXPECT_EQ(c.status, r.reply.status);
    EXPECT_STREQ(c.message, r.reply.message);
    EXPECT_EQ("", Join(OpenAtExit(r.err)));
  }
}

// Bit-flipped and truncated HDF4 granules, one per request between two good ones: each is
// either listed (it opened) or skipped with its trace line; the good granules are listed. The
// granules that crash the HDF4 library are skipped with a line telling how the scan ended.
TEST_F(Damaged, FlippedAndTruncatedGranules) {
  for (int i = 0; i < kFlipped + 2; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << FlipPath(i));
    std::string trace;
    e2e::RunResult r = Run("korvanix", "MODIS F" + std::to_string(i) + " ALL TRACE=1", &trace);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(0, r.reply.status) << r.reply.message;
    int skipped = SkipLines(trace, FlipPath(i));
    std::vector<int> expected = {0, 10000, 235900};
    if (skipped == 1)
      expected = {0, 235900};
    EXPECT_LE(skipped, 1);
    EXPECT_EQ(expected, Words(r.reply, 4)) << trace;
    ExpectScanEnd(i, trace, FlipPath(i), skipped, trace);
    EXPECT_TRUE(SawFdcheck(r.err)) << r.err;
    EXPECT_EQ("", Join(OpenAtExit(r.err)));
  }
}

// All the damaged granules in one request, between two good ones: the reply is complete.
// Two of the flipped granules (kHdfCrashSeeds) make the HDF4 library's SDstart read out of
// bounds or smash its stack, and after some failed opens a later SDstart on a good file frees
// memory twice; each granule is scanned in a child of its own, so none of that reaches the
// server or the granules after it. Each damaged granule is listed exactly when it is not
// traced as skipped, and the crashing ones are skipped with a line telling how the scan ended.
TEST_F(Damaged, AllDamagedGranulesInOneRequest) {
  std::string trace;
  e2e::RunResult r = Run("korvanix", "MODIS ALL ALL TRACE=1", &trace);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(0, r.reply.status) << r.reply.message;
  std::vector<int> times = Words(r.reply, 4);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(0, times.front());
  EXPECT_EQ(235900, times.back());

  std::vector<int> expected = {0};
  for (int i = 0; i < kFlipped + 2; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "mall/MOD021KM.A2005123.01%02d.005.hdf", i);
    const std::string path = site_->Path(name);
    const int skipped = SkipLines(trace, path);
    EXPECT_LE(skipped, 1) << path;
    if (skipped == 0)
      expected.push_back(10000 + 100 * i);
    ExpectScanEnd(i, trace, path, skipped, path);
  }
  expected.push_back(235900);
  EXPECT_EQ(expected, times) << trace;
  EXPECT_TRUE(SawFdcheck(r.err)) << r.err;
  EXPECT_EQ("", Join(OpenAtExit(r.err)));

  // No granule pays for the ones before it: each damaged granule is listed, with the same
  // directory, exactly when it is listed in a request of its own.
  for (int i = 0; i < kFlipped + 2; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << FlipPath(i));
    std::string alone;
    e2e::RunResult one = Run("korvanix", "MODIS F" + std::to_string(i) + " ALL TRACE=1", &alone);
    ASSERT_EQ(0, one.decode) << one.Describe();
    const ImageDirectory *single = nullptr, *together = nullptr;
    for (int k = 0; k < one.reply.nimages; ++k)
      if (one.reply.images[k].directory.word[4] == 10000)
        single = &one.reply.images[k].directory;
    for (int k = 0; k < r.reply.nimages; ++k)
      if (r.reply.images[k].directory.word[4] == 10000 + 100 * i)
        together = &r.reply.images[k].directory;
    ASSERT_EQ(single != nullptr, together != nullptr) << alone;
    if (single == nullptr)
      continue;
    for (int w = 1; w < 64; ++w) {
      if (w != 4 && w != 17) { // the times differ by the name
        EXPECT_EQ(single->word[w], together->word[w]) << "word " << w;
      }
    }
  }
}

// Bit-flipped and truncated netCDF files: the first pass keeps every file that opens; each
// kept file is listed unless its second open fails; the good files are listed in time order.
TEST_F(Damaged, FlippedAndTruncatedSwathFiles) {
  std::string trace;
  e2e::RunResult r = Run("pelixond", "TMI FLIP ALL TRACE=1", &trace);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
  EXPECT_EQ(0, r.reply.status) << r.reply.message;

  const int files = 27;
  int opened = Count(trace, "PELIXOND   START: SUCCESS for file=");
  int failed = Count(trace, "PELIXOND   START: FAILED for ");
  EXPECT_EQ(files, opened + failed) << trace;
  EXPECT_EQ(opened - Count(trace, "PELIXOND   OPEN: FAILED for "), r.reply.nimages) << trace;
  for (const char *good : {"tmi_good1.nc", "tmi_good2.nc"})
    EXPECT_EQ(1, Count(trace, std::string("PELIXOND   OPEN: SUCCESS for ") + TF(good) + "\r\n"))
        << good;
  std::multiset<int> times;
  for (int t : Words(r.reply, 4))
    times.insert(t);
  EXPECT_GE(times.count(20000), 1u);
  EXPECT_EQ("", Join(OpenAtExit(r.err)));
}

} // namespace

// make-sample-store's choice of directory: it writes only into a new or empty directory that
// is not the root, checks everything before it creates anything, and a refused path leaves
// no trace (the directory itself is not created).
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e_util.h"

namespace {

// The names in a directory besides "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (const dirent *e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..")
        names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SampleStore : public testing::Test {
protected:
  void SetUp() override {
    if (!e2e::Built("make-sample-store"))
      GTEST_SKIP() << "make-sample-store not built";
  }
};

// The root and every spelling of it is refused before anything is written there. The writers
// are pointed at a place without them, so that even a regression could not fill the root with
// granules; the names the store would make are checked before and after.
TEST_F(SampleStore, TheRootIsRefused) {
  const char *const made[] = {"/RESOLV.SRV", "/modis", "/tmi"};
  std::vector<bool> before;
  for (const char *name : made)
    before.push_back(e2e::Exists(name));
  e2e::TempDir out;
  for (const char *root : {"/", "//", "/.", "/tmp/.."}) {
    SCOPED_TRACE(root);
    e2e::RunJob job;
    job.program = e2e::BinPath("make-sample-store");
    job.argv = {
        "make-sample-store",    "--quiet", "--step", "1440", "--tmi-passes", "0", "--writers",
        "/nonexistent-writers", root};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 30;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(2, r.exit_status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the store cannot be the root directory")) << r.err;
    for (size_t i = 0; i < std::size(made); ++i) {
      EXPECT_EQ(before[i], e2e::Exists(made[i])) << made[i];
      if (!before[i] && e2e::Exists(made[i])) // a regression: put the root back as it was
        (void)::rmdir(made[i]);
    }
  }
}

// Paths that cannot hold the store are refused and leave everything as it was: nothing is
// created, an existing directory keeps exactly what it held.
TEST_F(SampleStore, RefusedPathsCreateNothing) {
  e2e::TempDir site;
  site.Write("full/RESOLV.SRV", "N1=SITE,N2=OWN,MASK=/data/*\n");
  site.Write("full/notes.txt", "the site's own\n");
  site.Write("afile", "not a directory\n");
  struct Case {
    std::string dir;
    const char *err;
  } cases[] = {
      {site.Path("full"), "is not empty"},
      {site.Path("full") + "/", "is not empty"},
      {site.Path("afile"), "is not a directory"},
      {site.Path("missing/store"), "is not a directory"},
      {site.Path("with.period"), "characters RESOLV.SRV cannot carry"},
      {site.Path("dir_HKM"), "characters RESOLV.SRV cannot carry"},
      {site.Path("quote'd"), "characters RESOLV.SRV cannot carry"},
  };
  const std::vector<std::string> siteBefore = Entries(site.path());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << cases[i].dir);
    e2e::RunJob job;
    job.program = e2e::BinPath("make-sample-store");
    job.argv = {"make-sample-store", "--quiet", "--step",    "1440",
                "--tmi-passes",      "1",       cases[i].dir};
    job.env = e2e::BaseEnv();
    job.limit_seconds = 60;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(2, r.exit_status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(cases[i].err)) << r.err;
    EXPECT_EQ(siteBefore, Entries(site.path()));
    EXPECT_EQ((std::vector<std::string>{"RESOLV.SRV", "notes.txt"}), Entries(site.Path("full")));
    EXPECT_EQ("N1=SITE,N2=OWN,MASK=/data/*\n", e2e::ReadFile(site.Path("full/RESOLV.SRV")));
  }
}

// A new directory and an empty one both take the store.
TEST_F(SampleStore, NewAndEmptyDirectoriesTakeTheStore) {
  e2e::TempDir site;
  ASSERT_EQ(0, ::mkdir(site.Path("empty").c_str(), 0755));
  for (const std::string &dir : {site.Path("new"), site.Path("empty")}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--quiet", "--step", "1440",
                                "--tmi-passes", "1", dir},
                               "/dev/null"));
    EXPECT_EQ((std::vector<std::string>{"RESOLV.SRV", "modis", "tmi"}), Entries(dir));
    EXPECT_EQ(6u, Entries(dir + "/modis").size());
    EXPECT_EQ(1u, Entries(dir + "/tmi").size());
  }
}

} // namespace

// Tests of the option reading both servers share: BAND, the positions, TIME, DAY, SS and AUX
// read from the current command under each server's rules, the whole trace they write, and
// the status a bad BAND or position leaves in the block.
#include "options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "tv/service.h"
#include "tv/trace.h"

namespace {

// korvanix: bands 1-38, ALL and given bands traced, ranges always traced.
constexpr OptionRules kMods = {38, 0, BandTrace::kAllOrGiven, false};
// pelixond: bands 1-9 with the last from the first, the band line always, ranges when given.
constexpr OptionRules kTmi = {9, 1, BandTrace::kAlways, true};

TEST(Options, ReadAndTracedUnderEachServersRules) {
  const struct Case {
    const OptionRules *rules;
    const char *text;
    int n; // names kept
    int rc;
    int status;                      // word 42 of the block afterwards
    int first, last, aux;            // the walk and AUX, when rc is 0
    std::vector<const char *> trace; // the whole trace, line by line
  } cases[] = {
      {&kMods,
       "MODIS L1B 4",
       10,
       0,
       0,
       4,
       4,
       0,
       {"T   bPos: 4, ePos: 4", "T   bTime: -1, eTime: -1", "T   bDate: -1, eDate: -1",
        "T   bSS: -1, eSS: -1", "T   value for AUX flag: 0"}},
      {&kMods,
       "MODIS L1B ALL BAND=ALL AUX=YES",
       3,
       0,
       0,
       1,
       3,
       1,
       {"T   Looking for ALL bands", "T   bPos: 1, ePos: 3", "T   bTime: -1, eTime: -1",
        "T   bDate: -1, eDate: -1", "T   bSS: -1, eSS: -1", "T   value for AUX flag: 1"}},
      {&kMods,
       "MODIS L1B 2 3 BAND=3 5 SS=111",
       10,
       0,
       0,
       2,
       3,
       0,
       {"T   bband=3  eband=5", "T   bPos: 2, ePos: 3", "T   bTime: -1, eTime: -1",
        "T   bDate: -1, eDate: -1", "T   bSS: 111, eSS: 111", "T   value for AUX flag: 0"}},
      {&kMods, "MODIS L1B BAND=39", 10, kDrvFailed, kDrvStatusBadBand, 0, 0, 0, {}},
      {&kMods, "MODIS L1B 11", 10, kDrvFailed, kDrvStatusNoImages, 0, 0, 0, {}},
      {&kTmi,
       "TMI STORE 2 3",
       5,
       0,
       0,
       2,
       3,
       0,
       {"T   bband=1  eband=9", "T   bPos: 2, ePos: 3", "T   value for AUX flag: 0"}},
      {&kTmi,
       "TMI STORE BAND=ALL TIME=0 23:59:59 DAY=2004015 2004020 SS=220",
       5,
       0,
       0,
       5,
       1,
       0,
       {"T   bband=1  eband=9", "T   bPos: 5, ePos: 1", "T   bTime: 0, eTime: 235959",
        "T   bDate: 104015, eDate: 104020", "T   bSS: 220, eSS: 220", "T   value for AUX flag: 0"}},
      {&kTmi, "TMI STORE BAND=5 3", 5, kDrvFailed, kDrvStatusBadBand, 0, 0, 0, {}},
      {&kTmi,
       "TMI STORE 1 0",
       5,
       kDrvFailed,
       kDrvStatusNoImages,
       0,
       0,
       0,
       {"T   bband=1  eband=9"}},
  };
  int row = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++ << " " << c.text);
    tvtest::resetLibrary();
    std::string trace;
    AccountingBlock block{};
    RequestOptions opt;
    {
      tvtest::SearchDir site("tv_options_");
      tvtest::CurrentCommand cmd(c.text);
      T0SetTraceFlag(1);
      T0DrvRequest req{};
      req.block = &block;
      req.nkept = c.n;
      EXPECT_EQ(c.rc, ReadRequestOptions("T", *c.rules, &req, &opt));
      tvtest::resetLibrary(); // closes the trace file
      trace = site.read("trce");
    }
    EXPECT_EQ(c.status, block.word[kAcctStatus]);
    std::string want;
    for (const char *line : c.trace)
      want += std::string(line) + "\r\n";
    EXPECT_EQ(want, trace);
    if (c.rc == 0) {
      EXPECT_EQ(c.first, opt.walk.first);
      EXPECT_EQ(c.last, opt.walk.last);
      EXPECT_EQ(c.aux, opt.aux);
    }
  }
  tvtest::resetLibrary();
}

} // namespace

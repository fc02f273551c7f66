// orda-check on a site's dataset table: a table of planted mistakes, each found with its
// message and the exit status 1; clean tables give 0; the table found through LWPATH.NAM;
// no table at all gives 2. The store holds empty files: only their names matter here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

struct CheckRun {
  std::string out, err;
  int status = -1;
};

CheckRun RunCheck(const std::vector<std::string> &args, const std::string &tvpath) {
  e2e::RunJob job;
  job.program = e2e::BinPath("orda-check");
  job.argv = {"orda-check"};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.env = e2e::BaseEnv();
  job.env.push_back("TVPATH=" + tvpath);
  e2e::RunResult r = e2e::RunServer(job);
  CheckRun run;
  run.out.assign(r.bytes.begin(), r.bytes.end());
  run.err = r.err;
  run.status = r.exited ? r.exit_status : -1;
  return run;
}

// Every "$D" of text replaced by dir.
std::string Expand(std::string text, const std::string &dir) {
  for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at + dir.size()))
    text.replace(at, 2, dir);
  return text;
}

class OrdaCheck : public e2e::SiteSuite<OrdaCheck> {
public:
  static bool WriteSite() {
    for (const char *name : {
             "modis/MOD021KM.A2005123.0000.005.hdf",
             "modis/MYD02HKM.A2005123.0800.005.hdf",
             "mixed/MOD021KM.A2005123.0000.005.hdf",
             "mixed/MOD021KM.A2005123.crefl.hdf", // not a granule of the server: left out
             "tmi/tmi.2005123.000000.nc",
             "odd/MOD021KM.A2005123.0000.005.hdf",
             "odd/notagranule.hdf",
             "nores/MOD02XYZ.A2005123.0000.hdf",
             "with.period/MOD021KM.A2005123.0000.005.hdf",
             "x500m/MOD021KM.A2005123.0000.005.hdf",
             "data1/t1.05123.0000.1000m.hdf",
         })
      site_->Write(name, "");
    return true;
  }

protected:
  void SetUp() override {
    if (!e2e::Built("orda-check"))
      GTEST_SKIP() << "orda-check not built";
    ASSERT_TRUE(ok_);
  }
};

TEST_F(OrdaCheck, PlantedMistakesAreFound) {
  const std::string good = "N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf\nN1=TMI,N2=ALL,MASK=$D/tmi/*.nc\n";
  struct Case {
    const char *name;
    std::string table; // "$D" stands for the store
    std::vector<std::string> args;
    const char *message; // "" for a table without problems
  } cases[] = {
      {"clean", good, {}, ""},
      {"crefl names are not granules", "N1=MODIS,N2=M,MASK=$D/mixed/*.hdf\n", {}, ""},
      {"unknown key", "N1=MODIS,N2=L1B,FOO=1,MASK=$D/modis/*.hdf\n", {}, "unknown key FOO"},
      {"blank after =",
       "N1=MODIS,N2=L1B,MASK= $D/modis/*.hdf\n",
       {},
       "a blank after '=' of MASK: the value is read as \" "},
      {"blank after a comma",
       "N1=MODIS, N2=L1B,MASK=$D/modis/*.hdf\n",
       {},
       "a blank after a comma: the key is read as \" N2\", not N2"},
      {"blank before a comma",
       "N1=MODIS,N2=L1B ,MASK=$D/modis/*.hdf\n",
       {},
       "a blank ends the value of N2"},
      {"defined twice",
       good + "N1=MODIS,N2=L1B,MASK=$D/odd/*.hdf\n",
       {},
       "line 3: MODIS L1B: defined again (first on line 1): this line is never used"},
      {"mask matches nothing",
       "N1=TMI,N2=ALL,MASK=$D/tmi/*.hdf\n",
       {},
       "line 1: TMI ALL: the mask matches no file"},
      {"date tokens on a day with files",
       "N1=MODIS,N2=D,RT=A,MASK=$D/modis/M?D02*.A(YYYY)(DDD).*.hdf\n",
       {"--day", "2005123"},
       ""},
      {"date tokens on a day without files",
       "N1=MODIS,N2=D,RT=A,MASK=$D/modis/M?D02*.A(YYYY)(DDD).*.hdf\n",
       {"--day", "2005124"},
       "the mask matches no file on day 2005124"},
      {"date tokens without RT=A",
       "N1=MODIS,N2=D,MASK=$D/modis/M?D02*.A(YYYY)(DDD).*.hdf\n",
       {"--day", "2005123"},
       "date tokens in the mask, but RT holds no A"},
      {"unparsable line",
       "N1=MODIS,N2=L1B,C='open,MASK=$D/modis/*.hdf\n" + good,
       {},
       "line 1: the line does not parse (an unbalanced quote): the lookup stops here"},
      {"lines after an unparsable one",
       "N1=MODIS,N2=L1B,C='open\n" + good,
       {},
       "line 3: TMI ALL: never found: the lookup stops at line 1"},
      {"period in a mask directory",
       "N1=MODIS,N2=P,MASK=$D/with.period/*.hdf\n",
       {},
       "a directory of the mask holds a period"},
      {"resolution mark in a mask directory",
       "N1=MODIS,N2=R,MASK=$D/x500m/*.hdf\n",
       {},
       "a directory of the mask holds the resolution mark 500m"},
      {"resolution mark in a file's directory",
       "N1=MODIS,N2=R,MASK=$D/x*/*.hdf\n",
       {},
       "holds the resolution mark 500m"},
      {"names korvanix cannot recognise",
       "N1=MODIS,N2=O,MASK=$D/odd/*.hdf\n",
       {},
       "1 file name(s) korvanix cannot recognise (no satellite; a listing that reaches one "
       "ends with \"Invalid filename convention\"): notagranule.hdf"},
      {"names without a resolution",
       "N1=MODIS,N2=N,MASK=$D/nores/*.hdf\n",
       {},
       "file name(s) without a resolution korvanix knows (a listing that reaches one ends "
       "there): MOD02XYZ.A2005123.0000.hdf"},
      {"directories that change the satellite",
       "N1=MODIS,N2=S,MASK=$D/data1/*.hdf\n",
       {},
       "whose directories change what korvanix reads from the name: "
       "t1.05123.0000.1000m.hdf"},
      {"the other server reads no granule names",
       "N1=TMI,N2=P,MASK=$D/with.period/*.hdf\n",
       {},
       ""},
      {"a group routed to korvanix",
       "N1=SAT,N2=O,MASK=$D/odd/*.hdf\n",
       {"--route", "SAT=korvanix"},
       "korvanix cannot recognise"},
      {"R1 not an integer",
       "N1=MODIS,N2=L1B,R1=abc,MASK=$D/modis/*.hdf\n",
       {},
       "R1 is not an integer: every request for the dataset fails with status -13"},
      {"semicolon",
       "N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf;C=note\n",
       {},
       "';' ends the line for the servers: \"C=note\" is never read"},
      {"no N1", "N2=L1B,MASK=$D/modis/*.hdf\n", {}, "line 1: no N1: the line names no dataset"},
      {"entry without =",
       "N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf,TYPE\n",
       {},
       "\"TYPE\" has no '=': it is read as a further value of MASK and never used"},
      {"text before the first key",
       "MODIS,N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf\n",
       {},
       "text without a key is never read: \"MODIS\""},
      {"key given twice",
       "N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf,MASK=$D/odd/*.hdf\n",
       {},
       "key MASK given twice: the servers read the first only"},
      {"placeholder value",
       "N1=MODIS,N2=x,MASK=$D/modis/*.hdf\n",
       {},
       "the value \"x\" of N2 is the placeholder: the servers read it as not given"},
      {"no mask", "N1=MODIS,N2=L1B,C=nothing\n", {}, "no MASK: the dataset lists no file"},
      {"overlong line",
       "N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf,C=" + std::string(1000, 'c') + "\n",
       {},
       "line 1: longer than 999 characters: the servers read the rest as a line of its own"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " (" << c.name << ")");
    e2e::TempDir tables;
    tables.Write("RESOLV.SRV", Expand(c.table, site_->path()));
    CheckRun run = RunCheck(c.args, tables.path());
    if (*c.message == '\0') {
      EXPECT_EQ(0, run.status) << run.out << run.err;
      EXPECT_NE(std::string::npos, run.out.find("\n0 problem(s)\n")) << run.out;
    } else {
      EXPECT_EQ(1, run.status) << run.out << run.err;
      EXPECT_NE(std::string::npos, run.out.find(c.message)) << run.out;
    }
    EXPECT_EQ("", run.err);
  }
}

// The table: one row per dataset with its server, file count and mask (date tokens filled).
TEST_F(OrdaCheck, TableShowsEveryDataset) {
  e2e::TempDir tables;
  tables.Write("RESOLV.SRV", Expand("N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf\n"
                                    "N1=MODIS,N2=M,MASK=$D/mixed/*.hdf\n"
                                    "N1=MODIS,N2=D,RT=A,MASK=$D/modis/MOD02*.A(YYYY)(DDD).*.hdf\n"
                                    "N1=TMI,N2=ALL,MASK=$D/tmi/*.nc\n"
                                    "N1=OTHER,N2=Y,MASK=$D/tmi/*.nc\n",
                                    site_->path()));
  CheckRun run = RunCheck({"--day", "2005123"}, tables.path());
  EXPECT_EQ(0, run.status) << run.out << run.err;
  const std::string d = site_->path();
  for (const std::string &row : {
           "    1  MODIS L1B            korvanix         2  " + d + "/modis/*.hdf\n",
           "    2  MODIS M              korvanix         1  " + d + "/mixed/*.hdf\n",
           "    3  MODIS D              korvanix         1  " + d +
               "/modis/MOD02*.A2005123.*.hdf\n",
           "    4  TMI ALL              pelixond         1  " + d + "/tmi/*.nc\n",
           "    5  OTHER Y              -                1  " + d + "/tmi/*.nc\n",
       })
    EXPECT_NE(std::string::npos, run.out.find(row)) << row << "\n" << run.out;
  EXPECT_NE(std::string::npos,
            run.out.find("table " + tables.path() + "/RESOLV.SRV (found along TVPATH)"))
      << run.out;

  // --quiet: the problems only.
  tables.Write("RESOLV.SRV", Expand("N1=TMI,N2=ALL,MASK=$D/tmi/*.hdf\n", site_->path()));
  run = RunCheck({"--quiet"}, tables.path());
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("line 1: TMI ALL: the mask matches no file\n", run.out);
}

// The table is found the way the servers find it: LWPATH.NAM redirects it before TVPATH.
TEST_F(OrdaCheck, TableFoundThroughTheRedirectionTable) {
  e2e::TempDir search, elsewhere;
  search.Write("RESOLV.SRV", Expand("N1=TMI,N2=ALL,MASK=$D/tmi/*.nc\n", site_->path()));
  search.Write("LWPATH.NAM", "RESOLV.SRV " + elsewhere.path() + "\n");
  elsewhere.Write("RESOLV.SRV", "N1=TMI,N2=ALL,MASK=/nonexistent/*.nc\n");
  CheckRun run = RunCheck({}, search.path());
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("table " + elsewhere.path() + "/RESOLV.SRV (redirected by LWPATH.NAM)"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("line 1: TMI ALL: the mask matches no file"))
      << run.out;
}

TEST_F(OrdaCheck, UsageAndMissingTable) {
  e2e::TempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "cannot read " + empty.path() + "/RESOLV.SRV"},
      {{"--day", "2005400"}, "--day needs a date YYYYDDD"},
      {{"--route", "NOEQUALS"}, "--route needs GROUP=PROGRAM"},
      {{"--bogus", "1"}, "unknown option: --bogus"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CheckRun run = RunCheck(cases[i].args, empty.path());
    EXPECT_EQ(2, run.status) << "row " << i;
    EXPECT_NE(std::string::npos, run.err.find(cases[i].err)) << "row " << i << ": " << run.err;
  }
}

} // namespace

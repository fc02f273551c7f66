// orda-check on a site's dataset table: a table of planted mistakes, each found with its
// message and the exit status 1; clean tables give 0; the table found through LWPATH.NAM;
// no table at all gives 2. The store holds empty files: only their names matter here.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// What one run left behind: both output streams and the exit status. The status stays -1 when the
// program did not end by exiting, so such a run can't be mistaken for one of the expected 0, 1 or
// 2.
struct CheckRun {
  std::string out, err;
  int status = -1;
};

// Runs one of the site tools with tvpath as its TVPATH, so the directory a test has just filled is
// the whole site the tool sees. The arguments follow the program name in argv. The default is
// orda-check; the tests that compare it with the launcher pass "orda-launch" and go through the
// same environment and time limit.
CheckRun RunCheck(const std::vector<std::string> &args, const std::string &tvpath,
                  const char *program = "orda-check") {
  e2e::RunJob job;
  job.program = e2e::BinPath(program);
  job.argv = {program};
  job.limit_seconds = 30;
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.env = e2e::BaseEnv();
  job.env.push_back("TVPATH=" + tvpath);
  job.env.push_back("TVSCANINDEX="); // the site's own SCANIDX.DB, as a server would find it
  e2e::RunResult r = e2e::RunServer(job);
  CheckRun run;
  run.out.assign(r.bytes.begin(), r.bytes.end());
  run.err = r.err;
  // A run that was ended from outside has no exit status of its own, and -1 makes each status
  // comparison below fail for it.
  run.status = r.exited ? r.exit_status : -1;
  return run;
}

// Every "$D" of text replaced by dir.
std::string Expand(const std::string &text, const std::string &dir) {
  return e2e::ReplaceAll(text, "$D", dir);
}

// The store the dataset tables point to. The tests only read it: each writes its tables into a
// TempDir of its own, so no test sees another's RESOLV.SRV or LWPATH.NAM.
class OrdaCheck : public e2e::SiteSuite<OrdaCheck> {
public:
  // Each directory serves certain rows: modis holds two good granules, mixed and odd add a name
  // that is no granule to a good one, and with.period, x500m and data1 matter for the directory
  // name itself. TableShowsEveryDataset counts the files of modis (2), mixed (1) and tmi (1), so a
  // file added there changes its expected rows.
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
  // The check for the program comes first, so a build without orda-check skips the tests even
  // where the store could not be written.
  void SetUp() override {
    if (!e2e::Built("orda-check"))
      GTEST_SKIP() << "orda-check not built";
    // Without the empty files the masks would match nothing, and rows that expect a clean table
    // would fail for the wrong reason.
    ASSERT_TRUE(ok_);
  }
};

// One table per row, checked in a run of its own. The message is searched for as a part of the
// output, so a row may cause further problems beside the one it names; an empty message demands
// that there are none at all.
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
    // A new directory for each row, so neither the table nor anything else a run leaves beside it
    // carries over to the next row.
    e2e::TempDir tables;
    tables.Write("RESOLV.SRV", Expand(c.table, site_->path()));
    CheckRun run = RunCheck(c.args, tables.path());
    if (*c.message == '\0') {
      EXPECT_EQ(0, run.status) << run.out << run.err;
      // The newline in front matters: a count such as "10 problem(s)" also ends in "0 problem(s)"
      // and would pass without it.
      EXPECT_NE(std::string::npos, run.out.find("\n0 problem(s)\n")) << run.out;
    } else {
      EXPECT_EQ(1, run.status) << run.out << run.err;
      EXPECT_NE(std::string::npos, run.out.find(c.message)) << run.out;
    }
    // Problems in a table are the tool's result and go to standard output. Standard error has to
    // stay empty for the faulty tables as well as for the clean ones.
    EXPECT_EQ("", run.err);
  }
}

// The table: one row per dataset with its server, file count and mask (date tokens filled).
TEST_F(OrdaCheck, TableShowsEveryDataset) {
  e2e::TempDir tables;
  // The masks are chosen to give different counts. The first matches both granules in modis, while
  // the third starts with MOD02 and so leaves out the MYD02HKM file and counts 1. The last line
  // has a group without a server, which shows as "-" in the table but is not a problem.
  tables.Write("RESOLV.SRV", Expand("N1=MODIS,N2=L1B,MASK=$D/modis/*.hdf\n"
                                    "N1=MODIS,N2=M,MASK=$D/mixed/*.hdf\n"
                                    "N1=MODIS,N2=D,RT=A,MASK=$D/modis/MOD02*.A(YYYY)(DDD).*.hdf\n"
                                    "N1=TMI,N2=ALL,MASK=$D/tmi/*.nc\n"
                                    "N1=OTHER,N2=Y,MASK=$D/tmi/*.nc\n",
                                    site_->path()));
  // The day fills the date tokens of the third mask: 2005123 turns A(YYYY)(DDD) into A2005123, the
  // date in the names of the store's files.
  CheckRun run = RunCheck({"--day", "2005123"}, tables.path());
  EXPECT_EQ(0, run.status) << run.out << run.err;
  const std::string d = site_->path();
  // The rows are compared with their padding and line end, so the column widths are part of what
  // is tested. A change to the table's layout in orda-check has to be made here too.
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
  // The earlier table was overwritten in the same directory, and the new mask looks for .hdf files
  // where only an .nc file lies, so there is exactly one problem to print.
  run = RunCheck({"--quiet"}, tables.path());
  EXPECT_EQ(1, run.status);
  // Compared as a whole, not searched: this shows that --quiet drops the table's path, the dataset
  // rows and the closing count.
  EXPECT_EQ(tables.path() + "/RESOLV.SRV line 1: TMI ALL: the mask matches no file\n", run.out);
}

// The table is found the way the servers find it: LWPATH.NAM redirects it before TVPATH.
TEST_F(OrdaCheck, TableFoundThroughTheRedirectionTable) {
  e2e::TempDir search, elsewhere;
  // The table along TVPATH is the good one, and the one behind the redirection matches nothing.
  // Status 1 can therefore only come from the redirected table; had the redirection been ignored,
  // the run would give 0.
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

// Status 2 means that no check took place, in contrast to 1 for problems found. Only the first row
// depends on the empty directory; the other three are refused for their arguments. 2005400 has the
// seven digits of a date, but no year has a day 400.
TEST_F(OrdaCheck, UsageAndMissingTable) {
  e2e::TempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{},
       empty.path() + "/RESOLV.SRV: RESOLV.SRV is not found along TVPATH \"" + empty.path() +
           "\" (looked in " + empty.path() + ")"},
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

// A directory made for one case, with a mode of its own (TempDir makes 0700 directories).
std::string MakeDir(const std::string &path, mode_t mode) {
  ::mkdir(path.c_str(), 0700);
  ::chmod(path.c_str(), mode);
  // The mode is set by chmod because mkdir's own mode is cut by the umask: with umask 022, 0775
  // would become 0755 and the group-writable case would test nothing. The result of mkdir is not
  // looked at, so a directory that exists already, such as the TempDir itself, just gets the new
  // mode.
  return path;
}

// The site's files beyond the dataset table: LWPATH.NAM's lines and the directories where the
// servers write SERVER.LOG and SCANIDX.DB, with orda-check and orda-launch --check alike. Each
// case builds a site in a directory of its own ($T stands for it); every message names the
// file, the line and the cause.
TEST_F(OrdaCheck, SiteFilesAreChecked) {
  // Each row runs both programs, so without the launcher the whole test is skipped rather than
  // half of it.
  if (!e2e::Built("orda-launch"))
    GTEST_SKIP() << "orda-launch not built";
  // Each row gets a matching file under data, so this table is free of problems, and a row that
  // uses it fails only for what it plants elsewhere.
  const std::string table = "N1=TMI,N2=ALL,MASK=$T/data/*.nc\n";
  // It points to the shared store, whose granules are from day 123 of 2005. The rows give no
  // --day, so the missing files of today must be told as a note and leave both statuses at 0.
  const std::string day =
      "N1=MODIS,N2=D,RT=A,MASK=" + site_->path() + "/modis/M?D02*.A(YYYY)(DDD).*.hdf\n";
  // "$T" is replaced in both tables and in the message, but not in args. The names in dirs are
  // relative to $T, and an empty name means $T itself.
  struct Case {
    const char *name;
    std::string table;                                // RESOLV.SRV ("" for none)
    std::string redirections;                         // LWPATH.NAM ("" for none)
    std::vector<std::pair<std::string, mode_t>> dirs; // directories to make under $T ("nobody:"
                                                      // before a name: owned by nobody)
    std::vector<std::string> args;
    // The two statuses differ for the missing table: orda-check ends with 2, while orda-launch
    // --check counts it as a failed check and ends with 1.
    int status;          // orda-check's
    int launchStatus;    // orda-launch --check's
    std::string message; // found in the output ("" for none)
  } cases[] = {
      {"clean", table, "", {}, {}, 0, 0, ""},
      {"missing table",
       "",
       "",
       {},
       {},
       2,
       1,
       "$T/RESOLV.SRV: RESOLV.SRV is not found along TVPATH"},
      {"SERVER.LOG directory missing",
       table,
       "SERVER.LOG $T/gone\n",
       {},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 1: SERVER.LOG goes to $T/gone (redirected by LWPATH.NAM): the "
       "directory does not exist: the servers cannot write SERVER.LOG"},
      {"LWPATH.NAM directory missing",
       table,
       "\" the scan index\nSCANIDX.DB $T/nothere\n",
       {},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 2: the directory $T/nothere of SCANIDX.DB: does not exist"},
      {"group-writable directory",
       table,
       "SERVER.LOG $T/shared\n",
       {{"shared", 0775}},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 1: SERVER.LOG goes to $T/shared (redirected by LWPATH.NAM): the "
       "directory is writable by the group"},
      {"world-writable directory with the sticky bit",
       table,
       "SERVER.LOG $T/sticky\n",
       {{"sticky", 01777}},
       {},
       0,
       0,
       ""},
      {"overlong line",
       table,
       "SERVER.LOG $T/logs " + std::string(80, 'x') + "\n",
       {{"logs", 0755}},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 1: longer than 80 characters: the servers read the first 80 only"},
      {"overlong directory",
       table,
       "SERVER.LOG /" + std::string(61, 'd') + "\n",
       {},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 1: the directory is 62 characters long; the servers take at most 60: "
       "the servers ignore the line"},
      {"overlong pattern",
       table,
       "VERYLONGNAMEX.LOG $T\n",
       {},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 1: the pattern VERYLONGNAMEX.LOG has a name of 13 characters before "
       "its period; the servers take 1 to 12"},
      {"no directory",
       table,
       "SERVER.LOG\n",
       {},
       {},
       1,
       1,
       "$T/LWPATH.NAM line 1: names no directory"},
      {"day mask without files today",
       day,
       "",
       {},
       {},
       0,
       0,
       "needs DAY: the mask has date tokens"},
      {"mask reaching nothing",
       "N1=TMI,N2=ALL,MASK=$T/none/*.nc\n",
       "",
       {},
       {},
       1,
       1,
       "$T/RESOLV.SRV line 1: TMI ALL: the mask matches no file"},
      {"not writable by --user nobody",
       table,
       "SERVER.LOG $T/rootonly\n",
       {{"", 0755}, {"rootonly", 0755}, {"nobody:work", 0700}},
       {"--user", "nobody"},
       1,
       1,
       "$T/LWPATH.NAM line 1: SERVER.LOG goes to $T/rootonly (redirected by LWPATH.NAM): the "
       "directory is not writable by nobody"},
      {"writable by --user nobody",
       table,
       "SERVER.LOG $T/theirs\nSCANIDX.DB $T/theirs\n",
       {{"", 0755}, {"nobody:theirs", 0700}, {"nobody:work", 0700}},
       {"--user", "nobody"},
       0,
       0,
       ""},
      {"unknown --user", table, "", {}, {"--user", "no-such-account-here"}, 2, 2, "no account"},
  };
  const bool root = ::geteuid() == 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " (" << c.name << ")");
    // True for the rows that really switch to another account. The row with an unknown account
    // also passes --user but is refused with status 2 before that matters, so it runs without root
    // and needs no work directory.
    const bool asUser = !c.args.empty() && c.args[0] == "--user" && c.status != 2;
    if (asUser && !root)
      continue; // becoming another account needs root
    e2e::TempDir t;
    // It holds t by reference, so it is valid only within this pass of the loop.
    auto expand = [&t](const std::string &text) { return e2e::ReplaceAll(text, "$T", t.path()); };
    ::chmod(t.Write("data/tmi.2005123.000000.nc", "").c_str(), 0644);
    ::chmod(t.Path("data").c_str(), 0755);
    // The rows with --user nobody open up $T itself to 0755 through the empty name. TempDir makes
    // it 0700, and the other account could not reach anything below it.
    for (const auto &[given, mode] : c.dirs) {
      // "nobody:work" makes the directory work and hands it over; the prefix is 7 characters long,
      // which is what substr skips.
      const bool theirs = given.rfind("nobody:", 0) == 0;
      const std::string name = theirs ? given.substr(7) : given;
      MakeDir(name.empty() ? t.path() : t.Path(name), mode);
      if (theirs) {
        // Giving a directory away needs root. The rows with such directories are those skipped
        // above for an ordinary account, so the call is reached only where it can succeed.
        ASSERT_EQ(0, ::chown(t.Path(name).c_str(), 65534, 65534));
      }
    }
    // An empty text writes no file at all, which is what the missing table row needs; an empty
    // RESOLV.SRV would be a different case. The mode 0644 lets the other account read it.
    if (!c.table.empty())
      ::chmod(t.Write("RESOLV.SRV", expand(c.table)).c_str(), 0644);
    if (!c.redirections.empty())
      ::chmod(t.Write("LWPATH.NAM", expand(c.redirections)).c_str(), 0644);
    // When the launcher is to run as another account, it gets the work directory that account
    // owns. With $T as its workdir, which root owns, the launcher could find a second fault beside
    // the planted one.
    std::vector<std::string> launchArgs = {"--check", "--bin-dir", e2e::BinPath(""), "--workdir",
                                           asUser ? t.Path("work") : t.path()};
    launchArgs.insert(launchArgs.end(), c.args.begin(), c.args.end());
    // Both programs look at the same directory with the same extra arguments, so one expected
    // message can serve for both.
    const CheckRun check = RunCheck(c.args, t.path());
    const CheckRun launch = RunCheck(launchArgs, t.path(), "orda-launch");
    EXPECT_EQ(c.status, check.status) << check.out << check.err;
    EXPECT_EQ(c.launchStatus, launch.status) << launch.out << launch.err;
    if (!c.message.empty()) {
      const std::string m = expand(c.message);
      // orda-check prints problems to standard output but a missing table or a refused argument to
      // standard error, so the two are joined for the search.
      EXPECT_NE(std::string::npos, (check.out + check.err).find(m)) << m << "\n"
                                                                    << check.out << check.err;
      // The launcher's text is left out only where both programs end with 2, as for the unknown
      // account. The missing table has 2 and 1, so there the launcher must give the same message.
      if (c.status != 2 || c.launchStatus != 2) {
        EXPECT_NE(std::string::npos, launch.err.find(m)) << m << "\n" << launch.err;
      }
    }
    if (c.launchStatus == 0) {
      EXPECT_NE(std::string::npos, launch.out.find("orda-launch: start-up checks passed"))
          << launch.out << launch.err;
    } else {
      // A failed check must not claim success in any wording, hence the search for the single
      // word.
      EXPECT_EQ(std::string::npos, launch.out.find("passed")) << launch.out;
    }
  }
}

// Hostile sites: a FIFO planted as RESOLV.SRV or LWPATH.NAM is never waited on, a directory that
// is a symbolic link is told with its target, and control bytes in names reach the output
// escaped.
TEST_F(OrdaCheck, HostileSiteFiles) {
  // Clean, since the store has one .nc file in tmi. In the cases that use it, what is reported
  // comes from the planted LWPATH.NAM.
  const std::string table = "N1=TMI,N2=ALL,MASK=" + site_->path() + "/tmi/*.nc\n";
  {
    SCOPED_TRACE("FIFO as RESOLV.SRV");
    e2e::TempDir t;
    // Nothing ever writes to this FIFO, so an ordinary open for reading would block. A run stuck
    // there could not end with the expected status 2.
    ASSERT_EQ(0, ::mkfifo(t.Path("RESOLV.SRV").c_str(), 0644));
    const CheckRun run = RunCheck({}, t.path());
    EXPECT_EQ(2, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find(t.path() + "/RESOLV.SRV: the dataset table cannot be read: not a "
                                      "regular file"))
        << run.err;
    const CheckRun launch =
        RunCheck({"--check", "--bin-dir", e2e::BinPath("")}, t.path(), "orda-launch");
    EXPECT_EQ(1, launch.status) << launch.err;
    EXPECT_NE(std::string::npos, launch.err.find("not a regular file")) << launch.err;
  }
  {
    SCOPED_TRACE("FIFO as LWPATH.NAM");
    e2e::TempDir t;
    t.Write("RESOLV.SRV", table);
    ASSERT_EQ(0, ::mkfifo(t.Path("LWPATH.NAM").c_str(), 0644));
    const CheckRun run = RunCheck({"--quiet"}, t.path());
    // The dataset table itself is good and is still checked: an unreadable LWPATH.NAM is a problem
    // (1), not a reason to stop (2). The exact comparison below shows that it is the only one.
    EXPECT_EQ(1, run.status) << run.out << run.err;
    EXPECT_EQ(t.path() +
                  "/LWPATH.NAM: cannot be read (not a regular file): the servers run without "
                  "redirections\n",
              run.out);
  }
  {
    SCOPED_TRACE("a directory that is a symbolic link");
    e2e::TempDir t, elsewhere;
    t.Write("RESOLV.SRV", table);
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), t.Path("logs").c_str()));
    t.Write("LWPATH.NAM", "SERVER.LOG " + t.Path("logs") + "\n");
    CheckRun run = RunCheck({}, t.path());
    // A link by itself is only a note, so the status stays 0.
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos,
              run.out.find("note: " + t.path() + "/LWPATH.NAM line 1: SERVER.LOG goes to " +
                           t.Path("logs") +
                           " (redirected by LWPATH.NAM): the directory is a symbolic link to " +
                           elsewhere.path() + " (checked there"))
        << run.out;
    // The target's own faults are found through the link.
    ASSERT_EQ(0, ::chmod(elsewhere.path().c_str(), 0777));
    // Nothing but the target's mode has changed since the run before, so the step from 0 to 1
    // proves that the mode is read through the link. The sticky bit decides here: the row with
    // 01777 in SiteFilesAreChecked passes.
    run = RunCheck({"--quiet"}, t.path());
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("writable by every account without the sticky bit"))
        << run.out;
  }
  {
    SCOPED_TRACE("control bytes in names");
    e2e::TempDir t;
    // A hex escape in a C++ literal takes in every hex digit that follows. These end in time
    // because '[' and the closing quote come next; a letter from a to f right after \x07 would
    // become part of the byte.
    const std::string odd = t.Path("bad\x1b[31mdir\x07");
    MakeDir(odd, 0700);
    ::chmod(
        t.Write("bad\x1b[31mdir\x07/RESOLV.SRV", "N1=TMI,N2=ALL,MASK=" + odd + "/*.nc\n").c_str(),
        0644);
    // No .nc file lies in the directory and the one named here is never made, so the names with
    // control bytes have to appear in messages, which is where the escaping is tested.
    t.Write("bad\x1b[31mdir\x07/LWPATH.NAM", "SERVER.LOG " + odd + "/\x1b]0;x\n");
    const CheckRun run = RunCheck({}, odd);
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find('\x1b')) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find('\x07')) << run.out;
    EXPECT_EQ(std::string::npos, run.err.find('\x1b')) << run.err;
    // The doubled backslashes make this the printed form: a backslash, x, 1 and b as four plain
    // characters in place of the one byte.
    EXPECT_NE(std::string::npos, run.out.find("bad\\x1b[31mdir\\x07/LWPATH.NAM line 1:"))
        << run.out;
  }
}

// A store fresh from make-sample-store passes both checks: its day dataset needs a DAY, which
// is no fault.
TEST_F(OrdaCheck, FreshSampleStorePasses) {
  if (!e2e::Built("make-sample-store") || !e2e::Built("sample-modis-writer") ||
      !e2e::Built("sample-tmi-writer") || !e2e::Built("orda-launch"))
    GTEST_SKIP() << "the sample store's programs are not built";
  e2e::TempDir t;
  ASSERT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--quiet", "--step", "720",
                              "--hours", "1", "--tmi-passes", "1", t.Path("store")}));
  // No --day is given, so the daily dataset can't be matched against files. It has to be named as
  // needing one while the count of problems stays at 0.
  CheckRun run = RunCheck({}, t.Path("store"));
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find("MODIS DAILY: needs DAY")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("\n0 problem(s)\n")) << run.out;
  run = RunCheck({"--check", "--bin-dir", e2e::BinPath("")}, t.Path("store"), "orda-launch");
  EXPECT_EQ(0, run.status) << run.out << run.err;
}

} // namespace

namespace {

// orda-dispatch starts without a dataset table but says so in its log, naming TVPATH and the
// places looked at (a FIFO in its place is told as not a regular file, never waited on); with a
// table it says nothing of it.
TEST(SiteWarning, DispatcherWarnsOfAMissingTable) {
  if (!e2e::Built("orda-dispatch"))
    GTEST_SKIP() << "orda-dispatch not built";
  // The warning is a pattern in which "$T" stands for the directory of the case. An empty one asks
  // for more than a missing warning: the log may not mention RESOLV.SRV at all.
  struct Case {
    const char *name;
    const char *plant;   // "table", "fifo" or "" (nothing)
    const char *warning; // "" for none
  } cases[] = {
      {"no table", "",
       "warning: $T/RESOLV.SRV: RESOLV.SRV is not found along TVPATH \"$T\" "
       "(looked in $T): every request fails"},
      {"a FIFO", "fifo",
       "warning: $T/RESOLV.SRV: the dataset table cannot be read: not a regular "
       "file"},
      {"a table", "table", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir t;
    if (std::string(c.plant) == "table") {
      // The mask matches no file, and the dispatcher must still be silent: its warning is about a
      // table it can't find or read, not about what the table holds.
      t.Write("RESOLV.SRV", "N1=TMI,N2=ALL,MASK=" + t.path() + "/*.nc\n");
    } else if (std::string(c.plant) == "fifo") {
      ASSERT_EQ(0, ::mkfifo(t.Path("RESOLV.SRV").c_str(), 0644));
    }
    // Declared after t, so it is destroyed first and the directory outlives the dispatcher that
    // uses it.
    e2e::Dispatcher d(t.path());
    // A port other than 0 shows that the dispatcher came up in spite of the missing table. The log
    // is read while it still runs, so the warning has to be there from the start and not only at
    // its end.
    ASSERT_NE(0, d.port()) << d.Log();
    const std::string warning = e2e::ReplaceAll(c.warning, "$T", t.path());
    if (warning.empty()) {
      EXPECT_EQ(std::string::npos, d.Log().find("RESOLV.SRV")) << d.Log();
    } else {
      EXPECT_NE(std::string::npos, d.Log().find(warning)) << d.Log();
    }
    // The warning must not change how it ends: SIGTERM still gives status 0 in all three cases.
    EXPECT_EQ(0, d.Stop(SIGTERM));
  }
}

} // namespace

// serverdoc.cpp - korvanix's and pelixond's documentation tables and ServerByHand
// (serverdoc.h). The two servers are started alike and read the same environment and files:
// they share every section; only their description and synopsis are their own.
#include "serverdoc.h"

#include <cstdio>
#include <string_view>

#include "tv/driver.h"
#include "tv_version.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Both servers take exactly these two options, through the one table their ProgramDocs share.
// ServerByHand tells only the version option apart by name, so a third entry found here would
// print the help text until it gets a case of its own there.
constexpr Option kOptions[] = {progdoc::kHelpOption, progdoc::kVersionOption};

// These entries are text only: names and defaults are written out again, so a change in the code
// that reads a variable has to be repeated here. TVSCANINDEX and SCANIDX.DB, for example, repeat
// kScanIndexVariable and kScanIndexName of scanindex.h.
constexpr Item kEnvironment[] = {
    {"TVPATH", "colon-separated directories in which the server looks for its named files "
               "(RESOLV.SRV, LWPATH.NAM, the access lists, SERVER.LOG, SCANIDX.DB); a file "
               "found nowhere is created in the first writable directory of the list"},
    {"ORDA_LOGGING", "any value: switches on the access lists and the accounting log"},
    {"ORDA_THROTTLE=N", "refuses requests (-100) while N or more server processes run"},
    {"ORDATIMEOUT=S", "the longest wait for a slow client, in seconds (default 120)"},
    {"ORDAREPLYTIMEOUT=S",
     "the longest time spent sending the whole reply, in seconds (default 600)"},
    {"TVDEADLINE=S", "the longest time one request may take, in seconds, 1 to 86400 (default "
                     "300); past it the reply ends with status -40"},
    {"ORDA_CLIENT_ADDR", "the client's address as a launcher knows it (set by the fronts): "
                         "admission and the accounting record take it instead of the peer of "
                         "descriptor 0"},
    {"ORDA_NOTES_FD=N", "the notes channel a launcher reads beside the reply (the file and "
                        "outline of each image); used only when it is a local stream socket "
                        "that is not the connection"},
    {"TVSCANINDEX", "the scan index file instead of SCANIDX.DB; off switches the index off"},
    {"TVTRACEMAX=N", "the most bytes one request writes to the trace file (default 1048576)"},
    {"TVTRACETOTAL=N",
     "the most bytes the trace file may hold (default 16777216; 0 turns tracing off)"},
};

// SCANIDX.DB is the file used when TVSCANINDEX is unset or empty; since the index runs in WAL
// mode, SQLite may keep -wal and -shm files beside it.
constexpr Item kFiles[] = {
    {"RESOLV.SRV", "the dataset table: one dataset a line, N1 group, N2 descriptor, MASK the "
                   "shell pattern of its files, and further KEY=value entries"},
    {"LWPATH.NAM", "redirections: per line a name pattern and the directory its files live in"},
    {"SERVER.IP, SERVER.USR, SERVER.PRJ",
     "access lists (with ORDA_LOGGING), also per group and per dataset (MODIS.IP, "
     "MODIS.L1B.IP)"},
    {"SERVER.LOG", "the accounting log (with ORDA_LOGGING): one 256-byte record per request"},
    {"SCANIDX.DB", "the scan index: what examining each data file produced (SQLite)"},
    {"trce", "the trace file, in the working directory, for requests with TRACE=1"},
};

// A launcher cannot learn a request's outcome from the exit status: one that runs past TVDEADLINE
// carries -40 in its reply and the server still exits with 0.
constexpr Item kExitStatus[] = {
    {"0", "after every request answered, whatever its status code (the outcome travels in the "
          "reply's status code and message), and after --help and --version"},
    {"2", "started by hand with another argument vector, or with a terminal on descriptor 1: "
          "a usage on standard error, no reply"},
};

// How a server is started, the same for both.
constexpr const char *kInvocation =
    "A launcher (orda-dispatch, orda-launch, orda-http) starts the server with eight arguments "
    "(program name, server address, mode, user, project, service, client bytes, request text) "
    "and the client's connection on descriptors 0 and 1; the server writes the binary reply "
    "there and exits. Nothing but reply bytes is ever written on descriptor 1. Started by hand "
    "with any other argument vector, or with a terminal on descriptor 1, it prints a usage on "
    "standard error and exits with status 2; --help and --version are taken only as the sole "
    "argument. To ask a server by hand, use orda-list --exec.";

// Both ProgramDocs refer to this one array, so an edit changes the documentation of both servers.
// Members are filled by position: INVOCATION has no items and needs the empty braces to reach the
// flag after them.
constexpr Section kSections[] = {
    {"INVOCATION", kInvocation, {}, true},
    {"ENVIRONMENT", "", kEnvironment},
    {"FILES", "Every file is found through the LWPATH.NAM redirections or along TVPATH.", kFiles},
    {"EXIT STATUS", "", kExitStatus, true},
    {"SEE ALSO", "orda-list(1), orda-dispatch(8), orda-launch(8), orda-check(1), orda-log(1), "
                 "orda-index(8)"},
};

// NAME stands for argv[0], which is why eight words follow the program's name, matching the eight
// arguments in kInvocation. Adjacent literals join, so the comma after REQUEST is what keeps the
// two forms separate entries.
constexpr const char *kKorvanixSynopsis[] = {"korvanix NAME ADDR MODE USER PROJECT SERVICE "
                                             "BYTES REQUEST",
                                             "korvanix --help | --version"};
// Apart from the program's name this has to stay the same as kKorvanixSynopsis, as both servers
// are started with the same argument vector.
constexpr const char *kPelixondSynopsis[] = {"pelixond NAME ADDR MODE USER PROJECT SERVICE "
                                             "BYTES REQUEST",
                                             "pelixond --help | --version"};

} // namespace

// A constexpr object at namespace scope has internal linkage unless an extern declaration precedes
// it, so leaving the unnamed namespace does not by itself make it visible to other sources.
constexpr progdoc::ProgramDoc kKorvanix = {
    "korvanix",
    8,
    "image-directory server for MODIS Level-1B granules kept as HDF4 files",
    kKorvanixSynopsis,
    "Answers one image-directory request for a dataset of MODIS Level-1B granules: it finds "
    "the dataset in RESOLV.SRV, lists the granules its file mask matches (by path name), "
    "filters them by DAY, TIME and SS (satellite, read from the granule's name) and sends "
    "per granule an image directory and comment cards (bands, centre, resolution; "
    "calibration cards with AUX=YES), then the status trailer. Granules are examined with "
    "the HDF4 library in a child process; the scan index keeps what the examinations "
    "found.",
    kOptions,
    kSections,
};

// The order of work differs from korvanix's: the start of a pass comes from examining the file, so
// examination precedes sorting here, while korvanix lists by path name and takes the satellite
// from the name.
constexpr progdoc::ProgramDoc kPelixond = {
    "pelixond",
    8,
    "image-directory server for TMI swath files kept as netCDF files",
    kPelixondSynopsis,
    "Answers one image-directory request for a dataset of TMI swath files: it finds the "
    "dataset in RESOLV.SRV, examines the files its file mask matches and orders them by "
    "the start of their pass, filters them by DAY, TIME and SS and sends per file an image "
    "directory and comment cards (channels, centre), then the status trailer. Files are "
    "examined with the netCDF library in a child process; the scan index keeps what the "
    "examinations found.",
    kOptions,
    kSections,
};

} // namespace manuals

// Returns 0 or 1 after printing help or version text, and otherwise whatever T0drvbyhand returns.
int ServerByHand(const progdoc::ProgramDoc &doc, int argc, char *const argv[]) {
  // An option counts only as the sole argument: "korvanix --help" has argc 2 and is looked up,
  // while "korvanix --help x" has argc 3 and gives null. The tests run left to right, so argv[1]
  // is read only once argc and argv allow it.
  const progdoc::Option *o = argc == 2 && argv != nullptr && argv[1] != nullptr
                                 ? progdoc::FindOption(doc, argv[1])
                                 : nullptr;
  // Null covers a wrong argument count as well as a single word that is no known option.
  if (o == nullptr)
    return T0drvbyhand(doc.name, TV_VERSION, argc, argv);
  // The string_view makes this a comparison of characters, not of pointers. Only the version line
  // gets a newline added.
  const std::string text = o->name == std::string_view(progdoc::kVersionOption.name)
                               ? progdoc::VersionLine(doc) + "\n"
                               : progdoc::HelpText(doc);
  std::fputs(text.c_str(), stdout);
  // Output to a file or pipe is buffered, so a failed write may show only when flushed. With
  // --version sent to a full disk, the short line fails here and the result is 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

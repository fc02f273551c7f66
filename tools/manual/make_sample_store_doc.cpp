// make_sample_store_doc.cpp - make-sample-store's documentation and option table
// (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Describes the command that fills a directory with sample satellite files, purely as constant
// data with no code to run. The arrays are tied together by the record at the end, whose address
// manuals::All() hands to make-manpages. An array has to stand above the one that refers to it, so
// kFiles and kExitStatus come before kSections.
constexpr const char *kSynopsis[] = {"make-sample-store [OPTIONS] DIR"};

// --step decides the number of MODIS files: 1440 / 5 gives 288 granules, times two satellites and
// three resolutions is 1728; 1440 / 60 gives 24, hence 144. The upper limit of 16 TMI files fits
// the same day, as 16 passes of 90 minutes are exactly 1440 minutes.
constexpr Option kOptions[] = {
    {"--day", "YYYYDDD", "day of the store", "2005123"},
    {"--step", "MINUTES",
     "minutes between MODIS granules, a divisor of 1440 (5: 288 granules per satellite and "
     "resolution, 1728 files, about 1.3 GB; --step 60 gives 144 files, about 110 MB)",
     "5"},
    {"--hours", "N", "MODIS granules only in the first N hours of the day", "24"},
    {"--tmi-passes", "N", "number of TMI files, one every 90 minutes, at most 16", "16"},
    {"--writers", "DIR", "where sample-modis-writer and sample-tmi-writer are",
     "beside make-sample-store, then ../libexec/tv"},
    {"--quiet", nullptr, "no progress lines"},
    progdoc::kHelpOption,
    progdoc::kVersionOption,
};

// The braces list alternatives: M{O,Y}D02{1KM,HKM,QKM} stands for six names per time step, the
// factor six in the file counts given with --step.
constexpr Item kFiles[] = {
    {"DIR/modis/M{O,Y}D02{1KM,HKM,QKM}.A<YYYYDDD>.<HHMM>.005.hdf", "MODIS-like granules"},
    {"DIR/tmi/tmi.<YYYYDDD>.<HHMMSS>.nc", "TMI-like swath files"},
    {"DIR/RESOLV.SRV", "the dataset table"},
};

constexpr Item kExitStatus[] = {
    {"0", "success"},
    {"1", "a file cannot be written"},
    {"2", "usage error"},
};

// Initialisers are matched by position, so {} holds the place of the item list where a section has
// only prose and the true must come after it. The limits on DIR apply to its full path, parents
// included: /data/v1.2/sample is refused for its period.
constexpr Section kSections[] = {
    {"FILES", "", kFiles, true},
    {"DATASETS",
     "MODIS L1B (every granule), MODIS 1KM / HKM / QKM (one resolution), MODIS TERRA / AQUA "
     "(one satellite), MODIS DAILY (the 1-km granules of the day named by DAY=, through date "
     "tokens in the file mask), TMI ALL (every TMI file). Each granule's latitude and longitude "
     "follow its satellite's orbit (Terra, Aqua: five minutes of swath from the time in its "
     "name; TRMM: the pass until the next one's start). Point TVPATH at DIR to serve it.",
     {},
     true},
    {"RESTRICTIONS",
     "DIR is created when missing; an existing DIR must be an empty directory, and not /. DIR's "
     "full path may hold letters, digits and / _ + - only: it is written into RESOLV.SRV, and a "
     "period in it would hide the satellite of the MODIS granule names. It must not hold a "
     "resolution mark (QKM, HKM, 1KM, 250m, 500m, 1000m): the MODIS server reads those anywhere "
     "in a granule's path. Everything is checked before anything is created.",
     {},
     true},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES", "  make-sample-store --step 60 /data/sample\n"
                 "  TVPATH=/data/sample orda-list --exec korvanix MODIS L1B ALL"},
    {"SEE ALSO", "orda-list(1), orda-dispatch(8), korvanix(8), pelixond(8)"},
};

} // namespace

// The extern declaration in manuals.h gives this record external linkage. With constexpr alone it
// would stay private to this unit, and the address taken in manuals.cpp would not link.
constexpr progdoc::ProgramDoc kMakeSampleStore = {
    "make-sample-store",
    1,
    "write a small store of MODIS-like and TMI-like files for trying the servers",
    kSynopsis,
    "Writes into DIR a day of MODIS-like Level-1B granules (both satellites, all three "
    "resolutions, one granule per step), TMI-like swath files of the same day and the "
    "RESOLV.SRV that serves them.",
    kOptions,
    kSections,
};

} // namespace manuals

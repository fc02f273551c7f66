// orda_index_doc.cpp - orda-index's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Documents the tool that builds and maintains the servers' scan index, as constant tables that
// kOrdaIndex gathers at the end. The two usage lines split its work: the first handles one dataset
// given by name, the second the whole dataset table or the upkeep of records already there.
constexpr const char *kSynopsis[] = {
    "orda-index [OPTIONS] GROUP DESCRIPTOR [WORD ...]",
    "orda-index [OPTIONS] --all | --check [N|all] [--repair] | --prune | --stats"};

// The --check row reaches past the default: its two nullptr hold the places of fields it leaves
// unset so that the true lands in the last one, and dropping either would shift it into the wrong
// field. The brackets mark a value that may be left out: --check alone examines 20 records,
// --check 50 fifty, --check all the whole index. --repair has meaning only together with --check.
constexpr Option kOptions[] = {
    {"--all", nullptr,
     "every dataset of RESOLV.SRV whose group a server examines (see --route), in table order; "
     "datasets whose masks need a day (DAY=) are left out with a note: build them by name"},
    {"--dataset", "'G D'", "with --all: this dataset only (repeatable), instead of the table"},
    {"--check", "[N|all]",
     "examine N records' files again (chosen at random) or all of them, and report records "
     "that disagree",
     "20", nullptr, nullptr, true},
    {"--repair", nullptr,
     "with --check: replace the records that disagree by those of the examination made now, "
     "and name them"},
    {"--prune", nullptr, "drop the records of files that are gone"},
    {"--stats", nullptr, "records, size and hit ratio of the index"},
    {"--index", "PATH", "the index file", "TVSCANINDEX, else SCANIDX.DB"},
    {"--route", "GROUP=SERVER",
     "the server (korvanix or pelixond) whose examination a group's files get (repeatable)",
     "MODIS=korvanix, TMI=pelixond"},
    progdoc::kHelpOption,
    progdoc::kVersionOption,
};

constexpr Item kEnvironment[] = {
    {"TVPATH", "where RESOLV.SRV, LWPATH.NAM and SCANIDX.DB are found, as the servers find them"},
    {"TVSCANINDEX", "the index file instead of SCANIDX.DB"},
};

// The servers pass over an index that belongs to another user or that others can write, so one
// built under a different account than theirs goes unused.
constexpr Item kFiles[] = {
    {"SCANIDX.DB", "the scan index (SQLite), found through LWPATH.NAM and TVPATH; the servers "
                   "use it only when it is a regular file of their own user that others cannot "
                   "write"},
    {"RESOLV.SRV", "the dataset table"},
};

// --repair does not turn 1 into 0: the run that replaces records still ends with 1, so a caller
// learns that they had disagreed.
constexpr Item kExitStatus[] = {
    {"0", "done"},
    {"1", "records disagree (also when --repair replaced them), or a dataset could not be "
          "listed"},
    {"2", "usage error or the index cannot be used"},
};

// MODIS DAILY is built by name with its DAY= word because its mask needs a day; --all would leave
// it out with a note.
constexpr Section kSections[] = {
    {"ENVIRONMENT", "", kEnvironment},
    {"FILES", "", kFiles},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES", "  orda-index MODIS L1B\n"
                 "  orda-index MODIS DAILY DAY=2005123\n"
                 "  orda-index --all --dataset 'MODIS L1B' --dataset 'TMI ALL'\n"
                 "  orda-index --check 50 --repair\n"
                 "  orda-index --stats"},
    {"SEE ALSO", "korvanix(8), pelixond(8), orda-check(1)"},
};

} // namespace

constexpr progdoc::ProgramDoc kOrdaIndex = {
    "orda-index",
    8,
    "build, check and prune the servers' scan index",
    kSynopsis,
    "Builds or refreshes the scan index (TVSCANINDEX, else the named file SCANIDX.DB found "
    "through LWPATH.NAM and TVPATH) for a dataset of RESOLV.SRV: every file of the dataset's "
    "file list whose record is missing or stale is examined as its server examines it. Further "
    "words (DAY=yyyyddd) go into the dataset lookup as in a request. It also checks records "
    "against their files, drops the records of files that are gone and shows the index's "
    "counts.",
    kOptions,
    kSections,
};

} // namespace manuals

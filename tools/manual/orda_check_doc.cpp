// orda_check_doc.cpp - orda-check's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

constexpr const char *kSynopsis[] = {"orda-check [OPTIONS]"};

constexpr Option kOptions[] = {
    {"--day", "YYYYDDD", "the day for date tokens of masks", "today"},
    {"--route", "GROUP=PROGRAM", "the server of a group, as given to orda-dispatch (repeatable)",
     "MODIS=korvanix and TMI=pelixond"},
    {"--default", "PROGRAM", "the server of any other group", "none"},
    {"--user", "NAME",
     "check as the account NAME that runs the servers (needs root: the process becomes NAME "
     "before it looks at anything, so the places chosen and every access are the servers' "
     "own)"},
    {"--quiet", nullptr, "print the problems only"},
    progdoc::kHelpOption,
    progdoc::kVersionOption,
};

constexpr Item kEnvironment[] = {
    {"TVPATH", "the directories where RESOLV.SRV and LWPATH.NAM are looked for, as the servers "
               "look for them"},
};

constexpr Item kFiles[] = {
    {"RESOLV.SRV", "the dataset table that is checked"},
    {"LWPATH.NAM", "the redirections that may say where RESOLV.SRV, SERVER.LOG and SCANIDX.DB "
                   "live; its lines are checked"},
    {"SERVER.LOG, SCANIDX.DB", "the accounting log and the scan index: their directories are "
                               "checked"},
};

constexpr Item kExitStatus[] = {
    {"0", "no problem found"},
    {"1", "problems found"},
    {"2", "usage error or the table cannot be read"},
};

constexpr Section kSections[] = {
    {"PROBLEMS",
     "A line the servers cannot parse (the lookup stops there), a line without N1, unknown keys, "
     "a blank after '=' or after a comma, text without a key, a key given twice, a value that "
     "is the placeholder x, ';' ending a line early, a line longer than the servers read, a "
     "dataset defined twice (the later line is never used), R1 / R2 not integers, date tokens "
     "without RT=A, a mask that matches no file (a mask with date tokens and no file on the day "
     "is noted as \"needs DAY\", no problem, unless --day asks for that day); and for datasets "
     "of korvanix: mask directories holding a period or a resolution mark, and files whose "
     "names korvanix cannot recognise (they end a listing). The redirection table LWPATH.NAM: "
     "lines longer than the servers read, patterns and directories over the servers' limits, "
     "lines without a directory, directories that do not exist. The directories where the "
     "servers write SERVER.LOG and SCANIDX.DB (or TVSCANINDEX): they exist, can be written, "
     "are not writable by other accounts (group or world without the sticky bit), and an "
     "existing index is one the servers would use. Every message names the file, the line and "
     "the cause.",
     {},
     true},
    {"ENVIRONMENT", "", kEnvironment},
    {"FILES", "", kFiles},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES", "  TVPATH=/data/orda orda-check\n"
                 "  TVPATH=/data/orda orda-check --day 2005123 --route SAT=korvanix\n"
                 "  TVPATH=/data/orda orda-check --quiet > problems.txt"},
    {"SEE ALSO", "korvanix(8), pelixond(8), orda-dispatch(8), orda-index(8)"},
};

} // namespace

constexpr progdoc::ProgramDoc kOrdaCheck = {
    "orda-check",
    1,
    "check a site as its servers meet it",
    kSynopsis,
    "Checks a site as its servers meet it: the dataset table RESOLV.SRV, found the way the servers find it (LWPATH.NAM, "
    "then the TVPATH directories). Every line is read as the servers read it; per dataset the "
    "table shows its line, server, the number of files its mask matches and the mask (date "
    "tokens filled in for the day), then every problem found.",
    kOptions,
    kSections,
};

} // namespace manuals

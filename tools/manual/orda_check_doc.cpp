// orda_check_doc.cpp - orda-check's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Documents the checker of a site's dataset table as constant data, joined by kOrdaCheck at the
// end. Nothing here performs a check: the PROBLEMS text describes in prose what is reported, so it
// has to be kept in step with the checker by hand. The array names recur in the other programs'
// units without clashing because they sit in an unnamed namespace.
constexpr const char *kSynopsis[] = {"orda-check [OPTIONS]"};

// --route and --default are written out here in their own words and not taken from manuals.h: they
// tell which server a group belongs to and start nothing. A change to the default routes in
// kRouteOption must be repeated in this row.
constexpr Option kOptions[] = {
    {"--day", "YYYYDDD", "the day for date tokens of masks", "today"},
    {"--route", "GROUP=PROGRAM", "the server of a group, as given to orda-dispatch (repeatable)",
     "MODIS=korvanix and TMI=pelixond"},
    {"--default", "PROGRAM", "the server of any other group", "none"},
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
    {"LWPATH.NAM", "the redirections that may say where RESOLV.SRV lives"},
};

// 1 and 2 are kept apart so that a script can tell a table with findings from one that could not
// be read.
constexpr Item kExitStatus[] = {
    {"0", "no problem found"},
    {"1", "problems found"},
    {"2", "usage error or the table cannot be read"},
};

// What follows the semicolon concerns datasets of korvanix only, so the route SAT=korvanix in the
// second example brings those extra checks to the SAT group.
constexpr Section kSections[] = {
    {"PROBLEMS",
     "A line the servers cannot parse (the lookup stops there), a line without N1, unknown keys, "
     "a blank after '=' or after a comma, text without a key, a key given twice, a value that "
     "is the placeholder x, ';' ending a line early, a line longer than the servers read, a "
     "dataset defined twice (the later line is never used), R1 / R2 not integers, date tokens "
     "without RT=A, a mask that matches no file; and for datasets of korvanix: mask directories "
     "holding a period or a resolution mark, and files whose names korvanix cannot recognise "
     "(they end a listing).",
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
    "check a site's dataset table",
    kSynopsis,
    "Checks the site's dataset table RESOLV.SRV, found the way the servers find it (LWPATH.NAM, "
    "then the TVPATH directories). Every line is read as the servers read it; per dataset the "
    "table shows its line, server, the number of files its mask matches and the mask (date "
    "tokens filled in for the day), then every problem found.",
    kOptions,
    kSections,
};

} // namespace manuals

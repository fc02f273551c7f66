// orda_log_doc.cpp - orda-log's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Both parts are bracketed because the command also runs bare: without LOG, the log file is
// searched for.
constexpr const char *kSynopsis[] = {"orda-log [OPTIONS] [LOG]"};

// The headings split the rows into output forms, of which one applies, and selections, which
// combine. A DAY without a TIME widens outwards at both ends, so --from 2005123 --to 2005123
// covers that whole day. Both limits test a record's start, so one that starts before midnight and
// ends after it belongs to the earlier day.
constexpr Option kOptions[] = {
    {"--table", nullptr, "a table, one record a line (the default)", nullptr, nullptr,
     "Output (one of)"},
    {"--csv", nullptr, "comma-separated values with a header line"},
    {"--json", nullptr, "one JSON object a line"},
    {"--from", "DAY[,TIME]",
     "records started at or after (DAY such as 2005123 or 2005-05-03, TIME such as 08:30 or "
     "08:30:15; without TIME the day's start)",
     nullptr, nullptr, "Selection (all given ones must hold)"},
    {"--to", "DAY[,TIME]", "records started at or before (without TIME the day's end)"},
    {"--user", "NAME", "the user word (up to four characters, exact)"},
    {"--project", "N", "the project number"},
    {"--group", "WORD", "the request's first word (MODIS, TMI, ...; exact)"},
    {"--status", "S", "ok (status 0), failed (any other) or one status code"},
    progdoc::kHelpOption,
    progdoc::kVersionOption,
};

// Matters only when LOG is left out, and even then LWPATH.NAM is consulted first.
constexpr Item kEnvironment[] = {
    {"TVPATH", "the directories where SERVER.LOG is looked for when no LOG is given"},
};

// The search order given here is repeated in the description in kOrdaLog, so the two have to be
// changed together.
constexpr Item kFiles[] = {
    {"SERVER.LOG", "the servers' accounting log, found the way the servers find it "
                   "(LWPATH.NAM, then the TVPATH directories) when no LOG is given"},
};

// Status 1 still comes with output: the sound records have been printed, so a script should not
// discard them as it would after 2.
constexpr Item kExitStatus[] = {
    {"0", "the log was read whole"},
    {"1", "it holds a partial or unsound record (the sound ones are printed all the same)"},
    {"2", "usage error or the log cannot be read"},
};

// The doubled backslashes make the manual show the escapes as typed characters; a single one would
// put a real newline or escape byte into the text. By the CSV rule a field =A1 is written as '=A1.
constexpr Section kSections[] = {
    {"SAFETY",
     "A record whose words cannot be an accounting record's, and a partial record at the end of "
     "the log, are reported on standard error and not printed. Control characters and other "
     "bytes outside printable ASCII in the records' texts are shown escaped (\\n, \\x1b, ...; "
     "JSON escapes as JSON does), and a CSV text field that begins with = + - @ is prefixed with "
     "a single quote. LOG must be a regular file.",
     {},
     true},
    {"ENVIRONMENT", "", kEnvironment},
    {"FILES", "", kFiles},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES", "  orda-log\n"
                 "  orda-log --from 2005123 --to 2005124,12:00 --status failed SERVER.LOG\n"
                 "  orda-log --json --group MODIS --user JOE > modis-joe.jsonl\n"
                 "  orda-log --csv --project 1234 > project-1234.csv"},
    {"SEE ALSO", "korvanix(8), pelixond(8), orda-check(1)"},
};

} // namespace

// Takes the tables by name, so they must stay above it.
constexpr progdoc::ProgramDoc kOrdaLog = {
    "orda-log",
    1,
    "print the records of the servers' accounting log",
    kSynopsis,
    "Prints the records of the servers' accounting log: record number, date, start and end "
    "time, server and client address, mode, user, project, service, client bytes, group, "
    "request text, status code and message, bytes sent and processor time. Without LOG the "
    "file SERVER.LOG is found the way the servers find it (LWPATH.NAM, then the TVPATH "
    "directories).",
    kOptions,
    kSections,
};

} // namespace manuals

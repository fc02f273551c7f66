// orda_launch_doc.cpp - orda-launch's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Documents the launcher that serves a single connection accepted by a service manager and then
// ends, as constant tables joined by kOrdaLaunch at the end. Its routing, directory and proxy rows
// are those of orda-dispatch, taken from manuals.h, but it has no address or port option because
// the connection arrives on descriptors 0 and 1. As one process sees one connection, a limit
// across connections needs something outside the process: the lock files of --slot-dir.
constexpr const char *kSynopsis[] = {"orda-launch [OPTIONS]", "orda-launch --check [OPTIONS]"};

// --max-servers has no default and needs --slot-dir, since separate launchers count the running
// servers through the lock files there. --reply-timeout takes ORDAREPLYTIMEOUT as it stands,
// without the 60 s that orda-dispatch adds. With --exec the launcher's process turns into the
// server, so it can no longer relay, log the outcome or keep time; hence the separate watchdog
// process and a log line that tells only of the start.
constexpr Option kOptions[] = {
    kRouteOption,
    kRoutesOption,
    kDefaultOption,
    kBinDirOption,
    kWorkdirOption,
    {"--header-timeout", "SEC", "time the client has to send its request header and text", "10"},
    kProxyOption,
    {"--reply-timeout", "SEC",
     "time the server has for its whole run, from its start to its end; a server still running "
     "then is killed, the client's connection closed and the request logged as failed (with "
     "--exec by a watchdog process that ends with the server)",
     "ORDAREPLYTIMEOUT, else 600"},
    {"--max-servers", "N",
     "servers running at once on this host, at most; a request beyond is refused with -100 "
     "(needs --slot-dir)"},
    {"--slot-dir", "DIR", "directory of the lock files that count the running servers",
     "$RUNTIME_DIRECTORY when set"},
    {"--exec", nullptr,
     "become the server (no relay): the log line is written when the server starts and tells no "
     "outcome (a second line when the reply time ran out)"},
    {"--log-json", nullptr, "log one JSON object per line instead of text"},
    {"--syslog", nullptr,
     "log to the system log (daemon, tag orda-launch) instead of descriptor 2"},
    {"--check", nullptr, "run the start-up checks, report and exit (0 when all pass)"},
    progdoc::kVersionOption,
    progdoc::kHelpOption,
};

// The codes from -1001 to -1004 also appear in the REFUSALS text of orda-dispatch, so a change of
// meaning has to be made in both. -100 is the launcher's own: orda-dispatch lets a request wait
// for a free slot, while the launcher turns it away.
constexpr Item kRefusals[] = {
    {"-1001", "malformed or empty request, a text over 1 MiB, or a PROXY header the launcher "
              "does not believe"},
    {"-1002", "unknown group"},
    {"-100", "too many servers running (--max-servers)"},
    {"-1003", "the server could not be started, or a start-up check failed"},
    {"-1004", "a text too long for a server's argument vector (128 KiB)"},
};

// systemd may put several directories into RUNTIME_DIRECTORY, separated by colons, which is why
// the row says that the first one counts.
constexpr Item kEnvironment[] = {
    {"TVPATH, ORDA_LOGGING, ORDATIMEOUT", "passed on to the server, which reads them "
                                          "(korvanix(8)); every TVPATH directory must exist"},
    {"ORDAREPLYTIMEOUT", "passed on; the default of --reply-timeout"},
    {"RUNTIME_DIRECTORY", "the default of --slot-dir (its first directory)"},
    {"ORDA_CLIENT_ADDR", "set for the server to the client a trusted proxy named, removed "
                         "otherwise (the server's access lists and accounting record use it)"},
};

// A refused request still ends with 0, because answering it is the launcher's proper work. systemd
// takes a nonzero status as a failed unit, so a client's malformed request does not show up there
// as a fault of the service.
constexpr Item kExitStatus[] = {
    {"0", "the connection was served (or refused with a reply), or --check found no fault"},
    {"2", "a usage fault, or a failed start-up check"},
};

// The start-up checks are not confined to --check: on a real connection a failed one reaches the
// client as -1003 and the service manager as exit status 2. kRefusals is attached to the REFUSALS
// section itself, so the codes appear with the prose that explains how a refusal is delivered.
constexpr Section kSections[] = {
    {"START-UP CHECKS",
     "The working directory exists and is writable, every routed program is an executable file, "
     "every TVPATH directory exists. A failed check is logged, the request is answered with "
     "-1003 and the exit status is 2.",
     {},
     true},
    {"REFUSALS",
     "A refused request is answered with a well-framed reply: the status and the reason. A "
     "refused client gets the refusal before the connection closes (what it still sends is "
     "read and thrown away, at most 4 MiB within --header-timeout).",
     kRefusals, true},
    {"LOG",
     "One line per connection on descriptor 2 (the journal under systemd), with its event "
     "(served, started, refused, failed, closed), peer, program, request (control characters "
     "escaped), exit, status, message, images, bytes and seconds."},
    {"ENVIRONMENT", "The server inherits the environment, but:", kEnvironment},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES", "  orda-launch --route MODIS=korvanix --workdir /var/lib/orda\n"
                 "  orda-launch --check --routes /etc/orda/routes"},
    {"SEE ALSO",
     "orda-dispatch(8), orda-http(8), orda-list(1), korvanix(8), pelixond(8), systemd.socket(5)"},
};

} // namespace

constexpr progdoc::ProgramDoc kOrdaLaunch = {
    "orda-launch",
    8,
    "serve one image-directory connection accepted by the service manager",
    kSynopsis,
    "Serves one ORDA connection that is already accepted on descriptors 0 and 1 (a systemd "
    "socket unit with Accept=yes, inetd, xinetd): reads the request header, chooses the server "
    "by the request's first word and starts it with the connection and the request. By default "
    "it relays the reply to the client and logs the outcome; with --exec it becomes the "
    "server.",
    kOptions,
    kSections,
};

} // namespace manuals

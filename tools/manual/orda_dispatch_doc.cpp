// orda_dispatch_doc.cpp - orda-dispatch's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Documents the TCP front that takes in requests and starts one server process for each, as
// constant tables that kOrdaDispatch collects at the end. Rows given by a k...Option name from
// manuals.h are shared with orda-launch or orda-http, so an edit there changes those manuals too.
// A default is text and may be a whole phrase, as with --reply-timeout.
constexpr const char *kSynopsis[] = {"orda-dispatch [OPTIONS]"};

// Readers are connections whose request is incomplete or being refused; children are running
// servers. With the defaults one address can hold 16 of 64 reader places and 4 of 16 server slots,
// so four busy addresses can fill either. A full reader table gives up an older connection to a
// newer one, while a complete request waits for a server slot. --reply-timeout comes to 660 s, or
// to 360 s with ORDAREPLYTIMEOUT=300; were it shorter than the servers' own bound, they would be
// killed before they could end the reply themselves.
constexpr Option kOptions[] = {
    {"--listen", "ADDR", "IPv4 address to listen on", "127.0.0.1"},
    {"--port", "N",
     "TCP port (0: a free port is chosen); the address and port are printed on standard output "
     "as \"orda-dispatch: listening on ADDR:PORT\"",
     "0"},
    {"--port-file", "FILE", "also write the chosen port number to FILE"},
    kRouteOption,
    kDefaultOption,
    kRoutesOption,
    kBinDirOption,
    kWorkdirOption,
    {"--max-children", "N",
     "servers running at once, at most; further complete requests wait for a free slot in "
     "their order",
     "16"},
    {"--max-servers-per-peer", "N",
     "of these, for one client address at most; a request beyond waits while requests of other "
     "clients are served. Behind a --trusted-proxy the client is the one its PROXY header names; "
     "behind another proxy every client has the proxy's address: raise this limit there",
     "4"},
    {"--max-readers", "N",
     "connections still sending their request header (or refused and waiting for the client to "
     "read the refusal), at most; they never hold a server slot",
     "64"},
    {"--max-readers-per-peer", "N",
     "of these, from one client address at most. When either is reached, a newer connection "
     "takes the place of the oldest one in the way. Behind a proxy every client has the proxy's "
     "address: raise this limit there",
     "16"},
    {"--header-timeout", "SEC", "time a client has to send its whole request header and text",
     "10"},
    {"--reply-timeout", "SEC",
     "time a server has for its whole run, from its start to its end; a server still running "
     "then is killed and its connection closed",
     "60 s more than ORDAREPLYTIMEOUT, else 660, so the servers' own bound on their reply comes "
     "first"},
    {"--grace", "SEC",
     "on SIGINT/SIGTERM, time the running servers get to finish before they are stopped", "10"},
    kProxyOption,
    progdoc::kHelpOption,
    progdoc::kVersionOption,
};

// ORDA_CLIENT_ADDR has to be removed when no trusted proxy named a client: the servers' access
// lists use it, and a value inherited from the environment of orda-dispatch would pass for the
// client's address.
constexpr Item kEnvironment[] = {
    {"TVPATH, ORDA_LOGGING, ORDA_THROTTLE, ORDATIMEOUT",
     "passed on to the servers, which read them (korvanix(8))"},
    {"ORDAREPLYTIMEOUT", "passed on; the default of --reply-timeout is 60 s more"},
    {"ORDA_CLIENT_ADDR", "set for the servers to the client a trusted proxy named, removed "
                         "otherwise (the servers' access lists and accounting record use it)"},
    {"ORDA_NOTES_FD", "removed: the servers get no notes channel"},
};

constexpr Item kExitStatus[] = {
    {"0", "after a clean stop (SIGINT or SIGTERM)"},
    {"2", "a usage or start-up fault"},
};

// The length of the text picks the answer: 200 KiB is accepted as a request but gets -1004, since
// it does not fit an argument vector, while 2 MiB is refused outright. What a refused client still
// sends is read because closing a TCP socket with unread input can reset the connection and lose
// the refusal on its way. The 4 MiB and --header-timeout bounds keep such a client from holding
// its place for ever.
constexpr Section kSections[] = {
    {"REFUSALS",
     "A short header gets the connection closed; a malformed header, a text over 1 MiB, an "
     "empty request and a group without a program are answered with a refusal (status -1001 or "
     "-1002 and the reason) and nothing is started. A request text too long for a server's "
     "argument vector (128 KiB) is answered with status -1004, a server that cannot be started "
     "with -1003. A refused client gets the refusal before the connection closes (what it still "
     "sends is read and thrown away, at most 4 MiB within --header-timeout).",
     {},
     true},
    {"LOG",
     "One log line per connection on standard error, starting with the ISO 8601 time.",
     {},
     true},
    {"ENVIRONMENT", "The servers inherit the environment, but:", kEnvironment},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES",
     "  TVPATH=/data/orda orda-dispatch --listen 127.0.0.1 --port 4711 --workdir /var/tmp/orda\n"
     "  orda-list --port 4711 MODIS L1B ALL DAY=2005123"},
    {"SEE ALSO",
     "orda-launch(8), orda-http(8), orda-list(1), korvanix(8), pelixond(8), orda-check(1)"},
};

} // namespace

// Section 8 sends the page to OUTDIR/man8. The name must match a PROGRAM argument of make-manpages
// letter for letter, as main compares them with strcmp.
constexpr progdoc::ProgramDoc kOrdaDispatch = {
    "orda-dispatch",
    8,
    "accept image-directory requests on a TCP address and start a server for each",
    kSynopsis,
    "Accepts ORDA requests on a TCP address and starts one server process per connection, with "
    "the connection on descriptors 0 and 1 and the request in the argument vector. The server "
    "is chosen by the request's first word (its group). It stops on SIGINT or SIGTERM once the "
    "running servers are done.",
    kOptions,
    kSections,
};

} // namespace manuals

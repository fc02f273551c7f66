// orda_http_doc.cpp - orda-http's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// Documents the HTTP front that presents the datasets as a catalogue, as constant tables joined by
// kOrdaHttp at the end. It has two usage lines because --hash-token turns the program into a
// one-shot command that reads a token, prints one line and exits without serving. The comma
// between the two strings matters: without it the compiler would join them into a single usage
// line. The routing rows come from manuals.h and are shared with orda-dispatch and orda-launch.
constexpr const char *kSynopsis[] = {"orda-http [OPTIONS]",
                                     "orda-http --hash-token [--user NAME] [--project N]"};

// The status tells which limit was hit: 503 when the whole program is full, 429 when one address
// has used up its share, 408 for a slow request, 431 or 414 for a large one. With the defaults an
// address may hold 16 of 256 connections and 2 of 4 downloads, so its third download gets 429,
// while a fifth download overall gets 503. --user and --project have two uses: they supply the
// words for requests without a token and, with --hash-token, the words on the printed line.
constexpr Option kOptions[] = {
    {"--listen", "ADDR", "IPv4 address to listen on", "127.0.0.1"},
    {"--port", "N",
     "TCP port (0: a free port is chosen); the address and port are printed on standard output "
     "as \"orda-http: listening on ADDR:PORT\"",
     "0"},
    {"--port-file", "FILE", "also write the chosen port number to FILE"},
    kRouteOption,
    kRoutesOption,
    kDefaultOption,
    kBinDirOption,
    kWorkdirOption,
    {"--user", "NAME", "the user word of a request without a token, at most four characters",
     "HTTP"},
    {"--project", "N", "the project number of a request without a token", "0"},
    {"--identities", "FILE",
     "bearer tokens (as SHA-256 digests) and the user, project and service words they stand "
     "for, and whether requests without a token are served; refused when it is not a regular "
     "file or other accounts may write it"},
    {"--hash-token", nullptr,
     "read a token from standard input, print its line for the identities file (with the --user "
     "and --project words) and exit"},
    {"--max-children", "N",
     "servers running at once, at most; a listing that finds none free within --timeout is "
     "answered 503",
     "8"},
    {"--timeout", "SEC", "time a server has for its whole reply", "60"},
    {"--base-url", "URL", "the address links start with", "http:// and the Host the client named"},
    {"--request-timeout", "SEC",
     "time for a whole request, from its first byte to its last (answered 408 beyond)", "10"},
    {"--idle-timeout", "SEC", "time a connection waits for its first or next request", "5"},
    {"--max-header-lines", "N", "header lines of a request (answered 431 beyond)", "100"},
    {"--max-header-bytes", "N",
     "bytes of the request line and header lines (answered 431 beyond, 414 for a longer request "
     "line)",
     "32768"},
    {"--max-connections", "N",
     "open connections of all clients; the excess is answered 503 at once", "256"},
    {"--max-per-address", "N",
     "open connections of one client address; the excess is answered 429 at once", "16"},
    {"--access-log", "FILE", "append the access log to FILE (\"-\": standard error)", "-"},
    {"--access-log-format", "F", "text or json: one JSON object per line", "text"},
    {"--health-summary", "MIN",
     "minutes between the summary lines of the /healthz checks, which are counted, not logged "
     "one by one",
     "10"},
    {"--trusted-proxy", "CIDR",
     "a proxy whose Forwarded (for=) or X-Forwarded-For header names the client (repeatable; "
     "IPv4 or IPv6, e.g. 127.0.0.1/32); from any other peer these headers are ignored"},
    {"--cors", "ORIGIN",
     "the origin whose pages may read the answers: *, one origin (scheme://host[:port]) or "
     "none; preflight OPTIONS requests are answered on every path",
     "*"},
    {"--no-downloads", nullptr, "serve no files: items have no data asset"},
    {"--max-downloads", "N",
     "files being sent at once, at most (two per client address); beyond, 503 (429 for the "
     "address's third)",
     "4"},
    progdoc::kVersionOption,
    progdoc::kHelpOption,
};

// ORDA_CLIENT_ADDR is set here without the condition that orda-dispatch and orda-launch attach to
// it, a trusted proxy naming the client. The servers are started by orda-http on behalf of the
// HTTP client, so this variable is how their access lists and accounting records learn whom they
// serve.
constexpr Item kEnvironment[] = {
    {"TVPATH", "where RESOLV.SRV (the collections) is found; passed on to the servers"},
    {"ORDA_LOGGING, ORDA_THROTTLE", "passed on to the servers (korvanix(8))"},
    {"ORDA_CLIENT_ADDR", "set for the servers to the HTTP client's address, for their access "
                         "lists and accounting records"},
};

// The exit status speaks of start-up and stop only; the limits a single request can run into are
// answered with the HTTP codes given in kOptions.
constexpr Item kExitStatus[] = {
    {"0", "after SIGINT or SIGTERM"},
    {"2", "a usage or start-up fault"},
};

// The curl example fits the sample store as make-sample-store writes it by default: 2005-05-03 is
// day 123 of 2005, since January to April have 31 + 28 + 31 + 30 = 120 days, and that is the
// 2005123 of its --day. A change to that default would leave this example asking for a day without
// images.
constexpr Section kSections[] = {
    {"ENDPOINTS",
     "/ (landing page), /conformance, /api (OpenAPI 3.0), /collections, /collections/ID, "
     "/collections/ID/queryables, /collections/ID/items, /collections/ID/items/ITEM (ITEM: the "
     "file's name), /collections/ID/items/ITEM/data (the file), /search (GET and POST), "
     "/queryables, /healthz, /ui, /world.geojson. Listing parameters: datetime, bbox, limit, "
     "offset, positions, satellite, band, f (and collections for /search).",
     {},
     true},
    {"ENVIRONMENT", "The servers inherit the environment, but:", kEnvironment},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES",
     "  TVPATH=/data/sample orda-http --port 8080 --max-children 8\n"
     "  curl http://127.0.0.1:8080/collections\n"
     "  curl 'http://127.0.0.1:8080/collections/MODIS.1KM/items?datetime=2005-05-03&limit=20'\n"
     "  echo \"$TOKEN\" | orda-http --hash-token --user JOE --project 7"},
    {"SEE ALSO", "orda-dispatch(8), orda-list(1), korvanix(8), pelixond(8)"},
};

} // namespace

// Each listing costs a server process, which is what --max-children and --timeout bound; files
// being sent are counted apart by --max-downloads.
constexpr progdoc::ProgramDoc kOrdaHttp = {
    "orda-http",
    8,
    "serve the site's image directories over HTTP as a catalogue",
    kSynopsis,
    "Serves the site's image directories over HTTP as a catalogue: the datasets of RESOLV.SRV "
    "as collections, their images as GeoJSON items, a search with time and bounding-box "
    "filters, and a browser page with a map at /ui. Each listing runs the dataset's server.",
    kOptions,
    kSections,
};

} // namespace manuals

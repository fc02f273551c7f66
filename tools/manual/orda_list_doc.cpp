// orda_list_doc.cpp - orda-list's documentation and option table (manuals.h).
#include "manuals.h"

namespace manuals {
namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::Section;

// An array, though it holds one line, so a second form of the command would be one more element.
// REQUEST stands without brackets because at least one word is required, and the dots allow more.
constexpr const char *kSynopsis[] = {"orda-list [OPTIONS] REQUEST..."};

// The fields are read by position: flag, value name, description, default, second spelling, group
// heading. A nullptr value name marks a plain switch, and nullptr also fills a gap before a later
// field, as in --cards, which has a heading but no default. The heading stands only on the first
// row of a group, so moving --host, --user or --cards moves the start of its group too. A default
// may be prose for the reader, as for --user or --map-region, so it cannot be taken as a usable
// value everywhere. --map-colour is the one row here with a second spelling, --map-color.
constexpr Option kOptions[] = {
    {"--host", "HOST", "dispatcher host name or IPv4 address", "127.0.0.1", nullptr,
     "Where the request goes"},
    {"--port", "N", "dispatcher TCP port (required unless --exec is given)"},
    {"--exec", "PROGRAM",
     "run the server PROGRAM directly (argument vector and a pipe, as a dispatcher would) "
     "instead of connecting; a name without '/' is looked up in PATH. What a launcher refuses "
     "is shown as its refusal's status: -1001 empty request, -1003 a program that cannot be "
     "started, -1004 a text too long for an argument"},
    {"--user", "NAME", "user, at most four characters",
     "the first four of the login name, else of USER", nullptr, "What the request header carries"},
    {"--project", "N", "project number", "0"},
    {"--service", "WORD", "service, at most four characters", "DIRS"},
    {"--server-addr", "ADDR", "the server address as named in the header",
     "the address connected to; 127.0.0.1 with --exec"},
    {"--long", nullptr,
     "always send the request text in the long form (it is used anyway for texts over 120 or "
     "under 5 characters)"},
    {"--timeout", "SEC", "limit of the connect and of each wait for reply bytes", "60"},
    {"--cards", nullptr,
     "show each image's comment cards under its row (the default output is "
     "a table: one row per image, then the status line)",
     nullptr, nullptr, "What is printed (standard output)"},
    {"--json", nullptr, "one JSON document: the request, its dataset, the images, the status"},
    {"--ndjson", nullptr,
     "one JSON object per line: each image as it arrives (\"record\": \"image\"), then the "
     "status (\"record\": \"status\")"},
    {"--geojson", nullptr,
     "a GeoJSON FeatureCollection: each image its footprint (Polygon or MultiPolygon, cut at "
     "the antimeridian, with its bbox) or a Point at its centre ([longitude, latitude]), with "
     "the image's fields as properties"},
    {"--geometry", "WHAT",
     "the GeoJSON geometry: 'footprint' (known only with --exec, where the server tells each "
     "image's outline: else the centre Point) or 'point' (always the centre Point)",
     "footprint"},
    {"--raw", "FILE",
     "also save the reply bytes as received to FILE; with FILE '-' they go to standard output "
     "instead of the listing"},
    {"--map", "FILE",
     "draw a map of the image centres to FILE (.png or .pdf), with the footprints outlined "
     "when known (as for --geometry)"},
    {"--map-colour", "WHAT", "colour the markers by 'satellite' or by 'time' of day", "satellite",
     "--map-color"},
    {"--map-region", "W/E/S/N", "the map's region in degrees", "around the centres"},
    progdoc::kVersionOption,
    progdoc::kHelpOption,
};

// Both names share one item because their order matters: the first one set wins and is then cut to
// four characters, so a LOGNAME of abcdefgh gives abcd. The --user row states the same default and
// has to change with this one.
constexpr Item kEnvironment[] = {
    {"LOGNAME, USER", "the default of --user: the first four characters of the first set"},
    {"PATH", "where --exec looks for a PROGRAM without '/'"},
};

// The line between 1 and 2 is whether a whole reply came back. A complete reply with status code
// -1001 falls under 1, while a reply cut short falls under 2, together with usage errors and maps
// that could not be drawn.
constexpr Item kExitStatus[] = {
    {"0", "the reply's status code is 0"},
    {"1", "the reply has another status code (a refused request is listed like any other)"},
    {"2", "a transport or framing fault (no connection, time-out, a reply cut short or "
          "mis-framed, a peer that does not speak this protocol), a map that could not be "
          "drawn, or a usage error"},
};

// Each section gives a title, a text and, where it has them, items. OUTPUT has no items but sets
// the fourth field, so it needs the empty braces to keep its place; sections built on items pass
// an empty text instead. The EXAMPLES lines are adjacent literals that the compiler joins into one
// string, so each line but the last ends in \n, and a comma between them would push the next line
// into the items field.
constexpr Section kSections[] = {
    {"OUTPUT",
     "The table shows per image: position, satellite number, source, date (YYYY-DDD and "
     "calendar date), time, lines x elements, bands, and the centre latitude and longitude "
     "from the cards; then the status line with the code and message of the reply. The JSON "
     "outputs carry the same fields per image, the status as status, message, image_count, "
     "complete and, after a fault, fault.\n\n"
     "An image's outline reaches orda-list only with --exec, on the server's notes channel "
     "beside the reply: a reply from a dispatcher carries none, so over the network each "
     "GeoJSON image is a Point, and orda-list says so once on standard error. Maps are drawn "
     "with the Generic Mapping Tools when the build found them; otherwise --map says it is "
     "not built in.",
     {},
     true},
    {"ENVIRONMENT", "", kEnvironment},
    {"EXIT STATUS", "", kExitStatus, true},
    {"EXAMPLES", "  orda-list --port 4711 MODIS L1B ALL DAY=2005123\n"
                 "  orda-list --port 4711 --cards TMI ALL\n"
                 "  orda-list --exec korvanix MODIS L1B 1 5\n"
                 "  orda-list --port 4711 --ndjson MODIS L1B ALL DAY=2005123\n"
                 "  orda-list --exec korvanix --geojson MODIS L1B ALL > granules.geojson\n"
                 "  orda-list --port 4711 --map granules.png MODIS 1KM ALL DAY=2005123\n"
                 "  orda-list --port 4711 --raw - MODIS L1B 1 5 | xxd"},
    {"SEE ALSO", "orda-dispatch(8), orda-launch(8), orda-http(8), korvanix(8), pelixond(8)"},
};

} // namespace

// Ties the tables above into one constant, which is why they are defined before it. No element
// counts are passed, so a new option or section needs only its own row.
constexpr progdoc::ProgramDoc kOrdaList = {
    "orda-list",
    1,
    "send one image-directory request and list the images of its reply",
    kSynopsis,
    "Sends one image-directory request and prints the images of the reply as they arrive. The "
    "REQUEST words are joined by blanks into the request text, for example MODIS L1B ALL "
    "DAY=2005123. The request goes to a dispatcher over TCP (--host, --port) or, with --exec, "
    "to a server program started directly as a dispatcher would start it.",
    kOptions,
    kSections,
};

} // namespace manuals

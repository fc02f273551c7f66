// http_gateway.h - the pieces of the HTTP gateway (orda-http) that can be tested without a
// network: the site's collections (the datasets of RESOLV.SRV), the query of a listing
// (datetime, bbox, limit, offset, positions, satellite, band) checked and turned into the
// request text a server reads, the filters applied to the decoded images, and one run of a
// server for a listing, read with the library's incremental reply reader.
//
// Nothing from a query reaches a shell or a path: the request text is made of the dataset's
// table words and of numbers the checks produced. The library's parser, named-file resolution
// and reports keep process-wide state, so every call into them from here holds LibraryLock();
// the gateway's threads may call everything else at once. No other process-wide state.
#ifndef TV_TOOLS_HTTP_GATEWAY_H
#define TV_TOOLS_HTTP_GATEWAY_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imagenote.h"
#include "records.h"
#include "toolkit.h"
#include "tv/client.h"

namespace httpgw {

// The lock every call into the library's parser, named-file resolution and calendar takes.
std::mutex &LibraryLock();

// ---- Collections ----

// One dataset of the table: its group (N1), descriptor (N2), comment (C) and mask (MASK).
struct Collection {
  std::string group;
  std::string descriptor;
  std::string comment;
  std::string mask;                                           // MASK: where its files are
  std::string Id() const { return group + "." + descriptor; } // "MODIS.L1B"
};

// Reads the datasets of RESOLV.SRV as the servers find it (the library's named-file
// resolution, TVPATH) and parses each line with the library's argument parser, as the
// servers' dataset lookup does; like that lookup, the reading stops at a line that does not
// parse (the lines after it cannot be served). Lines without N1 or N2 are left out, a dataset
// named twice is listed once (the first line wins, as in the lookup). Returns "" or what went
// wrong (no table, cannot be opened).
std::string ReadCollections(std::vector<Collection> *out);

// ---- The query of a listing ----

// The parameters as the HTTP library hands them out (name -> value, repeatable).
using Params = std::multimap<std::string, std::string>;

// A checked query. Times are seconds since 1970-01-01 UTC.
struct Query {
  std::optional<int64_t> start, end; // datetime: the closed interval (either end may be open)
  bool hasBbox = false;
  double west = 0, south = 0, east = 0, north = 0; // bbox (west > east crosses 180)
  long limit = 100;
  long offset = 0;
  long firstPosition = 0, lastPosition = 0; // positions; 0, 0: ALL
  long satellite = 0;                       // SS; 0: any
  long firstBand = 0, lastBand = 0;         // BAND; 0, 0: not given
  std::vector<std::string> collections;     // /search: the ids asked for (empty: all)
};

inline constexpr long kDefaultLimit = 100;
inline constexpr long kMaxLimit = 10000;

// Checks the parameters: datetime (RFC 3339 date-time, or a full date, as INSTANT or
// START/END with ".." or nothing for an open end), bbox (W,S,E,N in degrees), limit (1-10000),
// offset (0 or more), positions (ALL, "B" or "B,E" with 1 <= B <= E), satellite (a whole
// number 1-9999), band (ALL, "B" or "B,E", 1-99), collections (comma-separated ids; /search),
// f (the format: json or geojson, the only one).
// A parameter given twice and an unknown parameter are refused. Returns "" and fills *q, or
// the text that says what was wrong.
std::string ParseQuery(const Params &params, Query *q);

// The parameters of a POST search: the members of the JSON object body as the GET parameters
// would give them (arrays of numbers or texts joined by commas, whole numbers and texts as
// text). Returns "" or what is wrong (not a JSON object, a value of another kind).
std::string BodyParams(const std::string &body, Params *params);

// Seconds since 1970-01-01 UTC of an RFC 3339 date-time ("2005-05-03T10:00:00Z", with a
// fraction and a "+HH:MM" offset allowed, "t" and "z" too) or a full date ("2005-05-03": its
// first second, or its last when endOfDay). nullopt when it is none of them.
std::optional<int64_t> ParseDateTime(const std::string &text, bool endOfDay);

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970 (UTC).
std::string FormatDateTime(int64_t seconds);

// The request text of a listing: "GROUP DESCRIPTOR" then the positions (ALL or B E), then
// DAY=first last (the UTC days of the interval when both ends are given), TIME=start end
// (HH:MM:SS, when both ends fall on one day), SS=n, BAND=b e. The images still go through
// Matches: a day range cannot say a time across midnight, a bbox is no server option.
std::string RequestText(const Collection &c, const Query &q);

// True when an image (its properties as records::ImageProperties gives them) passes the
// query: start_time inside the datetime interval (an image without one fails any datetime
// filter) and, for a bbox, the image's footprint box meeting it (footprint: [west, south,
// east, north] as footprint.h makes it) or, without a footprint, its centre inside it (an
// image without either fails any bbox).
bool Matches(const Query &q, const records::Record &properties,
             const std::array<double, 4> *footprint = nullptr);

// ---- Running a server ----

// How servers are started: as the launchers do (routes, bin directory, working directory),
// with the header words the gateway gives every request.
struct RunConfig {
  std::vector<tools::Route> routes;
  std::string dflt;
  std::string binDir;
  std::string workdir;
  std::string user = "HTTP";
  int32_t project = 0;
  std::string service = "DIRS";
  int timeoutSeconds = 60; // the whole run, from the start to the reply's end
};

// How a run ended.
struct RunEnd {
  enum Kind {
    kCompleted, // the trailer arrived (status and message hold it)
    kStopped,   // the consumer stopped reading (more images than it wanted)
    kNoProgram, // no route for the group
    kNotStarted,
    kTimedOut,
    kFaulty // the reply ended short or was mis-framed; fault says how
  } kind = kFaulty;
  int32_t status = 0;
  std::string message;
  std::string fault;
  long images = 0;      // images decoded and handed to the sink
  bool drained = false; // the rest of the reply was read and thrown away
  int waitStatus = 0;   // the server's end as waitpid gives it
  // Why the run failed or found nothing, as the server said on its notes channel (at most
  // notes::kMaxDiags); site-internal texts, paths included.
  std::vector<notes::DiagNote> causes;
};

// Called per image as it arrives, with what the server noted of it (its file, its outline;
// nullptr when the server sent no note of it); return false to stop decoding (the rest of the
// reply is drained).
using ImageSink = std::function<bool(const T0ReplyImage &, const notes::ImageNote *)>;

// The 32-bit server-address word a gateway request carries: the address the HTTP connection
// reached (network-order bytes) unless it is a loopback address, then 0, so an HTTP client
// never claims the exemption of local requests, whatever address it reached.
int32_t ServerAddressWord(const std::string &localAddress);

// Runs the server of the collection's group through the launch path (launch.h): the 8-entry
// argument vector for text (word 0 = serverAddr), ORDA_CLIENT_ADDR=clientAddr (none when
// empty), the reply on a socket pair on descriptors 0 and 1, a notes channel (imagenote.h),
// each image handed to sink with its note. Once
// the sink returns false (or the reply is mis-framed) the rest of the reply is read and thrown
// away, so the server completes as for any client and writes its accounting and scan index
// records; the server is killed (SIGKILL) only when its time is up, and always waited for.
// Exceptions from the sink pass through after the server was waited for.
RunEnd RunListing(const RunConfig &config, const Collection &c, const std::string &text,
                  int32_t serverAddr, const std::string &clientAddr, const ImageSink &sink);

// The HTTP status that fits a run's end: 200 for a completed reply with status 0 or -30 (no
// images satisfy the selection), 400 for -34 (bad band), 403 for -1 (admission refused),
// 503 for -100 (server busy), 504 for a time-out, 502 for any other status and for a server
// that failed or could not be started. A server that said the site is misconfigured (a
// cause of kind "table" or "dataset": the table the gateway read is not the one it found)
// makes it 500, whatever it answered.
int HttpStatus(const RunEnd &end);

// True when a cause says the site is misconfigured (kind "table" or "dataset").
bool SiteFault(const std::vector<notes::DiagNote> &causes);

// The text of a cause as a remote client may read it: every path reduced to its last
// component ("/etc/orda/RESOLV.SRV" -> "RESOLV.SRV"), so an error body names the file without
// telling the site's layout.
std::string WithoutDirectories(std::string_view text);

} // namespace httpgw

#endif

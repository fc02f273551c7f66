// toolkit.h - the pieces the site tools share and that can be tested without a network: the
// 160-byte request header a client sends, the server argument vector a dispatcher builds from
// it, the group -> program routes, and the readable forms of directory words and cards.
//
// Everything here is plain C++ for the tools (orda-dispatch, orda-list, make-sample-store); it
// is not part of the library's C API. No process-wide state.
#ifndef TV_TOOLS_TOOLKIT_H
#define TV_TOOLS_TOOLKIT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tv/reply.h"
#include "tv/service.h"

namespace tools {

// ---- Request header (client side) ----

// What a client puts into the header besides the request text. Addresses and words are as
// they stand in memory (network-order bytes for the address).
struct RequestFields {
  int32_t server_addr = 0; // word 0: the server address as the client named it
  int32_t mode = 0;        // word 1: connection mode
  std::string user;        // word 3: four characters, blank-padded
  int32_t project = 0;     // word 4: sent big-endian
  std::string service;     // word 8: four characters, blank-padded
};

// The four characters of text (blank-padded, longer texts cut) as one word in memory order.
int32_t PackWord(std::string_view text);

// The four characters of a packed word, trailing blanks and NULs removed.
std::string UnpackWord(int32_t word);

// True when the text travels in the long form: longer than 120 characters, or so short that
// word 11 of the short form would be zero (fewer than 5 characters), or when forced.
bool NeedsLongForm(std::string_view text, bool force);

// The bytes a client sends: the 160-byte header, then (long form) the text itself. Short form:
// the text NUL-padded in words 10-39 and word 9 zero. Long form: word 10 holds the length
// big-endian, words 11-39 zero, word 9 the length big-endian (the bytes that follow).
std::vector<unsigned char> BuildRequest(const RequestFields &fields, std::string_view text,
                                        bool forceLong);

// ---- Server argument vector (dispatcher side) ----

// The eight entries a server expects: name, server address, mode, user, project, service,
// client bytes (decimal texts of the words as the host holds them) and the request text.
// A zero word 0 is replaced by fallbackAddr (the address the connection really reached).
std::vector<std::string> ServerArgv(const std::string &name, const AccountingBlock &block,
                                    int32_t fallbackAddr, const std::string &text);

// ---- Replies the dispatcher gives itself ----

// A request text too long to pass to a server in one argument (the system's limit of an
// argument string, 128 KiB): no server is started, the client gets this status.
enum { kStatusRequestTooLong = -1002 };
inline constexpr char kRequestTooLongMessage[] = "Request too long to pass to a server";

// ---- Routes ----

struct Route {
  std::string group;   // the request's first word, matched exactly
  std::string program; // a program name or path
};

// Parses "GROUP=PROGRAM". Returns false (route untouched) for a missing "=", an empty side,
// or a group holding blanks.
bool ParseRoute(std::string_view text, Route *route);

// Parses a route table: one "GROUP=PROGRAM" per line, "*=PROGRAM" naming the default; blank
// lines and lines starting with '#' are skipped, blanks around a line are ignored. Appends the
// routes to *routes and sets *dflt. Returns 0, or the 1-based number of the first bad line
// (nothing appended then).
int ParseRouteTable(std::string_view text, std::vector<Route> *routes, std::string *dflt);

// The program for group: the first route whose group matches, else dflt (may be empty).
std::string ChooseProgram(const std::vector<Route> &routes, const std::string &dflt,
                          const std::string &group);

// Reads the route table file at path (ParseRouteTable) into *routes and *dflt. Returns "" or
// what is wrong: the file cannot be read, or the number of its first bad line.
std::string ReadRouteFile(const std::string &path, std::vector<Route> *routes, std::string *dflt);

// The directory of the running program (from /proc/self/exe); "." when it cannot be read.
std::string ProgramDir();

// Makes the program paths of a launcher independent of its working directory (its servers
// start in another): a relative *binDir, and the relative paths with a slash among the routes'
// programs and *dflt, are taken from the current directory. Bare program names stay (they are
// looked for in *binDir).
void AbsoluteProgramPaths(std::string *binDir, std::vector<Route> *routes, std::string *dflt);

// The group of a request text: its first word as the library's command parser sees it. Empty
// when the text does not parse or has no word.
std::string RequestGroup(const std::string &text);

// The dataset a request names: its group and descriptor, the first two words as the library's
// command parser (and so the server's dataset lookup) sees them. Empty texts for words the
// request does not give or when it does not parse.
struct Dataset {
  std::string group;
  std::string descriptor;
};
Dataset RequestDataset(const std::string &text);

// True when the text holds something other than blanks.
bool HasWords(std::string_view text);

// ---- Readable forms ----

// "YYYY-DDD" for an IYD; "?" when it names no valid day.
std::string FormatYearDay(int32_t iyd);

// "YYYY-MM-DD" for an IYD; "?" when it names no valid day.
std::string FormatCalendar(int32_t iyd);

// "HH:MM:SS" for an HMS value; the plain number when it is no time of day.
std::string FormatTime(int32_t hms);

// The bands of the two band maps (word 18: bands 1-32, word 19: bands 33-64) as ranges,
// e.g. "1-7,9,33"; "-" when none.
std::string FormatBands(int32_t map1, int32_t map2);

// The number after "<label> = " on the first card that starts with label (trailing blanks of
// cards ignored). nullopt when no such card or the number does not convert.
std::optional<double> CardNumber(const char *cards, int ncards, std::string_view label);

// Card i without its trailing blanks.
std::string CardText(const char *cards, int i);

// The text with every byte that is not part of valid UTF-8 written as the four characters
// "\xHH" (upper-case hex); a valid UTF-8 text comes back unchanged.
std::string ValidUtf8(std::string_view text);

// The text as a JSON string literal (quotes included): ValidUtf8 of it, control characters
// escaped, other characters as they are.
std::string JsonString(std::string_view text);

// The four characters of a text word of the directory (e.g. word 51), trailing blanks kept
// out; non-printable bytes shown as '.'.
std::string DirText(const ImageDirectory &dir, int word, int nwords);

// Parses a decimal integer in [lo, hi]; nullopt otherwise.
std::optional<long> ParseNumber(std::string_view text, long lo, long hi);

} // namespace tools

#endif

// toolkit.h - the pieces the site tools share and that can be tested without a network: the
// 160-byte request header a client sends, the server argument vector a dispatcher builds from
// it, the group -> program routes, and the readable forms of directory words and cards.
//
// Everything here is plain C++ for the tools (orda-dispatch, orda-list, make-sample-store); it
// is not part of the library's C API. No process-wide state.
#ifndef TV_TOOLS_TOOLKIT_H
#define TV_TOOLS_TOOLKIT_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "progdoc.h"
#include "tv/dataset.h"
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

// The message of a request text too long to pass to a server in one argument (the system's
// limit of an argument string, 128 KiB): no server is started, the client gets kRefusedTooLong.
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

// The routes a dispatcher uses when none are given: MODIS to korvanix, TMI to pelixond.
std::vector<Route> DefaultRoutes();

// The program for group: the first route whose group matches, else dflt (may be empty).
std::string ChooseProgram(const std::vector<Route> &routes, const std::string &dflt,
                          const std::string &group);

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

// The text without the blanks and tabs at its ends.
std::string_view TrimBlanks(std::string_view text);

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

// The options every tool answers alike: "--help" or "-h" writes the --help text of doc to
// standard output, "--version" writes "<name> (tv) <version>". Returns 0 (the tool's exit
// status) when arg was one of them (and doc has it), -1 for any other argument.
int CommonOption(const std::string &arg, const progdoc::ProgramDoc &doc);

// The option of doc that argv[*i] names, its value (when it takes one) in *value with *i
// moved onto it; an optional value is left to the caller (*value empty, *i unmoved). nullptr
// when it is none of doc's options or its value is missing, after saying so as UsageError
// does (the caller exits with status 2).
const progdoc::Option *TakeOption(const progdoc::ProgramDoc &doc, int argc, char **argv, int *i,
                                  std::string *value);

// A command-line fault: "<name>: <what>" and "(see <name> --help)" on standard error. Returns
// 2, the tools' exit status for it.
int UsageError(const char *name, const std::string &what);

// ---- Pieces of the launch path (launch.h builds every front's launch on them) ----

// Status codes of a request the launcher refuses before any server runs. Busy and a request
// that cannot be read or parsed take the codes a server gives for the same faults.
enum : int32_t {
  kRefusedBusy = -100,          // too many servers running
  kRefusedBadRequest = -1001,   // malformed header, text over 1 MiB, empty request, no parse
  kRefusedUnknownGroup = -1002, // no server for the request's group
  kRefusedNotStarted = -1003,   // the server program could not be started
  kRefusedTooLong = -1004       // request text too long for a server's argument vector
};

// Answers a refused request on descriptor 1 as a server completes one: the end marker and the
// 92-byte trailer (words 41-63 of block) with code big-endian and the message (cut at 72
// characters, NUL-padded). No accounting record is written: the launcher's log line tells of
// the refusal. block is the request's block as far as it was read (words 0-39; null for none).
// A short write to the client ends the process inside the library (status 0), so log first.
void SendRefusal(AccountingBlock *block, int32_t code, std::string_view message);

// The program for a request, or why none runs: an empty request or one without a group (it
// does not parse) and no default program gives kRefusedBadRequest, a group without a program
// kRefusedUnknownGroup with the message `unknown group "<group>"` (group escaped, EscapeText).
struct LaunchChoice {
  std::string program; // empty when refused
  int32_t code = 0;    // 0, or the refusal code
  std::string why;     // the refusal message
};
LaunchChoice ChooseLaunch(const std::vector<Route> &routes, const std::string &dflt,
                          const std::string &text);

// Reads the request header and text from descriptor 0 with the library
// (T0sxGetClientRequest), each wait and the whole read bounded by timeoutSeconds (ORDATIMEOUT
// is set for the read and put back after; SIGALRM ends a read that trickles on). Returns the
// reader's result (0, or -1 for a malformed long length); *text gets the request. A short read
// ends the process inside the library with its message on descriptor 2 (silenced when
// quietShortRead), so call it in a process of its own when the caller must log that case.
int ReadRequestBounded(int timeoutSeconds, bool quietShortRead, AccountingBlock *block,
                       std::string *text);

// The text with everything outside printable ASCII escaped (\n, \r, \t, \xNN), '\' and '"'
// escaped, cut after max characters of the input with "..." appended: safe for one log line.
std::string EscapeText(std::string_view text, size_t max = SIZE_MAX);

// The time as ISO 8601 in UTC with milliseconds, e.g. "2025-03-01T12:00:00.250Z".
std::string IsoTime(int64_t unixMillis);

// "ADDR:PORT" of the peer of a socket descriptor (IPv4, IPv6 as [ADDR]:PORT, "local" for a
// unix socket), "-" when the descriptor is no socket or has no peer.
std::string PeerOf(int fd);

// The IPv4 address a socket descriptor is bound to, as a word with network-order bytes (an
// IPv4-mapped IPv6 address gives its IPv4 part); 0 otherwise.
int32_t LocalAddressOf(int fd);

// Counts a reply stream as it passes (the relay of orda-launch): images, bytes, and the
// trailer's status and message once the end marker and the whole trailer went by. Feeding it
// in pieces of any size gives the same result as feeding it at once.
class ReplyTally {
public:
  void Feed(const unsigned char *data, size_t n);
  int images() const { return images_; }
  uint64_t bytes() const { return bytes_; }
  bool complete() const { return state_ == State::kAfter; }
  bool broken() const { return state_ == State::kBroken; } // a negative byte count came
  int32_t status() const { return status_; }               // host order; 0 until complete
  const std::string &message() const { return message_; }  // trailing blanks removed

private:
  enum class State { kCount, kBody, kTrailer, kAfter, kBroken };
  State state_ = State::kCount;
  unsigned char part_[92] = {}; // the count or trailer bytes gathered so far
  size_t have_ = 0;
  uint64_t skip_ = 0; // bytes of the current image still to pass
  int images_ = 0;
  uint64_t bytes_ = 0;
  int32_t status_ = 0;
  std::string message_;
};

// Takes one of max server slots: lock files "slot.<n>" in dir, held with flock for as long
// as the returned descriptor (close-on-exec) stays open. Returns the descriptor; -1 when all
// slots are taken (busy); -2 when dir cannot hold the lock files (errno tells why).
int TakeSlot(const std::string &dir, int max);

// The options that name the server programs, shared by the launchers: --route GROUP=PROGRAM
// (repeatable), --routes FILE, --default PROGRAM, --bin-dir DIR.
struct ProgramOptions {
  std::vector<Route> routes;
  std::string dflt;
  std::string binDir;
  bool routed = false; // a --route or --routes was given
};

// Takes option name with its value when it is one of the above. Returns 1 when taken, 0 when
// name is another option, -1 for a bad value (*error says why; nothing changed).
int TakeProgramOption(const std::string &name, const std::string &value, ProgramOptions *o,
                      std::string *error);

// After the command line: MODIS=korvanix and TMI=pelixond when no route was given, binDir the
// program's own directory when not given, and binDir and every program path holding a slash
// made absolute against the current directory (the servers start elsewhere).
void FinishProgramOptions(ProgramOptions *o);

// Whole text of a file; false when it cannot be read.
bool ReadTextFile(const std::string &path, std::string *text);

// The directory of the running program (/proc/self/exe), "." when unknown.
std::string SelfDir();

// The path of program: as given when it holds a slash, else binDir/program.
std::string ProgramPath(const std::string &binDir, const std::string &program);

// The last component of a path.
std::string BaseName(const std::string &path);

// ---- The site's dataset table (orda-check, orda-index) ----

// The path of RESOLV.SRV as the servers find it: through LWPATH.NAM (load it first with
// initblok_), else along TVPATH. Empty when there is none; *redirected (may be null) gets
// true when LWPATH.NAM named it.
std::string DatasetTablePath(bool *redirected);

// One line of the table as the servers' lookup reads it (T0dsreadline, then T0dsentry).
struct TableLine {
  int line = 0;       // 1-based number of the line in the file
  bool piece = false; // the rest of a line longer than kDsLineChars, read as a line of its own
  bool cut = false;   // the line goes on past kDsLineChars (the rest comes as a piece)
  const char *text = nullptr;
  const T0DsEntry *entry = nullptr; // released after fn returns
  int read = 0;                     // T0dsentry's result (0, kDsBadLine, kDsBadR1, ...)
};

// Calls fn for every line of the open table that holds words, in table order.
void ReadDatasetTable(FILE *table, const std::function<void(const TableLine &)> &fn);

// The datasets the lookup can find in the open table: the lines with an N1 before the first
// line that does not parse (the lookup stops there), each group and descriptor once (the
// first line that defines it; a later one is never used).
struct TableDataset {
  int line = 0;
  std::string group, descriptor;
  std::string comment; // C, the dataset's title
  std::string mask;    // MASK, the files' mask
};
std::vector<TableDataset> ListTableDatasets(FILE *table);

} // namespace tools

#endif

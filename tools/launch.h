// launch.h - the one launch path of every front (orda-dispatch, orda-launch, orda-http and
// orda-list --exec): the request as read from a client, the decision between a server and a
// refusal, the refusal that reaches the client, the server's argument vector and environment,
// its start (spawned beside the front or in place of it), the relay of its reply under the
// whole-reply deadline, and what the front logs of it.
//
// The fronts differ only in how a connection arrives and where the reply goes. Every case a
// front refuses, with its code, is decided here:
//   -1001 malformed header, a long text over the library's 1 MiB, empty request, a text that
//         does not parse (no group) without a default program
//   -1002 a group without a program
//   -1003 the server could not be started
//   -1004 a text too long for one argument of a server (the system's 128 KiB)
// (-100, all server slots taken, is the slot keeper's; see tools::TakeSlot.)
//
// Plain C++ for the tools; no process-wide state. The functions that end or replace the
// process say so.
#ifndef TV_TOOLS_LAUNCH_H
#define TV_TOOLS_LAUNCH_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imagenote.h"
#include "toolkit.h"
#include "tv/service.h"

namespace launch {

// The variable in which a launcher tells a server its client's address when it knows it
// better than the server's descriptor 0 can: a dotted-quad IPv4 text, or "local" for a client
// on this machine without an IPv4 address. The launch path removes an inherited one always
// and sets it only from Request::clientAddr.
inline constexpr char kClientAddrVariable[] = "ORDA_CLIENT_ADDR";

// Bytes of a long request text over the library's limit that are read and thrown away before
// the refusal is sent (so the client, still sending, sees the refusal instead of a reset),
// and bytes read and thrown away after a refusal before the connection closes.
inline constexpr int64_t kDiscardBound = 4 << 20;

// A request as a front has it.
struct Request {
  AccountingBlock block{}; // words 0-39 as read (words 0-9 host order as the library leaves them)
  std::string text;
  int read = 0;           // 0, or -1: the header was malformed or its text could not be taken
  int64_t claimed = -1;   // long form: the text length the header claimed; -1 short form
  std::string clientAddr; // ORDA_CLIENT_ADDR for the server; empty: the server looks itself
};

// Reads the request header and text from descriptor 0 (tools::ReadRequestBounded, the same
// time-out for every wait and the whole read). A long text the library refuses for its size
// is read and thrown away (at most kDiscardBound bytes, within the time-out) so that the
// refusal that follows reaches the client. Returns r->read. A short read ends the process
// inside the library (quietShortRead silences its message).
int ReadRequest(int timeoutSeconds, bool quietShortRead, Request *r);

// What becomes of a request: a server to start (code 0) or a refusal (code, why).
struct Plan {
  int32_t code = 0;
  std::string why;               // the refusal's message as the client gets it
  std::string path;              // the server program (a path, or a name to look up in PATH)
  std::string name;              // its last component, argv[0]
  std::vector<std::string> argv; // the eight entries
};

// The plan of a request read from a client: the refusals above in their order, else the
// routed program with the eight-entry argument vector (word 0, when the client left it zero,
// is fallbackAddr: the address the connection really reached).
Plan Decide(const tools::ProgramOptions &programs, const Request &r, int32_t fallbackAddr);

// The plan of a request whose program the front names itself (orda-http's route, orda-list
// --exec): the empty-request and too-long refusals, else the argument vector of block and text.
Plan DecideProgram(const std::string &path, const AccountingBlock &block, const std::string &text,
                   int32_t fallbackAddr);

// The refusal of a server that could not be started: -1004 for E2BIG (the arguments are too
// long after all), else -1003 "server NAME could not be started".
void StartFailed(int error, Plan *plan);

// Sends the refusal on descriptor 1 (tools::SendRefusal), then ends the connection so that the
// client reads it: the sending side is shut and what the client still sends is read and
// thrown away until it closes (at most kDiscardBound bytes and timeoutSeconds). A failed send
// ends the process inside the library (status 0), so log first.
void Refuse(AccountingBlock *block, int32_t code, const std::string &why, int timeoutSeconds);

// The environment a server gets: this process's without ORDA_CLIENT_ADDR and ORDA_NOTES_FD,
// then ORDA_CLIENT_ADDR=clientAddr when clientAddr is not empty and ORDA_NOTES_FD=3 when the
// server gets a notes channel (imagenote.h).
std::vector<std::string> ServerEnvironment(const std::string &clientAddr, bool notes = false);

// How a server beside the front is started.
struct Start {
  int in = -1;             // becomes the server's descriptor 0
  int out = -1;            // becomes its descriptor 1
  std::string workdir;     // its working directory; empty: the front's
  std::string clientAddr;  // ORDA_CLIENT_ADDR (see ServerEnvironment)
  bool searchPath = false; // a path without '/' is looked up in PATH (orda-list --exec)
  int notes = -1;          // becomes its notes channel (descriptor notes::kNotesFd); -1: none
};

// Starts the server of plan (posix_spawn, so a threaded front may call it): descriptors 0 and
// 1 as start says, every other descriptor of the front that is close-on-exec stays behind,
// SIGPIPE at its default, no signal blocked. Returns the pid, or -1 with *error the errno.
pid_t Spawn(const Plan &plan, const Start &start, int *error);

// Replaces this process by the server of plan on its own descriptors 0 and 1 (working
// directory as it is). With notes (>= 0) the server gets it as its notes channel (descriptor
// notes::kNotesFd; what stood there is moved to a free number, and put back when the exec
// fails), else none. Returns only when that failed: the errno.
int Exec(const Plan &plan, const std::string &clientAddr, int notes = -1);

// What a relay does once its sink takes no more: close the server's reply channel (the server
// meets a client that went away: it records the transfer as failed and ends), or read on and
// throw the rest away (the server completes as for any client: its accounting and scan index
// records are written).
enum class AfterStop { kClose, kDrain };

// Takes a piece of the reply; false: no more (the client went away, the front has enough).
using ReplySink = std::function<bool(const unsigned char *data, size_t n)>;
// Takes a line of the server's notes channel (without its newline).
using NoteSink = std::function<void(std::string_view line)>;

// Reads what waits on the notes channel *fd into cutter, without waiting. Once the channel is
// over (closed by the server, or failed) it is closed and *fd set to -1.
void ReadNotes(int *fd, notes::LineCutter *cutter);

// The causes read off a server's notes channel by a front that wants nothing else of it: the
// first notes::kMaxDiags "diag" lines, every other line dropped.
class Causes {
public:
  explicit Causes(int fd); // the front's end of the channel, closed here
  ~Causes();
  Causes(const Causes &) = delete;
  Causes &operator=(const Causes &) = delete;
  // The channel's descriptor while it is open, else -1.
  int fd() const { return fd_; }
  // Reads what waits on the channel, without waiting (ReadNotes).
  void Read();
  const std::vector<notes::DiagNote> &list() const { return list_; }

private:
  int fd_;
  std::vector<notes::DiagNote> list_;
  notes::LineCutter cutter_;
};

// The causes as log fields: ` cause="KIND: TEXT"` for each, escaped (tools::EscapeText).
std::string CauseFields(const std::vector<notes::DiagNote> &causes);

// How a relayed run ended.
struct RelayEnd {
  bool stopped = false;    // the sink took no more
  bool timedOut = false;   // the deadline came: the server was killed (SIGKILL)
  std::string fault;       // a read fault on the reply channel, else ""
  int waitStatus = 0;      // the server's status as waitpid gives it
  tools::ReplyTally tally; // every reply byte read, drained ones included
  double seconds = 0;      // from the relay's start to the server's end
  // The causes the server gave on its notes channel, the first notes::kMaxDiags of them.
  std::vector<notes::DiagNote> diags;
  // "exit=N" / "signal=N".
  std::string Exit() const;
};

// Relays the reply of server pid from fd (closed here) to sink until the server ends its
// reply, the sink takes no more (then after), or the deadline comes: the server is then
// killed with SIGKILL, the only kill of the launch path. The server is always waited for, at
// most until the deadline (plus the moment the kill takes). An exception from the sink closes
// the channel and is passed on after the server was waited for in the same way.
RelayEnd Relay(pid_t pid, int fd, std::chrono::steady_clock::time_point deadline, AfterStop after,
               const ReplySink &sink);
// The same with the server's notes channel notesFd (closed here; -1: none): what waits on it
// is read, cut into lines and handed to noteSink before each piece of the reply goes to sink,
// so the note of every image the sink decodes has arrived (the server writes an image's note
// before the image). Notes keep being read while the reply is drained. The causes among them
// ("diag" lines) are kept in RelayEnd::diags as well.
RelayEnd Relay(pid_t pid, int fd, int notesFd, std::chrono::steady_clock::time_point deadline,
               AfterStop after, const ReplySink &sink, const NoteSink &noteSink);

// Takes the causes a server gave (notes::kMaxDiags at most), once it has ended.
using CausesSink = std::function<void(const std::vector<notes::DiagNote> &)>;

// For a front that becomes its server (exec in place): a watchdog process of its own ends
// this process, once it is the server, with SIGKILL when it still runs `seconds` from now,
// after calling onKill (in the watchdog: log there). With notes (>= 0, the front's end of the
// server's notes channel, which the front closes once this returned) the watchdog reads the
// channel until the server ends and hands the causes it gave to onCauses (when there were
// any; after onKill). The watchdog ends with the server and holds none of its other
// descriptors. Returns 0, or the errno when no watchdog could be started.
int StartWatchdog(int seconds, const std::function<void()> &onKill, int notes = -1,
                  const CausesSink &onCauses = nullptr);

// The whole time a server may run (--reply-timeout): ORDAREPLYTIMEOUT as the library reads it
// for the servers, 600 s when unset.
int DefaultReplySeconds();

} // namespace launch

#endif

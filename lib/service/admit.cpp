// admit.cpp - admission: access lists by client address, user and project, and the
// process-count throttle (the accounting log "SERVER.LOG" is account.cpp).
//
// Exports the admission operations of tv/admit.h. No state. No text is returned.
//
// All of it is switched by the environment: ORDA_LOGGING (present) turns on the access lists
// and the log, ORDA_THROTTLE (a decimal limit) the throttle. A request that names the
// loopback address and really comes from this machine is exempt from all three while
// ORDA_LOGGING is set.
#include "tv/admit.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "account.h"
#include "argstore.h"
#include "namedfile.h"
#include "owners.h"
#include "report.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"
#include "tv/trace.h"
#include "usercommon.h"

namespace {

constexpr const char *kUnit = "admit";

// An access-list line is read up to this many characters, a process-listing line up to
// this many.
constexpr int kListLineChars = 199;
constexpr int kPsLineChars = 499;

// Texts of a process listing that mark a running server.
const char *const kServerMarkers[] = {"serv", "aget", "gget", "AGET", "GGET"};

// Syntax that splits a dataset name at periods only.
const char *const kDotSyntax[kArgSyntaxSize] = {".", "~", "~", "~", "~", "~", "~", "~", "~", "~"};

// Owns a pipe from popen.
class Pipe {
public:
  explicit Pipe(FILE *f) : f_(f) {}
  ~Pipe() { (void)close(); }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  FILE *get() const { return f_; }
  // The status of pclose, or -1 when nothing is open.
  int close() {
    int status = -1;
    if (f_)
      status = pclose(f_);
    f_ = nullptr;
    return status;
  }

private:
  FILE *f_;
};

// A name that may be opened as a list: it holds no "/" and is not "." or "..".
bool bareFileName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Comment lines of an access list: first character "*", "#" or a line feed.
bool commentLine(const char *line) { return line[0] == '*' || line[0] == '#' || line[0] == '\n'; }

// The first word of text: cut at the first character that is not a printing, non-blank one.
// A view into text: the user check allocates nothing, so it cannot run out of memory.
std::string_view firstWord(const char *text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != '\0' && std::isgraph(static_cast<unsigned char>(text[n])))
    ++n;
  return std::string_view(text, n);
}

// A positional value of a parse, or "ERROR" when the parse or the value is missing.
std::string positional(int handle, int position) {
  const char *value = nullptr;
  if (handle <= 0 || Tvargstr(handle, "", position, "ERROR", &value) < 0 || !value)
    return "ERROR";
  return value;
}

// The request's group and descriptor from the current command, the parse of the whole
// request text that the dataset lookup also reads (a group written S.G counts as G); "ERROR"
// for each when there is no current command.
void groupAndDescriptor(std::string &group, std::string &descriptor) {
  const int command = T0cmdget();
  group = positional(command, 0);
  descriptor = positional(command, 1);
  if (group.find('.') != std::string::npos) {
    T0Parse parts(Tvargparse(group.c_str(), kDotSyntax, nullptr));
    group = positional(parts.handle(), 1);
  }
}

// One kind of access list: its file suffix and its reader.
struct ListKind {
  const char *suffix;
  int (*read)(const char *name, int32_t value);
  int word;
};

// Traces one list read as "FILE <name>: <value> (<rc>)" and passes rc on.
int tracedRead(const char *name, const char *value, int rc) {
  char line[512];
  std::snprintf(line, sizeof line, "FILE %s: %s (%i)", name, value, rc);
  (void)T0sxtrce(line);
  return rc;
}

// A number as the list traces show it.
struct Number {
  char text[16];
  explicit Number(int32_t v) { std::snprintf(text, sizeof text, "%i", v); }
};

int readIp(const char *name, int32_t addr) {
  return tracedRead(name, Number(addr).text, procipfile(name, addr));
}

int readUsr(const char *name, int32_t user) {
  char text[sizeof user + 1] = {};
  std::memcpy(text, &user, sizeof user);
  return tracedRead(name, text, procusrfile(name, user));
}

int readPrj(const char *name, int32_t project) {
  return tracedRead(name, Number(project).text, procprjfile(name, project));
}

const ListKind kListKinds[] = {
    {"IP", readIp, kAcctClientAddr}, {"USR", readUsr, kAcctUser}, {"PRJ", readPrj, kAcctProject}};

// Reads the access lists. Returns true when every kind admits the request. A list that exists
// but cannot be read refuses it (and says so in the trace).
bool listsAdmit(AccountingBlock *block) {
  std::string group;
  std::string descriptor;
  groupAndDescriptor(group, descriptor);
  const std::string bases[3] = {group + "." + descriptor + ".", group + ".", "SERVER."};

  // A group or descriptor that would make a list name other than a bare file name is refused
  // before anything is opened.
  for (const ListKind &kind : kListKinds)
    for (const std::string &base : bases)
      if (!bareFileName(base + kind.suffix))
        return false;

  for (const ListKind &kind : kListKinds) {
    bool matched = false;
    bool listed = false;
    for (const std::string &base : bases) {
      const std::string name = base + kind.suffix;
      const int rc = kind.read(name.c_str(), block->word[kind.word]);
      if (rc == kListUnreadable) {
        const std::string note = "FILE " + name + ": exists but cannot be read, request refused";
        T0traceNote(note.c_str());
        return false;
      }
      if (rc == 0)
        matched = true;
      else if (rc > 0)
        listed = true;
    }
    if (!matched && listed)
      return false;
  }
  return true;
}

// The limit of ORDA_THROTTLE: true with the value when it is a decimal number (blanks
// around it allowed), false otherwise.
bool throttleLimit(long *limit) {
  const char *text = std::getenv("ORDA_THROTTLE");
  if (!text)
    return false;
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE)
    return false;
  while (*end == ' ' || *end == '\t')
    ++end;
  if (*end != '\0')
    return false;
  *limit = value;
  return true;
}

} // namespace

namespace {

// Where the access list name lives: the directory LWPATH.NAM redirects it to, else the first
// TVPATH directory that holds anything under that name. Anything counts, not only a regular
// file: a dangling symbolic link, a FIFO or a directory there is the list, and refuses, rather
// than being passed over as missing (which would admit everyone). Returns 0 with *path set,
// kListAbsent when no directory holds the name, kListUnreadable when a directory cannot be
// searched for it (the list may be there).
int locateList(const char *name, std::string *path) {
  struct stat st {};
  auto holds = [&st](const std::string &candidate) -> int {
    if (::lstat(candidate.c_str(), &st) == 0)
      return 0;
    return errno == ENOENT || errno == ENOTDIR ? kListAbsent : kListUnreadable;
  };
  if (const char *dir = T0redirect(name)) {
    *path = std::string(dir) + "/" + name;
    return holds(*path);
  }
  char **dirs = TVPATHvec();
  if (!dirs)
    return kListUnreadable; // no memory for the search path (unset, it reads as ".")
  for (char **dir = dirs; *dir; ++dir) {
    *path = std::string(*dir) + "/" + name;
    const int rc = holds(*path);
    if (rc != kListAbsent)
      return rc;
  }
  return kListAbsent;
}

// Opens the access list name for reading: through the named-file layer (a link is followed,
// sites may link lists), only as a regular file, never waiting on a FIFO. Null with *rc set to
// kListAbsent (no such name, or a name that is not a bare file name) or kListUnreadable (the
// name exists but cannot be opened as a regular file: a dangling link, a FIFO, a directory, a
// file without read permission; or it could not be looked for, without memory).
FILE *openList(const char *name, int *rc) {
  *rc = kListAbsent;
  if (!name || !bareFileName(name))
    return nullptr;
  std::string path;
  try {
    *rc = locateList(name, &path);
  } catch (const std::bad_alloc &) {
    *rc = kListUnreadable; // the list could not be looked for: it may be there
  }
  if (*rc != 0)
    return nullptr;
  *rc = kListUnreadable;
  const int fd = T0openNamed(path.c_str(), O_RDONLY, 0);
  if (fd < 0)
    return nullptr;
  FILE *f = ::fdopen(fd, "r");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  *rc = 0;
  return f;
}

// Reads the access list name line by line (comment lines skipped) until matches(line) holds.
// Returns 0 matched, 1 no line matched, kListAbsent the list does not exist, kListUnreadable
// it exists but cannot be opened or read.
template <typename Match> int scanList(const char *name, Match matches) {
  int rc = kListAbsent;
  T0File f(openList(name, &rc));
  if (!f.get())
    return rc;
  char line[kListLineChars + 1];
  while (std::fgets(line, sizeof line, f.get())) {
    if (!commentLine(line) && matches(line))
      return 0;
  }
  return std::ferror(f.get()) ? kListUnreadable : 1;
}

} // namespace

extern "C" {

FILE *opnit(const char *name) {
  int rc = 0;
  return openList(name, &rc);
}

int procipfile(const char *name, int32_t addr) {
  const in_addr_t client = static_cast<in_addr_t>(addr);
  return scanList(name, [client](const char *line) {
    const in_addr_t address = inet_addr(line);
    const char *blank = std::strchr(line, ' ');
    const in_addr_t mask = inet_addr(blank ? blank + 1 : "255.255.255.255");
    return (mask & client) == address;
  });
}

int verifyuser(const char *line, int32_t user) {
  if (!line)
    return 1;
  char text[sizeof user];
  std::memcpy(text, &user, sizeof user);
  const std::string_view want = firstWord(text, sizeof text);
  const std::string_view have = firstWord(line, std::strlen(line));
  if (want.empty() || have.empty())
    return 1; // an empty name never matches
  return want == have ? 0 : 1;
}

int procusrfile(const char *name, int32_t user) {
  return scanList(name, [user](const char *line) { return verifyuser(line, user) == 0; });
}

int procprjfile(const char *name, int32_t project) {
  return scanList(name, [project](const char *line) {
    // Leading digits as atoi reads them; a line without them (blank, a title, CR LF alone)
    // holds no project and matches nothing, nor does a number outside the 32-bit project
    // word (-2147483648 .. 2147483647, as clients send it and orda-log shows it): it is
    // refused, never wrapped onto another project.
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(line, &end, 10);
    if (end == line || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
      return false;
    const uint32_t wire = htonl(static_cast<uint32_t>(number));
    return static_cast<int32_t>(wire) == project;
  });
}

int srvcount(void) {
  long limit = 0;
  if (!throttleLimit(&limit))
    return 0;
  Pipe ps(popen("/bin/ps -e", "re"));
  if (!ps.get())
    return -1;
  long count = 0;
  char line[kPsLineChars + 1];
  while (std::fgets(line, sizeof line, ps.get())) {
    for (const char *marker : kServerMarkers) {
      if (std::strstr(line, marker)) {
        ++count;
        break;
      }
    }
  }
  // A shell that could not run the listing counts as a listing that could not be started.
  const int status = ps.close();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 126 ||
      WEXITSTATUS(status) == 127)
    return -1;
  return count >= limit ? 1 : 0;
}

void crump(AccountingBlock *block, int reason) {
  if (block) {
    (void)t0sxlogi_(block);
    if (reason == kCrumpBusy)
      (void)T0sxSetStatus(block, kAdmitBusy, "Server busy, try again later");
    else
      (void)T0sxSetStatus(block, kAdmitRefused, "Accounting data was not valid");
    t0sxdone_(block);
  }
  std::exit(0);
}

int t0vserv_(AccountingBlock *block) {
  if (!block)
    return kBadParameter;
  try {
    if (T0loggingOn()) {
      if (T0exemptRequest(block))
        return 0;
      (void)t0sxlogi_(block);
      if (!listsAdmit(block))
        crump(block, kCrumpInvalid);
    }
    if (std::getenv("ORDA_THROTTLE") && srvcount() != 0)
      crump(block, kCrumpBusy);
  } catch (const std::bad_alloc &) {
    // Without memory the lists cannot be read: the request is not admitted.
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    crump(block, kCrumpInvalid);
  }
  return 0;
}

} // extern "C"

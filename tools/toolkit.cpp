// toolkit.cpp - request header, server argument vector, routes and readable forms for the
// site tools (see toolkit.h). No process-wide state; the command parser's store is used only
// for the length of RequestGroup and freed before it returns.
#include "toolkit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "examiner.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/client.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/transport.h"
#include "tv_version.h"

#include <nlohmann/json.hpp>

namespace tools {

namespace {

// Forty words of four bytes, words 0 to 39. In the long form the request text starts right behind
// them, at byte 160.
constexpr int kHeaderBytes = 160;

// Copies the value as it stands in memory, so any byte swapping is up to the caller. The word's
// offset is not checked: out must already hold at least 4 * (word + 1) bytes, which BuildRequest
// ensures by sizing it first.
void PutWord(std::vector<unsigned char> &out, int word, int32_t value) {
  std::memcpy(out.data() + 4 * word, &value, 4);
}

// Swaps a copy, so the caller's value keeps its host order.
int32_t BigEndian(int32_t value) {
  int32_t w = value;
  (void)T0swbyt4(&w, 1);
  return w;
}

} // namespace

// Starts from four blanks and overwrites as many as the text has: "AB" gives the bytes 'A', 'B', '
// ', ' '. The bytes go through memcpy, so the word's numeric value depends on the host's byte
// order while its memory image does not.
int32_t PackWord(std::string_view text) {
  char bytes[4] = {' ', ' ', ' ', ' '};
  for (size_t i = 0; i < 4 && i < text.size(); ++i)
    bytes[i] = text[i];
  int32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}

// Undoes PackWord except for blanks at the end, which cannot be told from padding: "AB " packed
// and unpacked comes back as "AB". Blanks in front or in the middle stay.
std::string UnpackWord(int32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);
  std::string s(bytes, 4);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
    s.pop_back();
  return s;
}

bool NeedsLongForm(std::string_view text, bool force) {
  return force || text.size() > kAcctRequestLength || text.size() < 5;
}

// Begins with an all-zero header and fills in words, so whatever is not set here goes out as zero.
// The address and mode are copied as given, while the project and the lengths are swapped to
// big-endian; the user and service are characters and need no swapping.
std::vector<unsigned char> BuildRequest(const RequestFields &fields, std::string_view text,
                                        bool forceLong) {
  std::vector<unsigned char> out(kHeaderBytes, 0);
  PutWord(out, kAcctServerAddr, fields.server_addr);
  PutWord(out, kAcctMode, fields.mode);
  PutWord(out, kAcctUser, PackWord(fields.user));
  PutWord(out, kAcctProject, BigEndian(fields.project));
  PutWord(out, kAcctService, PackWord(fields.service));
  // The copy stays inside the header because NeedsLongForm sends texts above kAcctRequestLength
  // the other way. The zeros already there pad the text, and kAcctClientBytes stays zero, which
  // says that no bytes follow the header.
  if (!NeedsLongForm(text, forceLong)) {
    std::memcpy(out.data() + 4 * kAcctRequest, text.data(), text.size());
    return out;
  }
  // The same length goes into two words: the count of bytes that follow and the first request
  // word. A text of 3 characters gives 163 bytes in all, with 3 in both words.
  int32_t length = static_cast<int32_t>(text.size());
  PutWord(out, kAcctClientBytes, BigEndian(length));
  PutWord(out, kAcctRequest, BigEndian(length));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Character words are passed as numbers too: on a little-endian host the user "ABCD" becomes
// "1145258561", which the receiver turns back into the same four bytes. The order of the entries
// is the contract with the server program, so a new one cannot be slipped in between.
std::vector<std::string> ServerArgv(const std::string &name, const AccountingBlock &block,
                                    int32_t fallbackAddr, const std::string &text) {
  int32_t addr = block.word[kAcctServerAddr] != 0 ? block.word[kAcctServerAddr] : fallbackAddr;
  return {name,
          std::to_string(addr),
          std::to_string(block.word[kAcctMode]),
          std::to_string(block.word[kAcctUser]),
          std::to_string(block.word[kAcctProject]),
          std::to_string(block.word[kAcctService]),
          std::to_string(block.word[kAcctClientBytes]),
          text};
}

// Splits at the first '=', so a program may hold more of them: "A=b=c" gives group "A" and program
// "b=c". The route is written after the last check, which is what leaves it untouched on failure.
bool ParseRoute(std::string_view text, Route *route) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size())
    return false;
  std::string_view group = text.substr(0, eq);
  for (char c : group)
    if (std::isspace(static_cast<unsigned char>(c)))
      return false;
  route->group = std::string(group);
  route->program = std::string(text.substr(eq + 1));
  return true;
}

// Collects into local copies and hands them over at the end, so a bad line late in the table
// leaves the caller's routes and default as they were. The default starts from *dflt: a table
// without a "*" line keeps the earlier one, and of several "*" lines the last wins.
int ParseRouteTable(std::string_view text, std::vector<Route> *routes, std::string *dflt) {
  std::vector<Route> found;
  std::string foundDefault = *dflt;
  int number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Counted before blank and comment lines are skipped, so the number returned matches the line
    // in an editor: "A=x", an empty line and then "bad" returns 3.
    ++number;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
      line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    Route r;
    if (!ParseRoute(line, &r))
      return number;
    if (r.group == "*")
      foundDefault = r.program;
    else
      found.push_back(r);
  }
  routes->insert(routes->end(), found.begin(), found.end());
  *dflt = foundDefault;
  return 0;
}

std::vector<Route> DefaultRoutes() { return {{"MODIS", "korvanix"}, {"TMI", "pelixond"}}; }

// The order of the routes decides: when a group is given twice, the earlier entry hides the later
// one. An empty group can still get the default program.
std::string ChooseProgram(const std::vector<Route> &routes, const std::string &dflt,
                          const std::string &group) {
  for (const auto &r : routes)
    if (r.group == group)
      return r.program;
  return dflt;
}

// The words are asked for by position, 0 for the group and 1 for the descriptor. Both are copied
// into ds before the handle is freed, so the result does not depend on the parser's store. A
// handle of zero or less means there is nothing to read or free.
Dataset RequestDataset(const std::string &text) {
  Dataset ds;
  int handle = T0cmdparse(text.c_str(), nullptr);
  if (handle <= 0)
    return ds;
  const char *value = nullptr;
  if (Tvargstr(handle, "", 0, "", &value) >= 0 && value != nullptr)
    ds.group = value;
  value = nullptr;
  if (Tvargstr(handle, "", 1, "", &value) >= 0 && value != nullptr)
    ds.descriptor = value;
  (void)Tvargfree(handle);
  return ds;
}

std::string RequestGroup(const std::string &text) { return RequestDataset(text).group; }

bool HasWords(std::string_view text) {
  // The cast to unsigned char is needed because isspace is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      return true;
  return false;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The converted day is year * 1000 + day of year, so 2025060 prints as "2025-060". Zero and
// negative input skips the conversion and takes a code that ends in "?".
std::string FormatYearDay(int32_t iyd) {
  int cyd = 0;
  // -1 is a well-formed day outside the span the clock routines serve: still shown.
  int rc = iyd <= 0 ? -3 : Tviydtocyd(iyd, &cyd);
  if (rc != 0 && rc != -1)
    return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%03d", cyd / 1000, cyd % 1000);
  return buf;
}

// Stricter than FormatYearDay: a day outside the span of the clock routines has no calendar date
// here and gives "?", although FormatYearDay still shows it.
std::string FormatCalendar(int32_t iyd) {
  int cyd = 0, dd = 0, mm = 0, yyyy = 0;
  if (iyd <= 0 || Tviydtocyd(iyd, &cyd) < 0 || Tvcydtodmy(cyd, &dd, &mm, &yyyy) != 0)
    return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", yyyy, mm, dd);
  return buf;
}

// The value is read as decimal digits HHMMSS: 93005 gives hours 9, minutes 930 % 100 = 30 and
// seconds 5, so "09:30:05". 126000 has 60 minutes and comes back as the plain number.
std::string FormatTime(int32_t hms) {
  if (hms < 0 || hms > 235959 || hms / 100 % 100 > 59 || hms % 100 > 59)
    return std::to_string(hms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hms / 10000, hms / 100 % 100, hms % 100);
  return buf;
}

std::string FormatBands(int32_t map1, int32_t map2) {
  // Both maps pass through uint32_t first. With band 32 set map1 is negative, and widening it
  // directly would extend the sign and switch on bands 33 to 64 as well.
  uint64_t bits = static_cast<uint32_t>(map1) | (uint64_t{static_cast<uint32_t>(map2)} << 32);
  std::string out;
  int b = 1;
  while (b <= 64) {
    if (!(bits >> (b - 1) & 1)) {
      ++b;
      continue;
    }
    // Bit number last stands for band last + 1, so the loop looks one band ahead and stops at 64
    // before the shift could reach the width of the type. Maps 0x17F and 1 give the runs 1 to 7, 9
    // and 33, printed as "1-7,9,33".
    int last = b;
    while (last < 64 && (bits >> last & 1))
      ++last;
    if (!out.empty())
      out += ',';
    out += std::to_string(b);
    if (last > b)
      out += '-' + std::to_string(last);
    b = last + 1;
  }
  return out.empty() ? "-" : out;
}

// Cards lie back to back, kCardLength bytes each with no terminator between them, hence the
// explicit length. The index is not checked: i must be from 0 up to the number of cards less one.
std::string CardText(const char *cards, int i) {
  std::string s(cards + static_cast<size_t>(i) * kCardLength, kCardLength);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
    s.pop_back();
  return s;
}

std::optional<double> CardNumber(const char *cards, int ncards, std::string_view label) {
  if (cards == nullptr)
    return std::nullopt;
  for (int i = 0; i < ncards; ++i) {
    std::string card = CardText(cards, i);
    if (card.compare(0, label.size(), label) != 0)
      continue;
    std::string rest = card.substr(label.size());
    size_t p = rest.find_first_not_of(' ');
    // A card that merely begins with the label, such as one with a longer name, has something
    // other than '=' next and is passed over. Once the '=' is found the search is over: a bad
    // number there gives nullopt and later cards are not tried.
    if (p == std::string::npos || rest[p] != '=')
      continue;
    const char *start = rest.c_str() + p + 1;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(start, &end);
    // Refuses a missing number, one out of range, and the "inf" and "nan" that strtod accepts.
    // After it only blanks may follow, so "12 km" gives nullopt instead of 12.
    if (end == start || errno != 0 || !std::isfinite(v))
      return std::nullopt;
    while (*end == ' ')
      ++end;
    if (*end != '\0')
      return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length of the sequence c starts and the range of its second byte (which rules out
    // overlong forms, surrogates and code points above U+10FFFF); 0: c starts none.
    size_t len = 0;
    // The narrowed range applies to the second byte alone; later bytes take the full 0x80 to 0xBF.
    // For example E0 80 80, an overlong form, fails because E0 asks for at least A0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = k == 1 ? b >= lo && b <= hi : b >= 0x80 && b <= 0xBF;
    }
    if (valid) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // Escapes one byte and moves on by one, so the bytes after a bad lead byte get their own
    // chance: C3 followed by 'A' gives "\xC3" and then a plain A.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
    ++i;
  }
  return out;
}

// The text has to be made valid first, because the JSON library's dump throws on invalid UTF-8 by
// default.
std::string JsonString(std::string_view text) { return nlohmann::json(ValidUtf8(text)).dump(); }

std::string DirText(const ImageDirectory &dir, int word, int nwords) {
  std::string s(reinterpret_cast<const char *>(&dir.word[word]), static_cast<size_t>(4 * nwords));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
    s.pop_back();
  for (char &c : s)
    if (c < 32 || c > 126)
      c = '.';
  return s;
}

// Compares the name of the option found, not arg itself, so a short form that FindOption resolves
// is answered like the long one.
int CommonOption(const std::string &arg, const progdoc::ProgramDoc &doc) {
  const progdoc::Option *o = progdoc::FindOption(doc, arg);
  if (o == nullptr)
    return -1;
  if (o->name == std::string_view(progdoc::kHelpOption.name)) {
    std::fputs(progdoc::HelpText(doc).c_str(), stdout);
    return 0;
  }
  if (o->name == std::string_view(progdoc::kVersionOption.name)) {
    std::printf("%s\n", progdoc::VersionLine(doc).c_str());
    return 0;
  }
  return -1;
}

// After an option with a required value *i stands on that value, so the caller's usual ++i goes on
// to the next option. The value is taken whatever it looks like, even if it starts with a dash.
const progdoc::Option *TakeOption(const progdoc::ProgramDoc &doc, int argc, char **argv, int *i,
                                  std::string *value) {
  const std::string arg = argv[*i];
  const progdoc::Option *o = progdoc::FindOption(doc, arg);
  if (o == nullptr) {
    (void)UsageError(doc.name, "unknown option: " + arg);
    return nullptr;
  }
  value->clear();
  if (o->arg == nullptr || o->optional)
    return o;
  if (*i + 1 >= argc) {
    (void)UsageError(doc.name, arg + " needs a value (" + o->arg + ")");
    return nullptr;
  }
  *value = argv[++*i];
  return o;
}

int UsageError(const char *name, const std::string &what) {
  std::fprintf(stderr, "%s: %s\n(see %s --help)\n", name, what.c_str(), name);
  return 2;
}

// At most 18 characters are accepted, which fit a 64-bit long whatever the digits. The check of
// *end refuses trailing text, so "12x" is no number, and the limits lo and hi are themselves
// allowed.
std::optional<long> ParseNumber(std::string_view text, long lo, long hi) {
  if (text.empty() || text.size() > 18)
    return std::nullopt;
  std::string s(text);
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi)
    return std::nullopt;
  return v;
}

// Changes the block it is given: the status and message are filled in, and the status word is left
// in big-endian order afterwards. Without a block an all-zero one supplies the rest of the
// trailer.
void SendRefusal(AccountingBlock *block, int32_t code, std::string_view message) {
  AccountingBlock empty{};
  if (block == nullptr)
    block = &empty;
  std::string text(message.substr(0, kAcctMessageLength));
  (void)T0sxSetStatusNulPadded(block, code, text.c_str());
  // The completion's framing without its accounting record: end marker, then the trailer
  // with the status code big-endian.
  (void)T0swbyt4(&block->word[kAcctStatus], 1);
  static const unsigned char kEndMarker[4] = {0, 0, 0, 0};
  (void)T0sxsend(4, kEndMarker);
  (void)T0sxsend(kAcctTrailerBytes, &block->word[kAcctTrailerFirst]);
}

// The default program is tried before any refusal for the group, so with a default set even a
// request that does not parse is launched. Only a request without words is refused regardless of
// it.
LaunchChoice ChooseLaunch(const std::vector<Route> &routes, const std::string &dflt,
                          const std::string &text) {
  LaunchChoice c;
  if (!HasWords(text)) {
    c.code = kRefusedBadRequest;
    c.why = "empty request";
    return c;
  }
  std::string group = RequestGroup(text);
  c.program = ChooseProgram(routes, dflt, group);
  if (!c.program.empty())
    return c;
  if (group.empty()) {
    c.code = kRefusedBadRequest;
    c.why = "Unable to parse client request";
  } else {
    c.code = kRefusedUnknownGroup;
    c.why = "unknown group \"" + EscapeText(group, 40) + "\"";
  }
  return c;
}

// Works on state of the whole process, namely the environment, the alarm timer and, when quiet,
// descriptor 2, and puts the environment and descriptor back after the read. Other threads would
// see those changes, and an alarm the caller had pending is replaced.
int ReadRequestBounded(int timeoutSeconds, bool quietShortRead, AccountingBlock *block,
                       std::string *text) {
  int savedErr = -1, devnull = -1;
  if (quietShortRead) {
    // Asks for a copy numbered 3 or higher so that it cannot land on a standard descriptor that
    // happens to be closed.
    savedErr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0)
      (void)::dup2(devnull, 2);
  }
  const char *oldTimeout = std::getenv("ORDATIMEOUT");
  // Copied before setenv, which may invalidate the pointer getenv returned. The pointer itself is
  // used later just to tell whether the variable was set, since an empty value and no value are
  // restored differently.
  std::string keptTimeout = oldTimeout ? oldTimeout : "";
  (void)::setenv("ORDATIMEOUT", std::to_string(timeoutSeconds).c_str(), 1);

  char *raw = nullptr;
  (void)::alarm(static_cast<unsigned>(timeoutSeconds));
  // The alarm is cancelled right after this call returns; left pending, it would strike the
  // process later, in work that has nothing to do with the read.
  int rc = T0sxGetClientRequest(block, &raw);
  (void)::alarm(0);

  if (oldTimeout)
    (void)::setenv("ORDATIMEOUT", keptTimeout.c_str(), 1);
  else
    (void)::unsetenv("ORDATIMEOUT");
  if (savedErr >= 0) {
    (void)::dup2(savedErr, 2);
    ::close(savedErr);
  }
  if (devnull >= 0)
    ::close(devnull);
  if (raw != nullptr) {
    *text = raw;
    std::free(raw);
  } else if (rc == 0) {
    // Success without a text is turned into a failure, so a result of 0 means that *text was set.
    rc = -1;
  }
  return rc;
}

// The limit counts input characters, not output: with max 3, "abc" comes back whole and "abcd"
// becomes "abc...". An escape counts as one character and is not split, so the result can be
// longer than max.
std::string EscapeText(std::string_view text, size_t max) {
  std::string out;
  size_t n = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (n++ == max) {
      out += "...";
      break;
    }
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c >= 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

std::string IsoTime(int64_t unixMillis) {
  std::time_t secs = static_cast<std::time_t>(unixMillis / 1000);
  int millis = static_cast<int>(unixMillis % 1000);
  // Division rounds toward zero, so times before 1970 leave a negative remainder. For -1 the
  // seconds are 0 and the remainder -1; the correction makes that 999 ms of the second before,
  // 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  if (::gmtime_r(&secs, &tm) == nullptr)
    return "?";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::string PeerOf(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
    return "-";
  char addr[INET6_ADDRSTRLEN] = "?";
  if (sa.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&sa);
    (void)::inet_ntop(AF_INET, &in->sin_addr, addr, sizeof addr);
    return std::string(addr) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
    // An IPv4 client on a dual-stack socket appears as ::ffff:a.b.c.d. Its IPv4 part is the last
    // four of the sixteen bytes, so it is printed from offset 12 in the same form as a plain IPv4
    // peer.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      (void)::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], addr, sizeof addr);
      return std::string(addr) + ":" + std::to_string(ntohs(in6->sin6_port));
    }
    (void)::inet_ntop(AF_INET6, &in6->sin6_addr, addr, sizeof addr);
    return "[" + std::string(addr) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  if (sa.ss_family == AF_UNIX)
    return "local";
  return "-";
}

// The bytes are copied without swapping, which makes the result fit as the fallbackAddr of
// ServerArgv. A plain IPv6 address has no IPv4 part and leaves the word zero.
int32_t LocalAddressOf(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  int32_t word = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
    return 0;
  if (sa.ss_family == AF_INET) {
    std::memcpy(&word, &reinterpret_cast<const sockaddr_in *>(&sa)->sin_addr.s_addr, 4);
  } else if (sa.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
      std::memcpy(&word, &in6->sin6_addr.s6_addr[12], 4);
  }
  return word;
}

// A state machine over the stream: a four-byte big-endian count, that many bytes of image, the
// next count, until a count of zero announces the trailer. Each turn consumes what the current
// state can use and loops for the rest, so a count or trailer split between calls is gathered in
// part_ with have_ as its fill level. Bytes after the trailer or a negative count still add to
// bytes().
void ReplyTally::Feed(const unsigned char *data, size_t n) {
  bytes_ += n;
  while (n > 0) {
    switch (state_) {
    case State::kCount: {
      size_t take = std::min(n, size_t{4} - have_);
      std::memcpy(part_ + have_, data, take);
      have_ += take;
      data += take;
      n -= take;
      if (have_ < 4)
        break;
      // Reset before the state changes, because the trailer is gathered in the same buffer and
      // counts on starting at its beginning.
      have_ = 0;
      int32_t count;
      std::memcpy(&count, part_, 4);
      (void)T0swbyt4(&count, 1);
      if (count < 0) {
        state_ = State::kBroken;
      } else if (count == 0) {
        state_ = State::kTrailer;
      } else {
        // An image is counted when its byte count arrives, not when its body is through, so a
        // stream that breaks off inside an image includes that one.
        ++images_;
        skip_ = static_cast<uint64_t>(count);
        state_ = State::kBody;
      }
      break;
    }
    case State::kBody: {
      // The comparison is made in 64 bits before narrowing to size_t. Image bytes are skipped
      // without being stored, so memory use does not grow with the image.
      size_t take = skip_ < n ? static_cast<size_t>(skip_) : n;
      skip_ -= take;
      data += take;
      n -= take;
      if (skip_ == 0)
        state_ = State::kCount;
      break;
    }
    case State::kTrailer: {
      size_t take = std::min(n, size_t{kAcctTrailerBytes} - have_);
      std::memcpy(part_ + have_, data, take);
      have_ += take;
      data += take;
      n -= take;
      if (have_ < kAcctTrailerBytes)
        break;
      // The trailer read as the library's reply reader reads it: an empty reply of it alone.
      unsigned char alone[4 + kAcctTrailerBytes] = {};
      std::memcpy(alone + 4, part_, kAcctTrailerBytes);
      T0Reply reply;
      if (T0replydecode(alone, sizeof alone, &reply) == 0) {
        status_ = reply.status;
        message_ = reply.message;
      }
      T0replyfree(&reply);
      state_ = State::kAfter;
      break;
    }
    case State::kAfter:
    case State::kBroken:
      return;
    }
  }
}

// Tries the slots in order and takes the first that is free. The lock belongs to the open
// descriptor, so the system releases it when the holder exits or crashes, and a leftover file does
// not count as taken. Closing the descriptor gives up the slot.
int TakeSlot(const std::string &dir, int max) {
  for (int i = 0; i < max; ++i) {
    std::string path = dir + "/slot." + std::to_string(i);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return -2;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
      return fd;
    // close may overwrite errno, so the reason flock failed is kept. A lock held elsewhere moves
    // on to the next slot; any other error ends the search.
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) {
      errno = e;
      return -2;
    }
  }
  return -1;
}

int TakeProgramOption(const std::string &name, const std::string &value, ProgramOptions *o,
                      std::string *error) {
  if (name == "--route") {
    Route r;
    if (!ParseRoute(value, &r)) {
      *error = "--route needs GROUP=PROGRAM: " + value;
      return -1;
    }
    o->routes.push_back(r);
    o->routed = true;
  } else if (name == "--routes") {
    std::string text;
    if (!ReadTextFile(value, &text)) {
      *error = "cannot read the route table " + value + ": " + std::strerror(errno);
      return -1;
    }
    int bad = ParseRouteTable(text, &o->routes, &o->dflt);
    if (bad != 0) {
      *error = value + ": line " + std::to_string(bad) + " is not GROUP=PROGRAM";
      return -1;
    }
    o->routed = true;
  } else if (name == "--default") {
    // Does not set routed: with --default alone the built-in routes are still added and the
    // default serves the other groups. A --routes file sets it even when it holds nothing but a
    // "*" line.
    o->dflt = value;
  } else if (name == "--bin-dir") {
    o->binDir = value;
  } else {
    return 0;
  }
  return 1;
}

// Call it once all options are taken, since routed and an empty binDir decide what is filled in.
// The directory is settled before paths are made absolute because SelfDir may return ".".
void FinishProgramOptions(ProgramOptions *o) {
  if (!o->routed)
    o->routes = DefaultRoutes();
  if (o->binDir.empty())
    o->binDir = SelfDir();
  char cwd[PATH_MAX];
  std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" : "";
  auto absolute = [&here](std::string &p) {
    if (!p.empty() && p[0] != '/')
      p = here + p;
  };
  absolute(o->binDir);
  // A bare name such as "korvanix" is left alone so that ProgramPath can still look for it in
  // binDir; "./korvanix" is tied to the current directory here. If getcwd fails, relative paths
  // stay as they are.
  for (auto &r : o->routes)
    if (r.program.find('/') != std::string::npos)
      absolute(r.program);
  if (o->dflt.find('/') != std::string::npos)
    absolute(o->dflt);
}

// *text changes only after the whole file was read without error. Opening a directory for reading
// can succeed, but the read then fails and ferror turns that into false.
bool ReadTextFile(const std::string &path, std::string *text) {
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr)
    return false;
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    got.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (ok)
    *text = std::move(got);
  return ok;
}

std::string SelfDir() {
  const std::string dir = ProgramDirectory();
  return dir.empty() ? "." : dir;
}

std::string ProgramPath(const std::string &binDir, const std::string &program) {
  if (program.find('/') != std::string::npos)
    return program;
  return binDir + "/" + program;
}

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DatasetTablePath(bool *redirected) {
  if (redirected != nullptr)
    *redirected = T0redirect("RESOLV.SRV") != nullptr;
  const char *found = Tvpathname("RESOLV.SRV");
  return found != nullptr ? found : "";
}

// Lines longer than the buffer arrive in pieces, each parsed as a line of its own but under the
// same number: a line of two and a half times kDsLineChars gives three calls with one line number.
// The text and entry passed to fn live for that call alone, so fn must copy what it keeps.
void ReadDatasetTable(FILE *table, const std::function<void(const TableLine &)> &fn) {
  int line = 0;
  bool continues = false; // the piece read is the rest of a longer line
  char text[kDsLineChars + 1];
  int whole = 1;
  while (T0dsreadline(table, text, &whole) >= 0) {
    if (!continues)
      ++line;
    TableLine t;
    t.line = line;
    t.piece = continues;
    t.cut = whole == 0;
    // Set before blank pieces are skipped; otherwise a blank piece in the middle of a long line
    // would upset the numbering of the lines after it.
    continues = t.cut;
    if (!HasWords(text))
      continue;
    struct Owned { // released on every path, fn's exceptions too
      T0DsEntry e{};
      ~Owned() { T0dsentryfree(&e); }
    } entry;
    t.text = text;
    t.entry = &entry.e;
    t.read = T0dsentry(text, &entry.e);
    fn(t);
  }
}

std::vector<TableDataset> ListTableDatasets(FILE *table) {
  std::vector<TableDataset> out;
  bool stopped = false;
  ReadDatasetTable(table, [&](const TableLine &t) {
    // ReadDatasetTable cannot be stopped from its callback, so the flag makes the remaining calls
    // do nothing. Only kDsBadLine ends the list; lines with another bad result are still taken
    // when they have a group.
    if (stopped || t.read == kDsBadLine) {
      stopped = true;
      return;
    }
    TableDataset d{t.line, t.entry->group != nullptr ? t.entry->group : "",
                   t.entry->descriptor != nullptr ? t.entry->descriptor : "",
                   t.entry->comment != nullptr ? t.entry->comment : "",
                   t.entry->mask != nullptr ? t.entry->mask : ""};
    if (d.group.empty())
      return;
    // The first definition wins, as in the lookup. A descriptor left out is stored as an empty
    // text, so two lines with the same group and no descriptor count as the same dataset.
    for (const TableDataset &seen : out)
      if (seen.group == d.group && seen.descriptor == d.descriptor)
        return;
    out.push_back(std::move(d));
  });
  return out;
}

} // namespace tools

// orda_list.cpp - orda-list, the listing client: sends one directory request to a dispatcher
// over TCP (or runs a server program directly with --exec), decodes the reply with the
// library's reply reader and prints a table, the comment cards or one JSON document.
//
// Exit status: 0 for a reply whose status code is 0, 1 for a reply with another status, 2 for
// a transport or framing fault (no connection, time-out, a reply cut short or mis-framed) and
// for usage errors.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "toolkit.h"
#include "tv/client.h"
#include "tv/service.h"

namespace {

const char kUsage[] =
    "usage: orda-list [OPTIONS] REQUEST...\n"
    "\n"
    "Sends one image-directory request and prints the images of the reply. The REQUEST\n"
    "words are joined by blanks into the request text, for example\n"
    "  orda-list --port 4711 MODIS L1B ALL DAY=2005123\n"
    "\n"
    "Where the request goes:\n"
    "  --host HOST          dispatcher host name or IPv4 address (default 127.0.0.1)\n"
    "  --port N             dispatcher TCP port (required unless --exec is given)\n"
    "  --exec PROGRAM       run the server PROGRAM directly (argument vector and a pipe,\n"
    "                       as a dispatcher would) instead of connecting\n"
    "What the request header carries:\n"
    "  --user NAME          user, four characters (default: the login name, else USER)\n"
    "  --project N          project number (default 0)\n"
    "  --service WORD       service, four characters (default DIRS)\n"
    "  --server-addr ADDR   the server address as named in the header (default: the address\n"
    "                       connected to; 127.0.0.1 with --exec)\n"
    "  --long               always send the request text in the long form (it is used\n"
    "                       anyway for texts over 120 or under 5 characters)\n"
    "  --timeout SEC        limit of the connect and of each wait for reply bytes\n"
    "                       (default 60)\n"
    "What is printed:\n"
    "  --cards              show each image's comment cards under its row\n"
    "  --json               print one JSON document instead of the table\n"
    "  --raw FILE           also save the reply bytes as received to FILE\n"
    "  --help               show this text\n"
    "\n"
    "The table shows per image: position, satellite number, source, date (YYYY-DDD and\n"
    "calendar date), time, lines x elements, bands, and the centre latitude and longitude\n"
    "from the cards; then the status line with the code and message of the reply.\n"
    "Exit status: 0 status code 0; 1 another status code; 2 transport or framing fault.\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = -1;
  std::string exec;
  std::string user;
  long project = 0;
  std::string service = "DIRS";
  std::string serverAddr;
  bool forceLong = false;
  int timeout = 60;
  bool cards = false;
  bool json = false;
  std::string raw;
  std::string request;
};

int Usage(const std::string &what) {
  std::fprintf(stderr, "orda-list: %s\n(see orda-list --help)\n", what.c_str());
  return 2;
}

int Fault(const std::string &what) {
  std::fprintf(stderr, "orda-list: %s\n", what.c_str());
  return 2;
}

std::string DefaultUser() {
  for (const char *name : {"LOGNAME", "USER"}) {
    const char *v = std::getenv(name);
    if (v != nullptr && *v != '\0')
      return std::string(v).substr(0, 4);
  }
  return "USER";
}

int ParseOptions(int argc, char **argv, Options &o) {
  o.user = DefaultUser();
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--cards") {
      o.cards = true;
      continue;
    }
    if (a == "--json") {
      o.json = true;
      continue;
    }
    if (a == "--long") {
      o.forceLong = true;
      continue;
    }
    if (a == "--") {
      for (++i; i < argc; ++i)
        words.push_back(argv[i]);
      break;
    }
    if (a.rfind("--", 0) != 0) {
      words.push_back(a);
      continue;
    }
    if (i + 1 >= argc)
      return Usage("unknown option or missing value: " + a);
    std::string v = argv[++i];
    if (a == "--host") {
      o.host = v;
    } else if (a == "--port") {
      auto n = tools::ParseNumber(v, 1, 65535);
      if (!n)
        return Usage("--port needs a number 1-65535: " + v);
      o.port = static_cast<int>(*n);
    } else if (a == "--exec") {
      o.exec = v;
    } else if (a == "--user") {
      o.user = v;
    } else if (a == "--project") {
      auto n = tools::ParseNumber(v, INT32_MIN, INT32_MAX);
      if (!n)
        return Usage("--project needs a 32-bit number: " + v);
      o.project = *n;
    } else if (a == "--service") {
      o.service = v;
    } else if (a == "--server-addr") {
      in_addr probe{};
      if (::inet_pton(AF_INET, v.c_str(), &probe) != 1)
        return Usage("--server-addr needs an IPv4 address: " + v);
      o.serverAddr = v;
    } else if (a == "--timeout") {
      auto n = tools::ParseNumber(v, 1, 86400);
      if (!n)
        return Usage("--timeout needs seconds 1-86400: " + v);
      o.timeout = static_cast<int>(*n);
    } else if (a == "--raw") {
      o.raw = v;
    } else {
      return Usage("unknown option: " + a);
    }
  }
  if (words.empty())
    return Usage("no request given");
  for (const auto &w : words)
    o.request += (o.request.empty() ? "" : " ") + w;
  if (o.exec.empty() && o.port < 0)
    return Usage("give --port (or --exec PROGRAM)");
  return -1;
}

int32_t AddrWord(const std::string &dotted) {
  in_addr a{};
  (void)::inet_pton(AF_INET, dotted.c_str(), &a);
  int32_t w;
  std::memcpy(&w, &a.s_addr, 4);
  return w;
}

// Reads fd to the end of the stream, each wait at most timeout seconds. 0, or a text saying
// what went wrong.
std::string ReadAll(int fd, int timeout, std::vector<unsigned char> &bytes) {
  unsigned char chunk[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout * 1000);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return std::string("poll: ") + std::strerror(errno);
    if (r == 0)
      return "no reply bytes for " + std::to_string(timeout) + " s";
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::string("read: ") + std::strerror(errno);
    if (n == 0)
      return "";
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

// Writes all bytes to fd, each wait at most timeout seconds.
std::string WriteAll(int fd, const std::vector<unsigned char> &data, int timeout) {
  size_t done = 0;
  while (done < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, timeout * 1000);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return r == 0 ? "the request could not be sent in time" : std::strerror(errno);
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n < 0)
      return std::string("send: ") + std::strerror(errno);
    done += static_cast<size_t>(n);
  }
  return "";
}

// Connects to host:port within the time-out; -1 with the reason in why.
int Connect(const Options &o, std::string &why, int32_t *connected) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int g = ::getaddrinfo(o.host.c_str(), std::to_string(o.port).c_str(), &hints, &res);
  if (g != 0) {
    why = "cannot resolve " + o.host + ": " + ::gai_strerror(g);
    return -1;
  }
  int fd = -1;
  for (addrinfo *ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      break;
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (::poll(&p, 1, o.timeout * 1000) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        r = 0;
      else
        errno = err != 0 ? err : ETIMEDOUT;
    }
    if (r != 0) {
      why = "cannot connect to " + o.host + ":" + std::to_string(o.port) + ": " +
            std::strerror(errno);
      ::close(fd);
      fd = -1;
      continue;
    }
    const auto *in = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
    std::memcpy(connected, &in->sin_addr.s_addr, 4);
  }
  ::freeaddrinfo(res);
  return fd;
}

// Sends the request to the dispatcher and collects the reply. "" or the fault.
std::string ViaDispatcher(const Options &o, std::vector<unsigned char> &bytes) {
  std::string why = "cannot create a socket";
  int32_t connected = 0;
  int fd = Connect(o, why, &connected);
  if (fd < 0)
    return why;
  tools::RequestFields f;
  f.server_addr = o.serverAddr.empty() ? connected : AddrWord(o.serverAddr);
  f.user = o.user;
  f.project = static_cast<int32_t>(o.project);
  f.service = o.service;
  std::string err = WriteAll(fd, tools::BuildRequest(f, o.request, o.forceLong), o.timeout);
  if (err.empty())
    err = ReadAll(fd, o.timeout, bytes);
  ::close(fd);
  return err;
}

// Runs the server program directly: the argument vector a dispatcher would build, an empty
// pipe on descriptor 0 and a pipe on descriptor 1. "" or the fault.
std::string ViaExec(const Options &o, std::vector<unsigned char> &bytes) {
  AccountingBlock block{};
  block.word[kAcctServerAddr] = AddrWord(o.serverAddr.empty() ? "127.0.0.1" : o.serverAddr);
  block.word[kAcctUser] = tools::PackWord(o.user);
  int32_t project = static_cast<int32_t>(o.project);
  (void)T0swbyt4(&project, 1);
  block.word[kAcctProject] = project;
  block.word[kAcctService] = tools::PackWord(o.service);
  std::string name =
      o.exec.substr(o.exec.rfind('/') == std::string::npos ? 0 : o.exec.rfind('/') + 1);
  std::vector<std::string> args = tools::ServerArgv(name, block, 0, o.request);
  std::vector<char *> argvp;
  for (auto &s : args)
    argvp.push_back(s.data());
  argvp.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    return std::string("pipe: ") + std::strerror(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::string("pipe: ") + std::strerror(errno);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    (void)::dup2(in[0], 0);
    (void)::dup2(out[1], 1);
    ::execv(o.exec.c_str(), argvp.data());
    std::fprintf(stderr, "orda-list: cannot run %s: %s\n", o.exec.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return std::string("fork: ") + std::strerror(errno);
  }
  std::string err = ReadAll(out[0], o.timeout, bytes);
  ::close(out[0]);
  if (!err.empty())
    (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (err.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 127 && bytes.empty())
    err = "cannot run " + o.exec;
  else if (err.empty() && WIFSIGNALED(status))
    err = o.exec + " ended by signal " + std::to_string(WTERMSIG(status));
  return err;
}

std::string Number(std::optional<double> v, const char *fmt) {
  if (!v)
    return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, *v);
  return buf;
}

std::vector<int> BandNumbers(const ImageDirectory &d) {
  std::vector<int> out;
  for (int b = 1; b <= 64; ++b) {
    uint32_t map = static_cast<uint32_t>(d.word[b <= 32 ? 18 : 19]);
    if (map >> ((b - 1) % 32) & 1)
      out.push_back(b);
  }
  return out;
}

void PrintTable(const Options &o, const T0Reply &r) {
  if (r.nimages > 0)
    std::printf("%5s %4s %-4s %-19s %-8s %15s %-16s %10s %11s\n", "Pos", "SS", "Src", "Date",
                "Time", "Lines x Elems", "Bands", "Lat", "Lon");
  for (int i = 0; i < r.nimages; ++i) {
    const T0ReplyImage &im = r.images[i];
    const ImageDirectory &d = im.directory;
    std::string date = tools::FormatYearDay(d.word[3]) + " " + tools::FormatCalendar(d.word[3]);
    std::string size = std::to_string(d.word[8]) + " x " + std::to_string(d.word[9]);
    std::string bands =
        std::to_string(d.word[13]) + " (" + tools::FormatBands(d.word[18], d.word[19]) + ")";
    auto lat = tools::CardNumber(im.cards, im.ncards, "Center latitude");
    auto lon = tools::CardNumber(im.cards, im.ncards, "Center longitude");
    std::printf("%5d %4d %-4s %-19s %-8s %15s %-16s %10s %11s\n", d.word[0], d.word[2],
                tools::DirText(d, kDirSourceType, 1).c_str(), date.c_str(),
                tools::FormatTime(d.word[4]).c_str(), size.c_str(), bands.c_str(),
                Number(lat, "%.4f").c_str(), Number(lon, "%.4f").c_str());
    if (o.cards)
      for (int c = 0; c < im.ncards; ++c)
        std::printf("        | %s\n", tools::CardText(im.cards, c).c_str());
  }
  if (r.has_trailer)
    std::printf("status %d%s%s  (%d image%s)\n", r.status, r.message[0] ? ": " : "", r.message,
                r.nimages, r.nimages == 1 ? "" : "s");
}

void PrintJson(const Options &o, const T0Reply &r, int decode, const std::string &fault) {
  std::string j = "{\n  \"request\": " + tools::JsonString(o.request) + ",\n";
  j += "  \"complete\": " + std::string(decode == 0 && fault.empty() ? "true" : "false") + ",\n";
  if (!fault.empty())
    j += "  \"fault\": " + tools::JsonString(fault) + ",\n";
  if (r.has_trailer) {
    j += "  \"status\": " + std::to_string(r.status) + ",\n";
    j += "  \"message\": " + tools::JsonString(r.message) + ",\n";
  } else {
    j += "  \"status\": null,\n  \"message\": null,\n";
  }
  j += "  \"images\": [";
  for (int i = 0; i < r.nimages; ++i) {
    const T0ReplyImage &im = r.images[i];
    const ImageDirectory &d = im.directory;
    auto lat = tools::CardNumber(im.cards, im.ncards, "Center latitude");
    auto lon = tools::CardNumber(im.cards, im.ncards, "Center longitude");
    j += i ? ",\n    {" : "\n    {";
    j += "\"position\": " + std::to_string(d.word[0]);
    j += ", \"satellite\": " + std::to_string(d.word[2]);
    j += ", \"source\": " + tools::JsonString(tools::DirText(d, kDirSourceType, 1));
    j += ", \"iyd\": " + std::to_string(d.word[3]);
    j += ", \"date\": " + tools::JsonString(tools::FormatYearDay(d.word[3]));
    j += ", \"calendar\": " + tools::JsonString(tools::FormatCalendar(d.word[3]));
    j += ", \"hms\": " + std::to_string(d.word[4]);
    j += ", \"time\": " + tools::JsonString(tools::FormatTime(d.word[4]));
    j += ", \"lines\": " + std::to_string(d.word[8]);
    j += ", \"elements\": " + std::to_string(d.word[9]);
    j += ", \"band_count\": " + std::to_string(d.word[13]);
    j += ", \"bands\": [";
    std::vector<int> bands = BandNumbers(d);
    for (size_t b = 0; b < bands.size(); ++b)
      j += (b ? ", " : "") + std::to_string(bands[b]);
    j += "]";
    j += ", \"center_latitude\": " + (lat ? Number(lat, "%.6f") : "null");
    j += ", \"center_longitude\": " + (lon ? Number(lon, "%.6f") : "null");
    j += ", \"cards\": [";
    for (int c = 0; c < im.ncards; ++c)
      j += (c ? ", " : "") + tools::JsonString(tools::CardText(im.cards, c));
    j += "]}";
  }
  j += r.nimages ? "\n  ]\n}\n" : "]\n}\n";
  std::fputs(j.c_str(), stdout);
}

const char *DecodeText(int rc) {
  switch (rc) {
  case kReplyShort:
    return "the reply ended before its trailer was complete";
  case kReplyCountMismatch:
    return "an image block's byte count does not match its card count";
  case kReplyExtraBytes:
    return "bytes follow the trailer";
  case kOutOfMemory:
    return "out of memory while decoding the reply";
  default:
    return "the reply could not be decoded";
  }
}

int Main(int argc, char **argv) {
  Options o;
  int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  std::vector<unsigned char> bytes;
  std::string fault = o.exec.empty() ? ViaDispatcher(o, bytes) : ViaExec(o, bytes);
  if (!o.raw.empty()) {
    FILE *f = std::fopen(o.raw.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && std::fclose(f) != 0)
      ok = false;
    if (!ok)
      std::fprintf(stderr, "orda-list: cannot write %s\n", o.raw.c_str());
  }
  T0Reply reply{};
  int decode = T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply);
  if (fault.empty() && bytes.empty())
    fault = "the connection closed without a reply";
  else if (fault.empty() && decode != 0)
    fault = DecodeText(decode);
  if (o.json)
    PrintJson(o, reply, decode, fault);
  else
    PrintTable(o, reply);
  bool ok = fault.empty() && decode == 0 && reply.has_trailer;
  int32_t status = reply.status;
  T0replyfree(&reply);
  if (!ok)
    return Fault(fault.empty() ? "the reply has no trailer" : fault);
  return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("orda-list: out of memory\n", stderr);
    return 2;
  }
}

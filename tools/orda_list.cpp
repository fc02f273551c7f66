// orda_list.cpp - orda-list, the listing client: sends one directory request to a dispatcher
// over TCP (or runs a server program directly with --exec), reads the reply with the library's
// incremental reply reader and writes each image as it arrives: as a table row (with its
// comment cards), in one JSON document, as one JSON object per line, or as a GeoJSON Feature
// (the image's footprint when its outline is known, else a Point at its centre); and, on
// request, draws a map of the image centres and footprints. An image's outline comes only from
// a server run with --exec, on the notes channel beside its reply (the reply itself carries
// none).
//
// The reply is never held whole: memory stays the same whatever the number of images (the map
// keeps one small point per image with a centre).
//
// Exit status: 0 for a reply whose status code is 0, 1 for a reply with another status, 2 for
// a transport or framing fault (no connection, time-out, a reply cut short or mis-framed, a peer
// that does not speak this protocol), a map that could not be drawn, and for usage errors.
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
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

#include "imagenote.h"
#include "launch.h"
#include "listmap.h"
#include "manuals.h"
#include "records.h"
#include "toolkit.h"
#include "tv/client.h"
#include "tv/service.h"

namespace {

enum class Format { kTable, kJson, kNdjson, kGeojson };
enum class Geometry { kFootprint, kPoint };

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
  Format format = Format::kTable;
  Geometry geometry = Geometry::kFootprint;
  std::string raw;
  std::string map;
  listmap::Colour mapColour = listmap::Colour::kSatellite;
  std::optional<listmap::Region> mapRegion;
  std::string request;
};

int Usage(const std::string &what) { return tools::UsageError("orda-list", what); }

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

// Parses the command line into o. -1 to go on, else the exit status (help, version, usage).
int ParseOptions(int argc, char **argv, Options &o) {
  o.user = DefaultUser();
  std::vector<std::string> words;
  int formats = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, manuals::kOrdaList); rc >= 0)
      return rc;
    if (a == "--") {
      for (++i; i < argc; ++i)
        words.push_back(argv[i]);
      break;
    }
    if (a.rfind("--", 0) != 0) {
      words.push_back(a);
      continue;
    }
    // Only the options of the table: their names as the table spells them, aliases resolved.
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaList, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string_view name = opt->name;
    struct Flag {
      const char *name;
      Format format;
    } const flags[] = {
        {"--json", Format::kJson}, {"--ndjson", Format::kNdjson}, {"--geojson", Format::kGeojson}};
    bool matched = false;
    for (const Flag &f : flags)
      if (name == f.name) {
        o.format = f.format;
        ++formats;
        matched = true;
      }
    if (matched)
      continue;
    if (name == "--cards") {
      o.cards = true;
    } else if (name == "--long") {
      o.forceLong = true;
    } else if (name == "--host") {
      o.host = v;
    } else if (name == "--port") {
      auto n = tools::ParseNumber(v, 1, 65535);
      if (!n)
        return Usage("--port needs a number 1-65535: " + v);
      o.port = static_cast<int>(*n);
    } else if (name == "--exec") {
      if (v.empty())
        return Usage("--exec needs a program");
      o.exec = v;
    } else if (name == "--user" || name == "--service") {
      // The header holds four characters: a longer word is refused, never cut.
      if (v.empty() || v.size() > 4)
        return Usage(a + " needs one to four characters: " + v);
      (name == "--user" ? o.user : o.service) = v;
    } else if (name == "--project") {
      auto n = tools::ParseNumber(v, INT32_MIN, INT32_MAX);
      if (!n)
        return Usage("--project needs a 32-bit number: " + v);
      o.project = *n;
    } else if (name == "--server-addr") {
      in_addr probe{};
      if (::inet_pton(AF_INET, v.c_str(), &probe) != 1)
        return Usage("--server-addr needs an IPv4 address: " + v);
      o.serverAddr = v;
    } else if (name == "--timeout") {
      auto n = tools::ParseNumber(v, 1, 86400);
      if (!n)
        return Usage("--timeout needs seconds 1-86400: " + v);
      o.timeout = static_cast<int>(*n);
    } else if (name == "--raw") {
      if (v.empty())
        return Usage("--raw needs a file name or '-'");
      o.raw = v;
    } else if (name == "--geometry") {
      if (v != "footprint" && v != "point")
        return Usage("--geometry needs 'footprint' or 'point': " + v);
      o.geometry = v == "point" ? Geometry::kPoint : Geometry::kFootprint;
    } else if (name == "--map") {
      if (listmap::FormatFor(v).empty())
        return Usage("--map needs a file name ending in .png or .pdf: " + v);
      o.map = v;
    } else if (name == "--map-colour") {
      if (v != "satellite" && v != "time")
        return Usage(a + " needs 'satellite' or 'time': " + v);
      o.mapColour = v == "time" ? listmap::Colour::kTime : listmap::Colour::kSatellite;
    } else if (name == "--map-region") {
      o.mapRegion = listmap::ParseRegion(v);
      if (!o.mapRegion)
        return Usage("--map-region needs WEST/EAST/SOUTH/NORTH in degrees: " + v);
    } else {
      return Usage("unknown option: " + a); // in the table, not handled here
    }
  }
  if (formats > 1)
    return Usage("give at most one of --json, --ndjson and --geojson");
  if (!o.map.empty() && !listmap::BuiltIn())
    return Usage("--map is not built in: this orda-list was built without the Generic Mapping "
                 "Tools");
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

// Writes all bytes to fd, each wait at most timeout seconds. "" or the fault.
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

// Where the reply comes from: a connected socket, or the pipe of a server run directly (with
// its notes channel when footprints are wanted).
struct Peer {
  int fd = -1;
  int notes = -1;
  pid_t child = -1;
  std::string program; // for messages about the child
};

// Connects and sends the request. "" or the fault.
std::string OpenDispatcher(const Options &o, Peer &peer) {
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
  if (!err.empty()) {
    ::close(fd);
    return err;
  }
  peer.fd = fd;
  return "";
}

// Runs the server program directly through the launchers' launch path: the argument vector a
// dispatcher would build, an empty pipe on descriptor 0 and a pipe on descriptor 1, no
// inherited ORDA_CLIENT_ADDR, and a notes channel when notes is true. The program is found as
// execvp finds it (a name without '/' in PATH), no shell in between. A request the launch path
// refuses (an empty one, one too long for an argument, a program that cannot be started) fills
// *refused with the code and message a launcher answers; the fault text is then "". "" or the
// fault.
std::string OpenExec(const Options &o, bool notes, Peer &peer, T0Reply *refused) {
  AccountingBlock block{};
  block.word[kAcctServerAddr] = AddrWord(o.serverAddr.empty() ? "127.0.0.1" : o.serverAddr);
  block.word[kAcctUser] = tools::PackWord(o.user);
  int32_t project = static_cast<int32_t>(o.project);
  (void)T0swbyt4(&project, 1);
  block.word[kAcctProject] = project;
  block.word[kAcctService] = tools::PackWord(o.service);
  launch::Plan plan = launch::DecideProgram(o.exec, block, o.request, 0);
  auto refuse = [&] {
    refused->has_trailer = 1;
    refused->status = plan.code;
    std::snprintf(refused->message, sizeof refused->message, "%s", plan.why.c_str());
    return std::string();
  };
  if (plan.code != 0)
    return refuse();

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    return std::string("pipe: ") + std::strerror(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    std::string why = std::string("pipe: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return why;
  }
  int nv[2] = {-1, -1};
  if (notes && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, nv) != 0) {
    std::string why = std::string("socketpair: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]})
      ::close(fd);
    return why;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  launch::Start start;
  start.in = in[0];
  start.out = out[1];
  start.notes = nv[1];
  start.searchPath = true;
  int error = 0;
  const pid_t pid = launch::Spawn(plan, start, &error);
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  if (nv[1] >= 0) {
    ::close(nv[1]);
    (void)::shutdown(nv[0], SHUT_WR); // nothing goes to the server on its notes channel
  }
  if (pid < 0) {
    ::close(out[0]);
    if (nv[0] >= 0)
      ::close(nv[0]);
    std::fprintf(stderr, "orda-list: cannot run %s: %s\n", o.exec.c_str(), std::strerror(error));
    launch::StartFailed(error, &plan);
    return refuse();
  }
  peer.fd = out[0];
  peer.notes = nv[0];
  peer.child = pid;
  peer.program = o.exec;
  return "";
}

// Closes the peer; a child still running after a fault is killed. Waits for the child. "" or
// how the child ended when that is a fault.
std::string ClosePeer(Peer &peer, bool kill) {
  if (peer.fd >= 0)
    ::close(peer.fd);
  peer.fd = -1;
  if (peer.notes >= 0)
    ::close(peer.notes);
  peer.notes = -1;
  if (peer.child < 0)
    return "";
  if (kill)
    (void)::kill(peer.child, SIGKILL);
  int status = 0;
  while (::waitpid(peer.child, &status, 0) < 0 && errno == EINTR) {
  }
  peer.child = -1;
  if (!kill && WIFSIGNALED(status))
    return peer.program + " ended by signal " + std::to_string(WTERMSIG(status));
  return "";
}

// ---- Writers: one image at a time, then the end ----

// An image's outline as the server told it (footprint.h).
using Outline = std::vector<footprint::LonLat>;

class Writer {
public:
  virtual ~Writer() = default;
  virtual void Begin() {}
  // outline: the image's outline when the server told one, else nullptr.
  virtual void Image(const T0ReplyImage &image, const Outline *outline) = 0;
  // end: the trailer fields and image count; framing: the reader's result; fault: "" or text.
  virtual void End(const T0Reply &end, int framing, const std::string &fault) = 0;
};

std::string Number(std::optional<double> v, const char *fmt) {
  if (!v)
    return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, *v);
  return buf;
}

class TableWriter : public Writer {
public:
  explicit TableWriter(bool cards) : cards_(cards) {}
  void Image(const T0ReplyImage &im, const Outline *) override {
    if (!header_)
      std::printf("%5s %4s %-4s %-19s %-8s %15s %-16s %10s %11s\n", "Pos", "SS", "Src", "Date",
                  "Time", "Lines x Elems", "Bands", "Lat", "Lon");
    header_ = true;
    const ImageDirectory &d = im.directory;
    std::string date = tools::FormatYearDay(d.word[3]) + " " + tools::FormatCalendar(d.word[3]);
    std::string size = std::to_string(d.word[8]) + " x " + std::to_string(d.word[9]);
    std::string bands =
        std::to_string(d.word[13]) + " (" + tools::FormatBands(d.word[18], d.word[19]) + ")";
    const records::Centre c = records::ImageCentre(im.cards, im.ncards);
    std::printf("%5d %4d %-4s %-19s %-8s %15s %-16s %10s %11s\n", d.word[0], d.word[2],
                tools::DirText(d, kDirSourceType, 1).c_str(), date.c_str(),
                tools::FormatTime(d.word[4]).c_str(), size.c_str(), bands.c_str(),
                Number(c.latitude, "%.4f").c_str(), Number(c.longitude, "%.4f").c_str());
    if (cards_)
      for (int i = 0; i < im.ncards; ++i)
        std::printf("        | %s\n", tools::ValidUtf8(tools::CardText(im.cards, i)).c_str());
  }
  void End(const T0Reply &end, int, const std::string &) override {
    if (end.has_trailer)
      std::printf("status %d%s%s  (%d image%s)\n", end.status, end.message[0] ? ": " : "",
                  tools::ValidUtf8(end.message).c_str(), end.nimages, end.nimages == 1 ? "" : "s");
  }

private:
  bool cards_;
  bool header_ = false;
};

// Indents every line after the first of a dumped record.
std::string Indent(std::string text, const std::string &pad) {
  for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1))
    text.insert(p + 1, pad);
  return text;
}

std::string Dump(const records::Record &r, int indent) {
  return r.dump(indent, ' ', false, records::Record::error_handler_t::replace);
}

class JsonWriter : public Writer {
public:
  JsonWriter(const std::string &request, const tools::Dataset &ds) : request_(request), ds_(ds) {}
  void Begin() override {
    records::Record head = {{"request", tools::ValidUtf8(request_)},
                            {"group", tools::ValidUtf8(ds_.group)},
                            {"descriptor", tools::ValidUtf8(ds_.descriptor)}};
    std::string text = Dump(head, 2); // "{\n  ...\n}": the members without the closing brace
    text.resize(text.size() - 2);
    std::fputs(text.c_str(), stdout);
    std::fputs(",\n  \"images\": [", stdout);
  }
  void Image(const T0ReplyImage &im, const Outline *) override {
    std::fputs(count_++ ? ",\n    " : "\n    ", stdout);
    std::fputs(Indent(Dump(records::ImageProperties(ds_, im), 2), "    ").c_str(), stdout);
  }
  void End(const T0Reply &end, int framing, const std::string &fault) override {
    std::fputs(count_ ? "\n  ]" : "]", stdout);
    const records::Record status = records::StatusObject(end, framing, fault);
    for (const auto &[key, value] : status.items())
      std::printf(",\n  \"%s\": %s", key.c_str(), Dump(value, -1).c_str());
    std::fputs("\n}\n", stdout);
  }

private:
  std::string request_;
  tools::Dataset ds_;
  long count_ = 0;
};

class NdjsonWriter : public Writer {
public:
  NdjsonWriter(const std::string &request, const tools::Dataset &ds) : request_(request), ds_(ds) {}
  void Image(const T0ReplyImage &im, const Outline *) override {
    records::Record r = {{"record", "image"}};
    r.update(records::ImageProperties(ds_, im));
    Put(r);
  }
  void End(const T0Reply &end, int framing, const std::string &fault) override {
    records::Record r = {{"record", "status"},
                         {"request", tools::ValidUtf8(request_)},
                         {"group", tools::ValidUtf8(ds_.group)},
                         {"descriptor", tools::ValidUtf8(ds_.descriptor)}};
    r.update(records::StatusObject(end, framing, fault));
    Put(r);
  }

private:
  // One line, written out at once so a reader downstream sees each image as it arrives.
  static void Put(const records::Record &r) {
    std::fputs((records::Line(r) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  std::string request_;
  tools::Dataset ds_;
};

class GeojsonWriter : public Writer {
public:
  GeojsonWriter(const std::string &request, const tools::Dataset &ds)
      : request_(request), ds_(ds) {}
  void Begin() override {
    std::fputs("{\"type\": \"FeatureCollection\",\n \"request\": ", stdout);
    std::fputs(tools::JsonString(request_).c_str(), stdout);
    std::fputs(",\n \"features\": [", stdout);
  }
  void Image(const T0ReplyImage &im, const Outline *outline) override {
    std::fputs(count_++ ? ",\n  " : "\n  ", stdout);
    std::fputs(records::Line(records::ImageFeature(ds_, im, outline)).c_str(), stdout);
  }
  void End(const T0Reply &end, int framing, const std::string &fault) override {
    std::fputs(count_ ? "\n ]" : "]", stdout);
    // The status travels as foreign members of the collection, which GIS readers pass over.
    const records::Record status = records::StatusObject(end, framing, fault);
    for (const auto &[key, value] : status.items())
      std::printf(",\n \"%s\": %s", key.c_str(), Dump(value, -1).c_str());
    std::fputs("\n}\n", stdout);
  }

private:
  std::string request_;
  tools::Dataset ds_;
  long count_ = 0;
};

// Writes nothing: the reply bytes themselves go to standard output (--raw -).
class NoWriter : public Writer {
public:
  void Image(const T0ReplyImage &, const Outline *) override {}
  void End(const T0Reply &, int, const std::string &) override {}
};

// The first bytes of a stream, printable: ASCII as it is, other bytes as \xHH; at most 32,
// up to the first line end.
std::string Printable(const std::vector<unsigned char> &bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 32; ++i) {
    unsigned char c = bytes[i];
    if (c == '\r' || c == '\n')
      break;
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Where the reply bytes are saved (--raw): a file, or standard output.
struct RawSink {
  FILE *file = nullptr;
  bool owned = false;
  std::string name;
  bool failed = false;
  void Put(const unsigned char *p, size_t n) {
    if (file != nullptr && !failed && std::fwrite(p, 1, n, file) != n)
      failed = true;
  }
  // "" or the fault.
  std::string Close() {
    if (file == nullptr)
      return "";
    if (std::fflush(file) != 0)
      failed = true;
    if (owned && std::fclose(file) != 0)
      failed = true;
    file = nullptr;
    return failed ? "cannot write the reply bytes to " + name : "";
  }
};

// What one read of the reply gave.
struct Outcome {
  T0Reply end{};     // trailer fields, nimages
  int framing = 0;   // the reader's result at the end
  std::string fault; // transport fault, else ""
};

// The outlines the server told on its notes channel, by image position, until their images
// are decoded. The server writes each note before its image, and positions rise through a
// listing: an outline is taken out with its image, and those of positions passed over go with
// it, so only the notes of images still on their way are held.
class Outlines {
public:
  explicit Outlines(int *fd)
      : fd_(fd), cutter_([this](std::string_view line) {
          notes::ImageNote n;
          if (notes::ParseImageNote(line, &n) && held_.size() < kMaxHeld)
            held_[n.position] = std::move(n.outline);
        }) {}
  // Reads what waits on the channel, without waiting.
  void Read() { launch::ReadNotes(fd_, &cutter_); }
  // The outline of the image at position (empty when none was told), and those before it
  // dropped.
  Outline Take(long position) {
    Outline outline;
    auto at = held_.find(position);
    if (at != held_.end())
      outline = std::move(at->second);
    held_.erase(held_.begin(), held_.upper_bound(position));
    return outline;
  }

private:
  static constexpr size_t kMaxHeld = 65536;
  int *fd_;
  notes::LineCutter cutter_;
  std::map<long, Outline> held_;
};

// Reads the reply from peer.fd piece by piece (and what waits on peer.notes, the server's
// notes channel, whenever it wakes the reader and again after each piece), hands each image
// with its outline to the writer and to the map points, saves the bytes to raw. Stops at the
// first framing fault.
Outcome ReadReply(const Options &o, Peer &peer, Writer &out, RawSink &raw,
                  std::vector<listmap::Point> *points) {
  Outcome r;
  Outlines told(&peer.notes);
  std::unique_ptr<T0ReplyReader, void (*)(T0ReplyReader *)> reader(T0replyreadernew(),
                                                                   T0replyreaderfree);
  if (!reader)
    throw std::bad_alloc();
  std::vector<unsigned char> first; // the first bytes, for the message about a foreign peer
  std::vector<unsigned char> chunk(65536);
  long total = 0;
  bool stop = false;
  while (!stop) {
    pollfd p[2] = {{peer.fd, POLLIN, 0}, {peer.notes, POLLIN, 0}};
    int pr = ::poll(p, peer.notes >= 0 ? 2 : 1, o.timeout * 1000);
    if (pr < 0 && errno == EINTR)
      continue;
    if (pr <= 0) {
      r.fault = pr == 0 ? "no reply bytes for " + std::to_string(o.timeout) + " s"
                        : std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (p[0].revents == 0) {
      told.Read(); // only notes were waiting (a server whose channel is full waits)
      continue;
    }
    ssize_t n = ::read(peer.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      r.fault = std::string("read: ") + std::strerror(errno);
      break;
    }
    if (n == 0)
      break;
    told.Read(); // the notes of the images in these bytes were written before them
    total += n;
    if (first.size() < 32)
      first.insert(first.end(), chunk.begin(),
                   chunk.begin() + std::min<ssize_t>(n, 32 - static_cast<ssize_t>(first.size())));
    raw.Put(chunk.data(), static_cast<size_t>(n));
    if (T0replyfeed(reader.get(), chunk.data(), n) == kOutOfMemory)
      throw std::bad_alloc();
    T0ReplyImage image;
    int rc;
    while ((rc = T0replynext(reader.get(), &image)) == kReplyImage) {
      const Outline outlined = told.Take(image.directory.word[0]);
      const Outline *outline =
          o.geometry == Geometry::kFootprint && !outlined.empty() ? &outlined : nullptr;
      out.Image(image, outline);
      if (points != nullptr) {
        const records::Centre c = records::EastCentre(image.directory, image.cards, image.ncards);
        if (c.known()) {
          const int32_t hms = image.directory.word[4];
          listmap::Point pt;
          pt.lon = *c.longitude;
          pt.lat = *c.latitude;
          pt.satellite = image.directory.word[2];
          pt.satellite_name = records::SatelliteName(pt.satellite);
          pt.hour = hms >= 0 && hms <= 235959 ? hms / 10000 + hms / 100 % 100 / 60.0 : 0;
          pt.label = std::to_string(image.directory.word[0]) + " " +
                     tools::FormatTime(image.directory.word[4]);
          if (outline != nullptr)
            pt.outline = listmap::Rings(footprint::Geometry(*outline).geometry);
          points->push_back(std::move(pt));
        }
      }
      T0replyimagefree(&image);
    }
    if (rc == kOutOfMemory)
      throw std::bad_alloc();
    stop = rc < 0; // a framing fault: the rest of the stream is not read
  }
  r.framing = T0replyreaderend(reader.get(), &r.end);
  const bool nothingTaken = r.end.nimages == 0 && !r.end.has_trailer;
  if (!r.fault.empty())
    return r;
  if (total == 0)
    r.fault = "the connection closed without a reply";
  else if (r.framing == kReplyCountMismatch && nothingTaken)
    r.fault = "not a reply of this protocol: it began with `" + Printable(first) + "`";
  else if (r.framing != 0)
    r.fault = records::FramingText(r.framing);
  return r;
}

// The map's title: the request and how it ended.
std::string MapTitle(const Options &o, const Outcome &r) {
  std::string t = tools::ValidUtf8(o.request) + "  -  ";
  if (r.end.has_trailer)
    t += "status " + std::to_string(r.end.status) +
         (r.end.message[0] ? ": " + tools::ValidUtf8(r.end.message) : "");
  else
    t += "no status";
  return t + "  (" + std::to_string(r.end.nimages) + " image" + (r.end.nimages == 1 ? "" : "s") +
         ")";
}

int Main(int argc, char **argv) {
  Options o;
  int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;

  // Every file is opened before the request goes out: a path that cannot be written fails
  // the run before any server is asked.
  RawSink raw;
  if (o.raw == "-") {
    raw.file = stdout;
    raw.name = "standard output";
  } else if (!o.raw.empty()) {
    raw.file = std::fopen(o.raw.c_str(), "wbe");
    raw.owned = true;
    raw.name = o.raw;
    if (raw.file == nullptr)
      return Fault("cannot write " + o.raw + ": " + std::strerror(errno));
  }
  int mapFd = -1;
  if (!o.map.empty()) {
    mapFd = ::open(o.map.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (mapFd < 0) {
      std::string why = "cannot write " + o.map + ": " + std::strerror(errno);
      (void)raw.Close();
      return Fault(why);
    }
  }

  const tools::Dataset ds = tools::RequestDataset(o.request);
  std::unique_ptr<Writer> out;
  if (o.raw == "-")
    out = std::make_unique<NoWriter>();
  else if (o.format == Format::kJson)
    out = std::make_unique<JsonWriter>(o.request, ds);
  else if (o.format == Format::kNdjson)
    out = std::make_unique<NdjsonWriter>(o.request, ds);
  else if (o.format == Format::kGeojson)
    out = std::make_unique<GeojsonWriter>(o.request, ds);
  else
    out = std::make_unique<TableWriter>(o.cards);

  // Over the network the reply is all there is, and it carries no outline.
  const bool footprints =
      o.geometry == Geometry::kFootprint && (o.format == Format::kGeojson || !o.map.empty());
  if (footprints && o.exec.empty() && o.raw != "-")
    std::fputs("orda-list: footprints are known only with --exec (a reply carries no outline): "
               "each image is placed at its centre\n",
               stderr);

  Peer peer;
  Outcome r;
  r.fault = o.exec.empty() ? OpenDispatcher(o, peer) : OpenExec(o, footprints, peer, &r.end);
  std::vector<listmap::Point> points;
  out->Begin();
  if (r.end.has_trailer) {
    // Refused by the launch path: the refusal stands as the reply.
  } else if (r.fault.empty()) {
    r = ReadReply(o, peer, *out, raw, o.map.empty() ? nullptr : &points);
    bool faulty = !r.fault.empty() || r.framing != 0;
    std::string ended = ClosePeer(peer, faulty);
    if (r.fault.empty() && !ended.empty())
      r.fault = ended;
  } else {
    (void)ClosePeer(peer, true);
  }
  out->End(r.end, r.framing, r.fault);
  std::fflush(stdout);
  std::string rawFault = raw.Close();

  std::string mapFault;
  if (mapFd >= 0) {
    listmap::Job job;
    job.fd = mapFd;
    job.format = listmap::FormatFor(o.map);
    job.title = MapTitle(o, r);
    job.points = std::move(points);
    job.colour = o.mapColour;
    job.region = o.mapRegion;
    mapFault = listmap::Render(job);
    ::close(mapFd);
    if (!mapFault.empty())
      (void)::unlink(o.map.c_str());
  }

  // Each fault is said once; any of them makes the exit status 2.
  std::string replyFault = r.fault;
  if (replyFault.empty() && (r.framing != 0 || !r.end.has_trailer))
    replyFault = "the reply has no trailer";
  int status = r.end.status == 0 ? 0 : 1;
  for (const std::string *fault : {&replyFault, &rawFault, &mapFault})
    if (!fault->empty())
      status = Fault(*fault);
  return status;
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

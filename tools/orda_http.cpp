// orda_http.cpp - orda-http, the HTTP face of a site: a catalogue gateway in the shape of the
// SpatioTemporal Asset Catalog API (collections for the datasets of RESOLV.SRV, items for the
// images, a search with time and bounding-box filters) and a browser page at /ui with a
// table and a map of the images. Every listing runs the dataset's server as a launcher does
// (argument vector, socket pair on descriptors 0 and 1) and reads its reply with the library's
// incremental reply reader; the items are the image records of orda-list (records.h).
//
// HTTP is spoken by the cpp-httplib library behind the gateway's own front (http_front.h): a
// gate thread holds every connection until its whole request has arrived within the limits,
// then a pool of workers handles it; at most --max-children servers run at once, each
// bounded by --timeout. Who a client is comes from its bearer token and the identities file
// (identities.h); every request is written to the access log (access_log.h).
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <semaphore>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "access_log.h"
#include "footprint.h"
#include "http_assets.h"
#include "http_download.h"
#include "http_front.h"
#include "http_gateway.h"
#include "identities.h"
#include "manuals.h"
#include "netaddr.h"
#include "records.h"
#include "scanindex.h"
#include "toolkit.h"
#include "tv/admit.h"

namespace {

using records::Record;

constexpr const char *kStacVersion = "1.0.0";
// A collection's extent is listed again after this time at the latest.
constexpr int kExtentSeconds = 60;
constexpr const char *kOpenApiType = "application/vnd.oai.openapi+json;version=3.0";
constexpr const char *kSchemaType = "application/schema+json";
// The extents kept at most (collections times clients); the cache starts afresh beyond.
constexpr size_t kMaxExtents = 4096;
// Downloads one client address may run at once.
constexpr int kDownloadsPerAddress = 2;
// Bytes of a file read and sent at a time.
constexpr size_t kDownloadChunk = 64 * 1024;

struct Options {
  std::string listen = "127.0.0.1";
  int port = 0;
  std::string portFile;
  std::string baseUrl;
  int maxChildren = 8;
  httpgw::RunConfig run;
  httpfront::Limits limits;
  std::string identities;
  bool hashToken = false;
  std::string accessLog;
  AccessLog::Format accessLogFormat = AccessLog::kText;
  int healthSummaryMinutes = 10;
  netaddr::CidrList trusted; // --trusted-proxy: whose forwarding headers are believed
  std::string cors = "*";    // --cors: the origin browsers may read answers from; "": none
  bool downloads = true;     // --no-downloads clears it
  int maxDownloads = 4;      // --max-downloads: downloads running at once
};

// Whether v is what --cors takes: "*" or one origin, scheme "://" host [":" port], of the
// characters of a host name or address only (nothing that could end or add a header line).
bool CorsOrigin(const std::string &v) {
  if (v == "*")
    return true;
  const size_t sep = v.find("://");
  if (sep == std::string::npos || (v.substr(0, sep) != "http" && v.substr(0, sep) != "https") ||
      sep + 3 == v.size() || v.size() > 255)
    return false;
  for (size_t i = sep + 3; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
      return false;
  }
  return true;
}

int UsageError(const std::string &what) { return tools::UsageError("orda-http", what); }

// Parses the command line. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  tools::ProgramOptions programs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, manuals::kOrdaHttp); rc >= 0)
      return rc;
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaHttp, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string name = opt->name;
    if (name == "--hash-token") {
      o.hashToken = true;
      continue;
    }
    if (name == "--no-downloads") {
      o.downloads = false;
      continue;
    }
    auto number = [&](long lo, long hi, int *out) {
      auto n = tools::ParseNumber(v, lo, hi);
      if (n)
        *out = static_cast<int>(*n);
      return n.has_value();
    };
    std::string error;
    const int taken = tools::TakeProgramOption(name, v, &programs, &error);
    if (taken < 0)
      return UsageError(error);
    if (taken > 0)
      continue;
    if (name == "--listen") {
      in_addr probe{};
      if (::inet_pton(AF_INET, v.c_str(), &probe) != 1)
        return UsageError("--listen needs an IPv4 address: " + v);
      o.listen = v;
    } else if (name == "--port") {
      if (!number(0, 65535, &o.port))
        return UsageError("--port needs a number 0-65535: " + v);
    } else if (name == "--port-file") {
      o.portFile = v;
    } else if (name == "--workdir") {
      o.run.workdir = v;
    } else if (name == "--user") {
      if (v.empty() || v.size() > 4)
        return UsageError("--user needs one to four characters: " + v);
      o.run.user = v;
    } else if (name == "--project") {
      int project = 0;
      if (!number(0, INT32_MAX, &project))
        return UsageError("--project needs a number 0-2147483647: " + v);
      o.run.project = project;
    } else if (name == "--max-children") {
      if (!number(1, 1024, &o.maxChildren))
        return UsageError("--max-children needs a number 1-1024: " + v);
    } else if (name == "--timeout") {
      if (!number(1, 3600, &o.run.timeoutSeconds))
        return UsageError("--timeout needs seconds 1-3600: " + v);
    } else if (name == "--identities") {
      o.identities = v;
    } else if (name == "--request-timeout") {
      if (!number(1, 3600, &o.limits.requestSeconds))
        return UsageError("--request-timeout needs seconds 1-3600: " + v);
    } else if (name == "--idle-timeout") {
      if (!number(1, 3600, &o.limits.idleSeconds))
        return UsageError("--idle-timeout needs seconds 1-3600: " + v);
    } else if (name == "--max-header-lines") {
      if (!number(1, 10000, &o.limits.maxHeaderLines))
        return UsageError("--max-header-lines needs a number 1-10000: " + v);
    } else if (name == "--max-header-bytes") {
      int bytes = 0;
      if (!number(1024, 1048576, &bytes))
        return UsageError("--max-header-bytes needs a number 1024-1048576: " + v);
      o.limits.maxHeaderBytes = static_cast<size_t>(bytes);
    } else if (name == "--max-connections") {
      if (!number(1, 65536, &o.limits.maxConnections))
        return UsageError("--max-connections needs a number 1-65536: " + v);
    } else if (name == "--max-per-address") {
      if (!number(1, 65536, &o.limits.maxPerAddress))
        return UsageError("--max-per-address needs a number 1-65536: " + v);
    } else if (name == "--access-log") {
      o.accessLog = v;
    } else if (name == "--access-log-format") {
      if (v != "text" && v != "json")
        return UsageError("--access-log-format needs text or json: " + v);
      o.accessLogFormat = v == "json" ? AccessLog::kJson : AccessLog::kText;
    } else if (name == "--health-summary") {
      if (!number(1, 1440, &o.healthSummaryMinutes))
        return UsageError("--health-summary needs minutes 1-1440: " + v);
    } else if (name == "--trusted-proxy") {
      if (const std::string why = o.trusted.Add(v); !why.empty())
        return UsageError("--trusted-proxy needs an address block: " + why);
    } else if (name == "--max-downloads") {
      if (!number(1, 1024, &o.maxDownloads))
        return UsageError("--max-downloads needs a number 1-1024: " + v);
    } else if (name == "--cors") {
      if (v != "none" && !CorsOrigin(v))
        return UsageError("--cors needs *, none or an origin such as https://maps.example.org: " +
                          v);
      o.cors = v == "none" ? "" : v;
    } else if (name == "--base-url") {
      if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)
        return UsageError("--base-url needs an http:// or https:// address: " + v);
      while (!v.empty() && v.back() == '/')
        v.pop_back();
      o.baseUrl = v;
    } else {
      return UsageError("unknown option: " + a); // in the table, not handled here
    }
  }
  // The servers start in --workdir: relative program paths are taken from here and now.
  tools::FinishProgramOptions(&programs);
  o.run.routes = programs.routes;
  o.run.dflt = programs.dflt;
  o.run.binDir = programs.binDir;
  return -1;
}

// ---- Answers ----

std::string Dump(const Record &r) {
  return r.dump(-1, ' ', false, Record::error_handler_t::replace);
}

void Json(httplib::Response &res, int status, const Record &body,
          const char *type = "application/json") {
  res.status = status;
  res.set_content(Dump(body), type);
}

// An error answer: {"code": ..., "description": ...} with the status.
void Error(httplib::Response &res, int status, const std::string &description) {
  const char *code = status == 400   ? "BadRequest"
                     : status == 401 ? "Unauthorized"
                     : status == 403 ? "Forbidden"
                     : status == 404 ? "NotFound"
                     : status == 416 ? "RangeNotSatisfiable"
                     : status == 429 ? "TooManyRequests"
                     : status == 503 ? "ServiceUnavailable"
                     : status == 504 ? "GatewayTimeout"
                                     : "BadGateway";
  if (status == 503 || status == 429)
    res.set_header("Retry-After", "5");
  Json(res, status, {{"code", code}, {"description", tools::ValidUtf8(description)}});
}

// Percent-encodes a text for a URL (the HTTP library's encoding of query values).
std::string Encode(const std::string &text) { return httplib::detail::encode_query_param(text); }

// Every value of header name in req, in order.
std::vector<std::string> HeaderLines(const httplib::Request &req, const char *name) {
  std::vector<std::string> out;
  const size_t n = req.get_header_value_count(name);
  for (size_t i = 0; i < n; ++i)
    out.push_back(req.get_header_value(name, i));
  return out;
}

// Who a request runs as: the header words its servers are started with.
struct Who {
  std::string user;
  int32_t project = 0;
  std::string service;
};

bool SameWord(const std::string &a, const char *b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The kind of access list that refuses a request of who for the collection, as the servers'
// admission reads the lists (client address, user, project; each as GROUP.DESCRIPTOR.KIND,
// GROUP.KIND and SERVER.KIND, a kind refusing when it is listed somewhere and matches nowhere
// or cannot be read): "address", "user" or "project", or "" when none refuses now. The server's
// refusal is one status and one message for every kind, so the gateway reads the lists again
// with the library's readers to say which; it never says what they hold. clientAddr is the
// address word the server sees.
std::string RefusingList(const httpgw::Collection &c, const Who &who, int32_t clientAddr) {
  const struct {
    const char *suffix;
    const char *kind;
    int (*read)(const char *, int32_t);
    int32_t value;
  } kinds[] = {
      {"IP", "address", procipfile, clientAddr},
      {"USR", "user", procusrfile, tools::PackWord(who.user)},
      {"PRJ", "project", procprjfile,
       static_cast<int32_t>(htonl(static_cast<uint32_t>(who.project)))},
  };
  std::lock_guard<std::mutex> hold(httpgw::LibraryLock());
  for (const auto &k : kinds) {
    bool listed = false, matched = false;
    for (const std::string &base :
         {c.group + "." + c.descriptor + ".", c.group + ".", std::string("SERVER.")}) {
      const int rc = k.read((base + k.suffix).c_str(), k.value);
      if (rc == kListUnreadable)
        return k.kind;
      matched = matched || rc == 0;
      listed = listed || rc > 0;
    }
    if (listed && !matched)
      return k.kind;
  }
  return "";
}

// ---- The gateway ----

class Gateway {
public:
  // o and ids (null: no identities file) stay in place for the gateway's life (the port of o
  // is set once the socket is bound).
  Gateway(const Options &o, const identities::Table *ids)
      : o_(o), ids_(ids), slots_(o.maxChildren) {}

  void Install(httplib::Server &s);

private:
  using Route = std::function<void(const httplib::Request &, httplib::Response &, const Who &)>;
  // The handler that runs route for a client the identities admit.
  httplib::Server::Handler Guard(Route route) const;
  // Who the client of req is. False, and the answer set (401 or 400 with a Bearer challenge),
  // when its token is bad or it has none and anonymous requests are not served.
  bool Identify(const httplib::Request &req, httplib::Response &res, Who *who) const;
  std::string Base(const httplib::Request &req) const;
  // The client's address for the servers (ORDA_CLIENT_ADDR): the peer's, or the one a trusted
  // proxy's forwarding headers name.
  std::string ClientOf(const httplib::Request &req) const;
  // The client's address as the logs show it (the access log, the error lines): the peer's, or
  // "CLIENT via PEER" when a trusted proxy named the client ("unknown" when it could not be
  // read).
  std::string ClientAddress(const httplib::Request &req) const;
  // The client of req as its forwarding headers and the trusted proxies make it; nullopt when
  // the peer has no address.
  std::optional<netaddr::ForwardedClient> Forwarded(const httplib::Request &req) const;
  Record Link(const std::string &rel, const std::string &href, const char *type = nullptr,
              const char *method = nullptr) const;
  // The collections of the table; false (and the answer set) when the table cannot be read.
  bool Collections(httplib::Response &res, std::vector<httpgw::Collection> *out);
  const httpgw::Collection *Find(const std::vector<httpgw::Collection> &all, const std::string &id);
  // The collection named id into *out; false (and the answer set: 404, or the table's fault)
  // when there is none.
  bool Named(const std::string &id, httplib::Response &res, httpgw::Collection *out);
  // The collection's object; its extent as the listing for req's client gives it.
  Record CollectionObject(const httplib::Request &req, const Who &who, const httpgw::Collection &c);
  // The extent of c's whole listing for req's client ({"spatial": ..., "temporal": ...}),
  // from the cache while the scan index's files are unchanged and for kExtentSeconds at most.
  Record Extent(const httplib::Request &req, const Who &who, const httpgw::Collection &c);
  Record MakeItem(const std::string &base, const httpgw::Collection &c, const T0ReplyImage &image,
                  const notes::ImageNote *note) const;
  // The media type of the files of c's server (korvanix: HDF, pelixond: netCDF).
  const char *MediaType(const httpgw::Collection &c) const;
  // The item named id in c's listing for req's client into *item (and its file's path into
  // *path, "" when the server sent no note); false, and the answer set, when there is none or
  // the listing failed.
  bool FindItem(const httplib::Request &req, httplib::Response &res, const Who &who,
                const httpgw::Collection &c, const std::string &id, Record *item,
                std::string *path);
  void Data(const httplib::Request &req, httplib::Response &res, const Who &who);
  // Runs the server of c for the request text as who, with a server slot (waited for at most
  // the time-out), each image to sink. False, and the answer set, when the run did not end in
  // a reply the listing can use (busy slots, a refusal, a failed server).
  bool Run(const httplib::Request &req, httplib::Response &res, const Who &who,
           const httpgw::Collection &c, const std::string &text, const httpgw::ImageSink &sink);
  // Lists the collections for q into a FeatureCollection; self is the URL path of the listing.
  void List(const httplib::Request &req, httplib::Response &res, const Who &who,
            const std::vector<httpgw::Collection> &cols, const httpgw::Query &q,
            const httpgw::Params &params, const std::string &self);
  void Items(const httplib::Request &req, httplib::Response &res, const Who &who);
  void Item(const httplib::Request &req, httplib::Response &res, const Who &who);
  void Search(const httplib::Request &req, httplib::Response &res, const Who &who,
              const httpgw::Params &params);

  const Options &o_;
  const identities::Table *ids_;
  std::counting_semaphore<1024> slots_;
  struct KnownExtent {
    std::string stamp; // the scan index's stat identity when it was made
    std::chrono::steady_clock::time_point made;
    Record extent;
  };
  std::mutex extentsLock_;
  std::map<std::string, KnownExtent> extents_; // by collection and client (Extent)
  // The downloads running, in all and per client address.
  std::mutex downloadsLock_;
  int downloads_ = 0;
  std::map<std::string, int> downloadsOf_;

public:
  // A download's place among those running; given back when the last copy goes.
  struct DownloadSlot {
    DownloadSlot(Gateway &g, const std::string &address);
    DownloadSlot(DownloadSlot &&other) noexcept
        : gw(other.gw), address(std::move(other.address)), ok(other.ok),
          perAddress(other.perAddress) {
      other.ok = false;
    }
    DownloadSlot(const DownloadSlot &) = delete;
    DownloadSlot &operator=(const DownloadSlot &) = delete;
    DownloadSlot &operator=(DownloadSlot &&) = delete;
    ~DownloadSlot();
    Gateway &gw;
    std::string address;
    bool ok = false;
    bool perAddress = false; // refused for the address's share (else for the total)
  };
};

Gateway::DownloadSlot::DownloadSlot(Gateway &g, const std::string &a) : gw(g), address(a) {
  std::lock_guard<std::mutex> hold(gw.downloadsLock_);
  perAddress = gw.downloadsOf_[address] >= kDownloadsPerAddress;
  ok = !perAddress && gw.downloads_ < gw.o_.maxDownloads;
  if (!ok) {
    if (gw.downloadsOf_[address] == 0)
      gw.downloadsOf_.erase(address);
    return;
  }
  ++gw.downloads_;
  ++gw.downloadsOf_[address];
}

Gateway::DownloadSlot::~DownloadSlot() {
  if (!ok)
    return;
  std::lock_guard<std::mutex> hold(gw.downloadsLock_);
  --gw.downloads_;
  if (--gw.downloadsOf_[address] <= 0)
    gw.downloadsOf_.erase(address);
}

httplib::Server::Handler Gateway::Guard(Route route) const {
  return [this, route](const httplib::Request &req, httplib::Response &res) {
    Who who;
    if (Identify(req, res, &who))
      route(req, res, who);
  };
}

bool Gateway::Identify(const httplib::Request &req, httplib::Response &res, Who *who) const {
  httpfront::Exchange *note = httpfront::CurrentExchange();
  if (note != nullptr)
    note->client = ClientAddress(req);
  who->user = o_.run.user;
  who->project = o_.run.project;
  who->service = o_.run.service;
  auto challenge = [&res](int status, const char *error, const std::string &description) {
    std::string value = "Bearer realm=\"orda\"";
    if (error != nullptr)
      value += std::string(", error=\"") + error + "\"";
    res.set_header("WWW-Authenticate", value);
    Error(res, status, description);
    return false;
  };
  if (ids_ != nullptr) {
    const size_t given = req.get_header_value_count("Authorization");
    if (given == 0) {
      if (!ids_->anonymous)
        return challenge(401, nullptr, "this gateway serves only clients with a bearer token");
    } else {
      const std::string auth = req.get_header_value("Authorization");
      const size_t blank = auth.find(' ');
      if (given != 1 || blank == std::string::npos)
        return challenge(400, "invalid_request", "the Authorization header is malformed");
      if (!SameWord(auth.substr(0, blank), "Bearer"))
        return challenge(401, nullptr, "this gateway takes bearer tokens only");
      const identities::Entry *e = identities::Find(*ids_, auth.substr(blank + 1));
      if (e == nullptr)
        return challenge(401, "invalid_token", "the token is not known");
      who->user = e->who.user;
      who->project = e->who.project;
      if (!e->who.service.empty())
        who->service = e->who.service;
    }
  }
  if (note != nullptr)
    note->user = who->user;
  return true;
}

std::string Gateway::Base(const httplib::Request &req) const {
  if (!o_.baseUrl.empty())
    return o_.baseUrl;
  // The Host the client named, when it is a plain host name or address with a port.
  std::string host = req.get_header_value("Host");
  bool plain = !host.empty() && host.size() < 256;
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    plain = plain && (std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']');
  }
  if (plain)
    return "http://" + host;
  return "http://" + o_.listen + ":" + std::to_string(o_.port);
}

std::optional<netaddr::ForwardedClient> Gateway::Forwarded(const httplib::Request &req) const {
  const auto peer = netaddr::Parse(req.remote_addr);
  if (!peer)
    return std::nullopt;
  return netaddr::ClientOfRequest(*peer, o_.trusted, HeaderLines(req, "Forwarded"),
                                  HeaderLines(req, "X-Forwarded-For"));
}

std::string Gateway::ClientOf(const httplib::Request &req) const {
  const auto client = Forwarded(req);
  // A peer without an address has no address the lists could match: never exempt.
  return client ? netaddr::ClientValue(*client) : "unknown";
}

std::string Gateway::ClientAddress(const httplib::Request &req) const {
  const auto client = Forwarded(req);
  if (!client || !client->forwarded)
    return req.remote_addr;
  return (client->address ? netaddr::Text(*client->address) : std::string("unknown")) + " via " +
         req.remote_addr;
}

Record Gateway::Link(const std::string &rel, const std::string &href, const char *type,
                     const char *method) const {
  Record l = {{"rel", rel}, {"href", href}};
  if (type != nullptr)
    l["type"] = type;
  if (method != nullptr)
    l["method"] = method;
  return l;
}

bool Gateway::Collections(httplib::Response &res, std::vector<httpgw::Collection> *out) {
  std::string why = httpgw::ReadCollections(out);
  if (!why.empty()) {
    std::fprintf(stderr, "orda-http: %s\n", why.c_str());
    Error(res, 502, "the dataset table cannot be read");
    return false;
  }
  return true;
}

const httpgw::Collection *Gateway::Find(const std::vector<httpgw::Collection> &all,
                                        const std::string &id) {
  for (const auto &c : all)
    if (c.Id() == id)
      return &c;
  return nullptr;
}

bool Gateway::Named(const std::string &id, httplib::Response &res, httpgw::Collection *out) {
  std::vector<httpgw::Collection> all;
  if (!Collections(res, &all))
    return false;
  const httpgw::Collection *c = Find(all, id);
  if (c == nullptr) {
    Error(res, 404, "no collection " + id);
    return false;
  }
  *out = *c;
  return true;
}

Record Gateway::CollectionObject(const httplib::Request &req, const Who &who,
                                 const httpgw::Collection &c) {
  const std::string base = Base(req);
  const std::string self = base + "/collections/" + Encode(c.Id());
  const std::string title = tools::ValidUtf8(c.comment.empty() ? c.Id() : c.comment);
  return {{"type", "Collection"},
          {"stac_version", kStacVersion},
          {"id", tools::ValidUtf8(c.Id())},
          {"title", title},
          {"description", title},
          {"license", "proprietary"},
          {"itemType", "feature"},
          {"extent", Extent(req, who, c)},
          {"orda:group", tools::ValidUtf8(c.group)},
          {"orda:descriptor", tools::ValidUtf8(c.descriptor)},
          {"links",
           {Link("self", self, "application/json"), Link("root", base + "/", "application/json"),
            Link("parent", base + "/", "application/json"),
            Link("items", self + "/items", "application/geo+json"),
            Link("http://www.opengis.net/def/rel/ogc/1.0/queryables", self + "/queryables",
                 kSchemaType)}}};
}

// The stat identity of the scan index's file and its write-ahead log: a change of either
// (a listing that examined files, orda-index) changes it.
std::string ScanIndexStamp() {
  bool off = false;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(httpgw::LibraryLock());
    path = ScanIndex::Where(&off);
  }
  std::string stamp = path;
  for (const std::string &file : {path, path + "-wal"}) {
    struct stat st {};
    if (path.empty() || ::stat(file.c_str(), &st) != 0) {
      stamp += " -";
      continue;
    }
    stamp += " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
             std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
  }
  return stamp;
}

Record Gateway::Extent(const httplib::Request &req, const Who &who, const httpgw::Collection &c) {
  // Admission may give each client another listing: one extent per collection and client.
  const std::string key = c.Id() + "\n" + who.user + "\n" + std::to_string(who.project) + "\n" +
                          who.service + "\n" + ClientOf(req);
  const auto now = std::chrono::steady_clock::now();
  {
    const std::string stamp = ScanIndexStamp();
    std::lock_guard<std::mutex> hold(extentsLock_);
    const auto it = extents_.find(key);
    if (it != extents_.end() && it->second.stamp == stamp &&
        now - it->second.made < std::chrono::seconds(kExtentSeconds))
      return it->second.extent;
  }
  bool any = false, crosses = false;
  double west = 180, south = 90, east = -180, north = -90;
  std::string first, last; // start times, "YYYY-MM-DDTHH:MM:SSZ" compare as times
  auto sink = [&](const T0ReplyImage &image, const notes::ImageNote *note) {
    const Record item = MakeItem("", c, image, note);
    if (item.contains("bbox")) {
      const Record &b = item["bbox"];
      const double w = b[0], s = b[1], e = b[2], n = b[3];
      any = true;
      crosses = crosses || w > e;
      west = std::min(west, w), south = std::min(south, s);
      east = std::max(east, e), north = std::max(north, n);
    }
    const Record &t = item["properties"]["datetime"];
    if (t.is_string()) {
      const std::string text = t;
      if (first.empty() || text < first)
        first = text;
      if (last.empty() || text > last)
        last = text;
    }
    return true;
  };
  httplib::Response ignored;
  const bool listed = Run(req, ignored, who, c, httpgw::RequestText(c, httpgw::Query{}), sink);
  Record bbox = {-180, -90, 180, 90};
  if (listed && any && !crosses)
    bbox = {west, south, east, north};
  else if (listed && any)
    bbox = {-180, south, 180, north};
  Record interval = Record::array({nullptr, nullptr});
  if (listed && !first.empty())
    interval = Record::array({first, last});
  const Record extent = {{"spatial", {{"bbox", Record::array({bbox})}}},
                         {"temporal", {{"interval", Record::array({interval})}}}};
  // The index as the listing left it (a run writes its records and counts there).
  const std::string stamp = ScanIndexStamp();
  std::lock_guard<std::mutex> hold(extentsLock_);
  if (extents_.size() >= kMaxExtents)
    extents_.clear();
  extents_[key] = {stamp, now, extent};
  return extent;
}

// The item id of an image: its file's base name as the server's note gives it, else (no note,
// or a name that cannot be an id) its position.
std::string ItemId(const T0ReplyImage &image, const notes::ImageNote *note) {
  if (note != nullptr) {
    std::string name = httpdl::BaseName(note->path);
    if (httpdl::PlainName(name))
      return name;
  }
  return std::to_string(image.directory.word[0]);
}

// The footprint's box of an item with a Polygon or MultiPolygon geometry; null for a Point or
// none.
std::unique_ptr<std::array<double, 4>> FootprintBox(const Record &item) {
  const auto g = item.find("geometry");
  const auto b = item.find("bbox");
  if (g == item.end() || !g->is_object() || b == item.end() || b->size() != 4)
    return nullptr;
  const std::string type = g->value("type", "");
  if (type != "Polygon" && type != "MultiPolygon")
    return nullptr;
  return std::make_unique<std::array<double, 4>>(
      std::array<double, 4>{(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
}

// The item of an image: the Feature of orda-list's record with the catalogue's members.
Record Gateway::MakeItem(const std::string &base, const httpgw::Collection &c,
                         const T0ReplyImage &image, const notes::ImageNote *note) const {
  Record feature;
  {
    std::lock_guard<std::mutex> hold(httpgw::LibraryLock());
    feature = records::ImageFeature(tools::Dataset{c.group, c.descriptor}, image);
  }
  const Record &p = feature["properties"];
  const std::string collectionUrl = base + "/collections/" + Encode(c.Id());
  const std::string id = tools::ValidUtf8(ItemId(image, note));
  const std::string itemUrl = collectionUrl + "/items/" + Encode(id);
  Record props = {{"datetime", p.value("start_time", Record())}};
  props.update(p);
  Record item = {{"type", "Feature"},
                 {"stac_version", kStacVersion},
                 {"id", id},
                 {"collection", tools::ValidUtf8(c.Id())},
                 {"geometry", feature["geometry"]}};
  footprint::Shape shape;
  if (note != nullptr && note->outline.size() >= 3)
    shape = footprint::Geometry(note->outline);
  if (!shape.geometry.is_null()) {
    // The footprint from the file's own geolocation, as the server noted its outline.
    item["geometry"] = std::move(shape.geometry);
    item["bbox"] = shape.bbox;
  } else if (!feature["geometry"].is_null()) {
    const Record &xy = feature["geometry"]["coordinates"];
    item["bbox"] = {xy[0], xy[1], xy[0], xy[1]};
  }
  item["properties"] = std::move(props);
  item["links"] = {Link("self", itemUrl, "application/geo+json"),
                   Link("collection", collectionUrl, "application/json"),
                   Link("parent", collectionUrl, "application/json"),
                   Link("root", base + "/", "application/json")};
  item["assets"] = Record::object();
  if (o_.downloads && note != nullptr && id != std::to_string(image.directory.word[0])) {
    Record data = {
        {"href", itemUrl + "/data"}, {"type", MediaType(c)}, {"roles", {"data"}}, {"title", id}};
    struct stat st {};
    if (::stat(note->path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      data["file:size"] = static_cast<int64_t>(st.st_size);
    item["assets"]["data"] = std::move(data);
  }
  return item;
}

const char *Gateway::MediaType(const httpgw::Collection &c) const {
  std::string program = o_.run.dflt;
  for (const tools::Route &r : o_.run.routes)
    if (r.group == c.group) {
      program = r.program;
      break;
    }
  const std::string name = httpdl::BaseName(program);
  return name == "korvanix"   ? "application/x-hdf"
         : name == "pelixond" ? "application/netcdf"
                              : "application/octet-stream";
}

bool Gateway::Run(const httplib::Request &req, httplib::Response &res, const Who &who,
                  const httpgw::Collection &c, const std::string &text,
                  const httpgw::ImageSink &sink) {
  // The servers run with the words of who the client is.
  httpgw::RunConfig run = o_.run;
  run.user = who.user;
  run.project = who.project;
  run.service = who.service;
  const int32_t addr = httpgw::ServerAddressWord(req.local_addr);
  // The client the servers account and admit: the HTTP peer, or the client a trusted proxy
  // names.
  const std::string client = ClientOf(req);
  // A server slot, waited for at most the time-out.
  if (!slots_.try_acquire_for(std::chrono::seconds(o_.run.timeoutSeconds))) {
    Error(res, 503, "all " + std::to_string(o_.maxChildren) + " server slots are busy");
    return false;
  }
  httpgw::RunEnd end;
  try {
    end = httpgw::RunListing(run, c, text, addr, client, sink);
  } catch (...) {
    slots_.release();
    throw;
  }
  slots_.release();
  httpfront::Exchange *note = httpfront::CurrentExchange();
  if (note != nullptr && end.kind == httpgw::RunEnd::kCompleted)
    note->serverStatus = end.status;
  const int status = httpgw::HttpStatus(end);
  if (status == 200)
    return true;
  std::string what = end.kind == httpgw::RunEnd::kCompleted
                         ? "the server answered " + std::to_string(end.status) + ": " + end.message
                         : end.fault;
  std::fprintf(stderr, "orda-http: %s client=%s \"%s\": %s\n",
               tools::EscapeText(req.remote_addr).c_str(), tools::EscapeText(client).c_str(),
               tools::EscapeText(text).c_str(), tools::EscapeText(what).c_str());
  if (status == 403 && end.status == -1) {
    // The server's admission refused: the client learns which kind of list, not its lines.
    // The server checks the address the gateway handed it (0 for a client without one).
    const auto parsed = netaddr::Parse(client);
    const int32_t word = parsed && netaddr::IsV4(*parsed) ? netaddr::V4Word(*parsed) : 0;
    const std::string kind = RefusingList(c, who, word);
    if (!kind.empty())
      what += " (refused by the " + kind + " list)";
  }
  Error(res, status, tools::ValidUtf8(c.Id()) + ": " + what);
  return false;
}

void Gateway::List(const httplib::Request &req, httplib::Response &res, const Who &who,
                   const std::vector<httpgw::Collection> &cols, const httpgw::Query &q,
                   const httpgw::Params &params, const std::string &self) {
  const std::string base = Base(req);
  Record features = Record::array();
  long matched = 0;
  // Without a time or area filter every image matches: only the page's own are made items.
  const bool filtered = q.hasBbox || q.start || q.end;
  for (const auto &c : cols) {
    auto sink = [&](const T0ReplyImage &image, const notes::ImageNote *note) {
      const bool room = static_cast<long>(features.size()) < q.limit;
      if (!filtered) {
        if (++matched > q.offset && room)
          features.push_back(MakeItem(base, c, image, note));
        return true;
      }
      Record item = MakeItem(base, c, image, note);
      if (!httpgw::Matches(q, item["properties"], FootprintBox(item).get()))
        return true;
      // Every match is counted (numberMatched); the page takes those past the offset.
      if (++matched > q.offset && room)
        features.push_back(std::move(item));
      return true;
    };
    if (!Run(req, res, who, c, httpgw::RequestText(c, q), sink))
      return;
  }

  Record links = {Link("self", base + self, "application/geo+json"),
                  Link("root", base + "/", "application/json")};
  const long returned = static_cast<long>(features.size());
  auto page = [&](const char *rel, long offset) {
    httpgw::Params at = params;
    at.erase("offset");
    if (offset > 0)
      at.emplace("offset", std::to_string(offset));
    links.push_back(
        Link(rel, httplib::append_query_params(base + self, at), "application/geo+json", "GET"));
  };
  if (q.offset + returned < matched)
    page("next", q.offset + returned);
  if (q.offset > 0)
    page("prev", std::max(0L, std::min(q.offset, matched) - q.limit));
  Record body = {{"type", "FeatureCollection"},
                 {"features", std::move(features)},
                 {"numberMatched", matched},
                 {"numberReturned", returned},
                 {"links", std::move(links)}};
  Json(res, 200, body, "application/geo+json");
}

void Gateway::Items(const httplib::Request &req, httplib::Response &res, const Who &who) {
  httpgw::Collection c;
  if (!Named(req.matches[1], res, &c))
    return;
  httpgw::Params params(req.params.begin(), req.params.end());
  httpgw::Query q;
  std::string why = httpgw::ParseQuery(params, &q);
  if (why.empty() && !q.collections.empty())
    why = "unknown parameter: collections";
  if (!why.empty())
    return Error(res, 400, why);
  List(req, res, who, {c}, q, params, "/collections/" + Encode(c.Id()) + "/items");
}

bool Gateway::FindItem(const httplib::Request &req, httplib::Response &res, const Who &who,
                       const httpgw::Collection &c, const std::string &id, Record *item,
                       std::string *path) {
  bool found = false;
  auto sink = [&](const T0ReplyImage &image, const notes::ImageNote *note) {
    if (ItemId(image, note) != id)
      return true;
    *item = MakeItem(Base(req), c, image, note);
    *path = note != nullptr ? note->path : "";
    found = true;
    return false; // the first of the name; the rest of the reply is drained
  };
  if (!Run(req, res, who, c, httpgw::RequestText(c, httpgw::Query{}), sink))
    return false;
  if (!found)
    Error(res, 404, "no item " + tools::ValidUtf8(id) + " in " + tools::ValidUtf8(c.Id()));
  return found;
}

void Gateway::Item(const httplib::Request &req, httplib::Response &res, const Who &who) {
  httpgw::Collection c;
  if (!Named(req.matches[1], res, &c))
    return;
  const std::string id = req.matches[2];
  if (!httpdl::PlainName(id))
    return Error(res, 404, "no item " + tools::ValidUtf8(id));
  Record item;
  std::string path;
  if (FindItem(req, res, who, c, id, &item, &path))
    Json(res, 200, item, "application/geo+json");
}

// A file of a listing being sent: its descriptor, closed when the last holder goes.
struct SentFile {
  int fd = -1;
  ~SentFile() {
    if (fd >= 0)
      ::close(fd);
  }
};

void Gateway::Data(const httplib::Request &req, httplib::Response &res, const Who &who) {
  httpgw::Collection c;
  if (!o_.downloads)
    return Error(res, 404, "this gateway serves no files");
  if (!Named(req.matches[1], res, &c))
    return;
  const std::string id = req.matches[2];
  if (!httpdl::PlainName(id))
    return Error(res, 404, "no item " + tools::ValidUtf8(id));
  // At most two downloads of one client address at once, and --max-downloads of all: a slow
  // reader holds a worker for as long as it reads.
  DownloadSlot slot(*this, req.remote_addr);
  if (!slot.ok) {
    if (slot.perAddress)
      return Error(res, 429,
                   "this client has " + std::to_string(kDownloadsPerAddress) +
                       " downloads running");
    return Error(res, 503, "all " + std::to_string(o_.maxDownloads) + " downloads are running");
  }
  Record item;
  std::string path;
  if (!FindItem(req, res, who, c, id, &item, &path))
    return;
  if (path.empty())
    return Error(res, 404, "no file is known for item " + tools::ValidUtf8(id));
  std::vector<std::string> stores;
  {
    std::lock_guard<std::mutex> hold(httpgw::LibraryLock());
    stores = httpdl::StoresOfMask(c.mask, std::getenv("TVPATH"));
  }
  auto file = std::make_shared<SentFile>();
  httpdl::OpenedFile opened;
  if (const std::string why = httpdl::OpenInside(path, stores, &opened); !why.empty()) {
    std::fprintf(stderr, "orda-http: %s: not served: %s\n", tools::EscapeText(path).c_str(),
                 why.c_str());
    return Error(res, 404, "no file for item " + tools::ValidUtf8(id));
  }
  file->fd = opened.fd;
  const int64_t size = opened.st.st_size;
  res.set_header("ETag", httpdl::ETag(opened.st));
  res.set_header("Last-Modified", httpdl::HttpDate(opened.st.st_mtim.tv_sec));
  res.set_header("Accept-Ranges", "bytes");
  std::optional<std::string> since;
  if (req.has_header("If-Modified-Since"))
    since = req.get_header_value("If-Modified-Since");
  if (httpdl::NotModified(HeaderLines(req, "If-None-Match"), since, opened.st)) {
    res.status = 304;
    return;
  }
  httpdl::ByteRange range{0, size - 1};
  httpdl::RangeAsk ask = httpdl::RangeAsk::kWhole;
  // If-Range: a range only of the file the client has (its entity tag or date).
  const std::string ifRange = req.get_header_value("If-Range");
  if (req.has_header("Range") && (ifRange.empty() || ifRange == httpdl::ETag(opened.st) ||
                                  ifRange == httpdl::HttpDate(opened.st.st_mtim.tv_sec)))
    ask = httpdl::ParseRange(req.get_header_value("Range"), size, &range);
  if (ask == httpdl::RangeAsk::kUnsatisfiable) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return Error(res, 416, "no byte of the range is in the file");
  }
  if (ask == httpdl::RangeAsk::kPart) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.last) + "/" + std::to_string(size));
  } else {
    res.status = 200;
    range = {0, size - 1};
  }
  const int64_t first = range.first;
  const size_t length = size == 0 ? 0 : static_cast<size_t>(range.last - range.first + 1);
  auto shared = std::make_shared<DownloadSlot>(std::move(slot));
  res.set_content_provider(
      length, MediaType(c),
      [file, first, shared](size_t offset, size_t want, httplib::DataSink &sink) {
        // One chunk a call: the file is never read whole into memory.
        std::vector<char> chunk(std::min<size_t>(want, kDownloadChunk));
        const ssize_t got = ::pread(file->fd, chunk.data(), chunk.size(),
                                    static_cast<off_t>(first + static_cast<int64_t>(offset)));
        if (got <= 0)
          return false; // the file shrank or failed: the answer ends short
        return sink.write(chunk.data(), static_cast<size_t>(got));
      },
      [file, shared](bool) {});
}

void Gateway::Search(const httplib::Request &req, httplib::Response &res, const Who &who,
                     const httpgw::Params &params) {
  std::vector<httpgw::Collection> all;
  if (!Collections(res, &all))
    return;
  httpgw::Query q;
  std::string why = httpgw::ParseQuery(params, &q);
  if (!why.empty())
    return Error(res, 400, why);
  std::vector<httpgw::Collection> cols;
  if (q.collections.empty())
    cols = all;
  for (const auto &id : q.collections) {
    const httpgw::Collection *c = Find(all, id);
    if (c == nullptr)
      return Error(res, 404, "no collection " + id);
    cols.push_back(*c);
  }
  List(req, res, who, cols, q, params, "/search");
}

// The world outline as GeoJSON: one MultiLineString of the shore segments built into the
// program, coordinates to a hundredth of a degree.
const std::string &WorldOutline() {
  static const std::string outline = [] {
    Record lines = Record::array();
    Record line = Record::array();
    std::istringstream in(http_assets::kWorldOutline);
    std::string row;
    auto flush = [&] {
      if (line.size() >= 2)
        lines.push_back(line);
      line = Record::array();
    };
    while (std::getline(in, row)) {
      if (row.empty() || row[0] == '>') {
        flush();
        continue;
      }
      double lon = 0, lat = 0;
      if (std::sscanf(row.c_str(), "%lf %lf", &lon, &lat) == 2)
        line.push_back({std::round(lon * 100) / 100, std::round(lat * 100) / 100});
    }
    flush();
    Record features = Record::array();
    if (!lines.empty())
      features.push_back({{"type", "Feature"},
                          {"properties", {{"name", "shorelines"}}},
                          {"geometry", {{"type", "MultiLineString"}, {"coordinates", lines}}}});
    return Dump({{"type", "FeatureCollection"}, {"features", features}});
  }();
  return outline;
}

// The conformance classes the landing page and /conformance declare: the STAC API's, and
// OGC API Features' core and GeoJSON classes under OGC's definitions register, whose path the
// identifiers below are built on. Clients compare them byte for byte.
Record ConformsTo() {
  const std::string stac = "https://api.stacspec.org/v1.0.0/";
  const std::string ogcFeatures =
      std::string("http://www.opengis.net/") + "s" + "pec/ogcapi-features-1/1.0/conf/";
  return {stac + "core",        stac + "collections", stac + "ogcapi-features",
          stac + "item-search", ogcFeatures + "core", ogcFeatures + "geojson",
          ogcFeatures + "oas30"};
}

// The queryables of a collection (or of the search, id empty): what the listing parameters
// filter, as a JSON Schema.
Record Queryables(const std::string &self) {
  return {{"$schema", "https://json-schema.org/draft/2019-09/schema"},
          {"$id", self},
          {"type", "object"},
          {"title", "What the listings filter"},
          {"properties",
           {{"datetime",
             {{"title", "Start time of the image (parameter datetime)"},
              {"type", "string"},
              {"format", "date-time"}}},
            {"geometry",
             {{"title", "Footprint of the image (parameter bbox)"},
              {"$ref", "https://geojson.org/schema/Geometry.json"}}},
            {"satellite",
             {{"title", "Satellite number, the SS word (parameter satellite)"},
              {"type", "integer"},
              {"minimum", 1},
              {"maximum", 9999}}},
            {"band",
             {{"title", "Band number (parameter band: B or B,E)"},
              {"type", "integer"},
              {"minimum", 1},
              {"maximum", 99}}}}},
          {"additionalProperties", true}};
}

// The OpenAPI 3.0 document of the endpoints this gateway serves (base: the server's address).
Record OpenApi(const std::string &base, bool downloads) {
  auto ref = [](const std::string &what) { return Record{{"$ref", "#/components/" + what}}; };
  auto json = [](const char *type, Record schema) {
    return Record{{type, {{"schema", std::move(schema)}}}};
  };
  auto answer = [](const char *what, Record content = nullptr) {
    Record r = {{"description", what}};
    if (!content.is_null())
      r["content"] = std::move(content);
    return r;
  };
  const Record anyObject = {{"type", "object"}};
  const Record errorContent = json("application/json", ref("schemas/exception"));
  auto faults = [&](Record responses, std::initializer_list<const char *> codes) {
    for (const char *code : codes)
      responses[code] = ref(std::string("responses/") + code);
    return responses;
  };
  auto get = [&](const char *id, const char *summary, Record parameters, Record responses) {
    Record op = {{"operationId", id}, {"summary", summary}, {"responses", std::move(responses)}};
    if (!parameters.empty())
      op["parameters"] = std::move(parameters);
    return op;
  };
  const Record listing = {ref("parameters/datetime"),  ref("parameters/bbox"),
                          ref("parameters/limit"),     ref("parameters/offset"),
                          ref("parameters/positions"), ref("parameters/satellite"),
                          ref("parameters/band")};
  Record searchParams = listing;
  searchParams.push_back(ref("parameters/collections"));
  const Record page = json("application/geo+json", ref("schemas/featureCollection"));
  const Record paths = {
      {"/",
       {{"get", get("getLandingPage", "Landing page", Record::array(),
                    faults({{"200", answer("The landing page", json("application/json", anyObject))}},
                           {"401"}))}}},
      {"/conformance",
       {{"get", get("getConformanceDeclaration", "Conformance classes", Record::array(),
                    faults({{"200", answer("The conformance classes",
                                           json("application/json", anyObject))}},
                           {"401"}))}}},
      {"/api",
       {{"get", get("getApi", "This document", Record::array(),
                    {{"200", answer("The OpenAPI document", json(kOpenApiType, anyObject))}})}}},
      {"/collections",
       {{"get", get("getCollections", "The collections (datasets)", Record::array(),
                    faults({{"200", answer("The collections", json("application/json", anyObject))}},
                           {"401", "502"}))}}},
      {"/collections/{collectionId}",
       {{"get", get("describeCollection", "One collection", {ref("parameters/collectionId")},
                    faults({{"200", answer("The collection", json("application/json", anyObject))}},
                           {"401", "404", "502"}))}}},
      {"/collections/{collectionId}/queryables",
       {{"get", get("getQueryables", "What the listings of a collection filter",
                    {ref("parameters/collectionId")},
                    faults({{"200", answer("A JSON Schema", json(kSchemaType, anyObject))}},
                           {"401", "404"}))}}},
      {"/collections/{collectionId}/items",
       {{"get",
         get("getFeatures", "The images of a collection",
             [&] {
               Record p = listing;
               p.insert(p.begin(), ref("parameters/collectionId"));
               return p;
             }(),
             faults({{"200", answer("A page of items", page)}},
                    {"400", "401", "403", "404", "502", "503", "504"}))}}},
      {"/collections/{collectionId}/items/{featureId}",
       {{"get", get("getFeature", "One image by its item id",
                    {ref("parameters/collectionId"), ref("parameters/featureId")},
                    faults({{"200", answer("The item", json("application/geo+json", anyObject))}},
                           {"401", "403", "404", "502", "503", "504"}))}}},
      {"/search",
       {{"get", get("getItemSearch", "Items of several collections", searchParams,
                    faults({{"200", answer("A page of items", page)}},
                           {"400", "401", "403", "404", "502", "503", "504"}))},
        {"post",
         {{"operationId", "postItemSearch"},
          {"summary", "Items of several collections, the parameters as a JSON object"},
          {"requestBody",
           {{"required", true}, {"content", json("application/json", anyObject)}}},
          {"responses", faults({{"200", answer("A page of items", page)}},
                               {"400", "401", "403", "404", "502", "503", "504"})}}}}},
      {"/healthz",
       {{"get", get("getHealth", "Whether the dataset table can be read", Record::array(),
                    {{"200", answer("Healthy", json("application/json", anyObject))},
                     {"503", answer("Failing", json("application/json", anyObject))}})}}},
  };
  Record allPaths = paths;
  if (downloads)
    allPaths["/collections/{collectionId}/items/{featureId}/data"] = {
        {"get", get("getItemData", "The image's file (Range, If-None-Match, If-Modified-Since)",
                    {ref("parameters/collectionId"), ref("parameters/featureId")},
                    faults({{"200", answer("The whole file",
                                           {{"application/octet-stream", Record::object()}})},
                            {"206", answer("A byte range of the file",
                                           {{"application/octet-stream", Record::object()}})},
                            {"304", answer("Not modified")},
                            {"416", answer("No satisfiable range")}},
                           {"401", "403", "404", "502", "503", "504"}))}};
  auto parameter = [](const char *name, const char *in, const char *description, Record schema,
                      bool required = false, bool explode = true) {
    Record p = {{"name", name},
                {"in", in},
                {"description", description},
                {"required", required},
                {"schema", std::move(schema)}};
    if (!explode)
      p["style"] = "form", p["explode"] = false;
    return p;
  };
  const Record text = {{"type", "string"}};
  const Record parameters = {
      {"collectionId",
       parameter("collectionId", "path", "Collection id: GROUP.DESCRIPTOR", text, true)},
      {"featureId", parameter("featureId", "path", "Item id: the file's name", text, true)},
      {"datetime", parameter("datetime", "query",
                             "An RFC 3339 date-time or date, or START/END (.. or nothing for an "
                             "open end): the images' start times",
                             text)},
      {"bbox",
       parameter(
           "bbox", "query", "WEST,SOUTH,EAST,NORTH in degrees (west above east crosses 180)",
           {{"type", "array"}, {"minItems", 4}, {"maxItems", 4}, {"items", {{"type", "number"}}}},
           false, false)},
      {"limit", parameter("limit", "query", "Items on a page",
                          {{"type", "integer"},
                           {"minimum", 1},
                           {"maximum", httpgw::kMaxLimit},
                           {"default", httpgw::kDefaultLimit}})},
      {"offset", parameter("offset", "query", "Matching items skipped before the page",
                           {{"type", "integer"}, {"minimum", 0}, {"default", 0}})},
      {"positions", parameter("positions", "query", "ALL, B or B,E: the images' positions", text)},
      {"satellite", parameter("satellite", "query", "Satellite number (SS)",
                              {{"type", "integer"}, {"minimum", 1}, {"maximum", 9999}})},
      {"band", parameter("band", "query", "ALL, B or B,E: the bands", text)},
      {"collections", parameter("collections", "query", "Collection ids",
                                {{"type", "array"}, {"items", text}}, false, false)},
  };
  Record responses = Record::object();
  for (const auto &[code, what] : {std::pair<const char *, const char *>{"400", "A bad parameter"},
                                   {"401", "No token or a bad token"},
                                   {"403", "Admission refused the request"},
                                   {"404", "No such collection or item"},
                                   {"502", "The server failed"},
                                   {"503", "The server was busy or no slot was free"},
                                   {"504", "The server did not finish in time"}})
    responses[code] = answer(what, errorContent);
  const Record schemas = {
      {"exception",
       {{"type", "object"},
        {"required", {"code"}},
        {"properties", {{"code", text}, {"description", text}}}}},
      {"featureCollection",
       {{"type", "object"},
        {"required", {"type", "features"}},
        {"properties",
         {{"type", {{"type", "string"}, {"enum", {"FeatureCollection"}}}},
          {"features", {{"type", "array"}, {"items", anyObject}}},
          {"numberMatched", {{"type", "integer"}, {"minimum", 0}}},
          {"numberReturned", {{"type", "integer"}, {"minimum", 0}}},
          {"links", {{"type", "array"}, {"items", anyObject}}}}}}},
  };
  return {
      {"openapi", "3.0.3"},
      {"info",
       {{"title", "Image directories"},
        {"version", "1.0.0"},
        {"description", "The site's image directories: datasets as collections, images as items"}}},
      {"servers", {{{"url", base}}}},
      {"paths", std::move(allPaths)},
      {"components",
       {{"parameters", parameters},
        {"responses", std::move(responses)},
        {"schemas", schemas},
        {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}}};
}

void Gateway::Install(httplib::Server &s) {
  s.Get("/", Guard([this](const httplib::Request &req, httplib::Response &res, const Who &) {
          const std::string base = Base(req);
          Record body = {{"type", "Catalog"},
                         {"stac_version", kStacVersion},
                         {"id", "orda"},
                         {"title", "Image directories"},
                         {"description",
                          "The site's image directories: datasets as collections, images as items"},
                         {"conformsTo", ConformsTo()},
                         {"links",
                          {Link("self", base + "/", "application/json"),
                           Link("root", base + "/", "application/json"),
                           Link("conformance", base + "/conformance", "application/json"),
                           Link("data", base + "/collections", "application/json"),
                           Link("search", base + "/search", "application/geo+json", "GET"),
                           Link("search", base + "/search", "application/geo+json", "POST"),
                           Link("service-desc", base + "/api", kOpenApiType),
                           Link("service-doc", base + "/ui", "text/html")}}};
          Json(res, 200, body);
        }));
  s.Get("/conformance", Guard([](const httplib::Request &, httplib::Response &res, const Who &) {
          Json(res, 200, {{"conformsTo", ConformsTo()}});
        }));
  s.Get("/collections",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          std::vector<httpgw::Collection> all;
          if (!Collections(res, &all))
            return;
          const std::string base = Base(req);
          Record list = Record::array();
          for (const auto &c : all)
            list.push_back(CollectionObject(req, who, c));
          Json(res, 200,
               {{"collections", list},
                {"links",
                 {Link("self", base + "/collections", "application/json"),
                  Link("root", base + "/", "application/json")}}});
        }));
  s.Get(R"(/collections/([^/]+))",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          httpgw::Collection c;
          if (Named(req.matches[1], res, &c))
            Json(res, 200, CollectionObject(req, who, c));
        }));
  s.Get("/api", Guard([this](const httplib::Request &req, httplib::Response &res, const Who &) {
          Json(res, 200, OpenApi(Base(req), o_.downloads), kOpenApiType);
        }));
  s.Get(R"(/collections/([^/]+)/queryables)",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &) {
          httpgw::Collection c;
          if (Named(req.matches[1], res, &c))
            Json(res, 200, Queryables(Base(req) + "/collections/" + Encode(c.Id()) + "/queryables"),
                 kSchemaType);
        }));
  s.Get("/queryables",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &) {
          Json(res, 200, Queryables(Base(req) + "/queryables"), kSchemaType);
        }));
  s.Get(R"(/collections/([^/]+)/items)",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          Items(req, res, who);
        }));
  s.Get(R"(/collections/([^/]+)/items/([^/]+)/data)",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          Data(req, res, who);
        }));
  s.Get(R"(/collections/([^/]+)/items/([^/]+))",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          Item(req, res, who);
        }));
  s.Get("/search",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          Search(req, res, who, httpgw::Params(req.params.begin(), req.params.end()));
        }));
  s.Post("/search",
         Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
           httpgw::Params params;
           std::string why = httpgw::BodyParams(req.body, &params);
           if (!why.empty())
             return Error(res, 400, why);
           Search(req, res, who, params);
         }));
  // The balancer's health check: served to anyone, token or not.
  s.Get("/healthz", [this](const httplib::Request &req, httplib::Response &res) {
    if (httpfront::Exchange *note = httpfront::CurrentExchange())
      note->client = ClientAddress(req);
    std::vector<httpgw::Collection> all;
    std::string why = httpgw::ReadCollections(&all);
    if (!why.empty())
      return Json(res, 503, {{"status", "failing"}, {"description", why}});
    Json(res, 200, {{"status", "ok"}, {"collections", all.size()}});
  });
  s.Get("/ui", Guard([](const httplib::Request &, httplib::Response &res, const Who &) {
          res.set_content(http_assets::kUiHtml, "text/html; charset=utf-8");
        }));
  // The page's map library, from the program itself: the page works with no other server.
  struct Asset {
    const char *path, *text, *type;
  };
  for (const Asset &a :
       {Asset{"/ui/leaflet.js", http_assets::kLeafletJs, "text/javascript; charset=utf-8"},
        Asset{"/ui/leaflet.css", http_assets::kLeafletCss, "text/css; charset=utf-8"}})
    s.Get(a.path, Guard([a](const httplib::Request &, httplib::Response &res, const Who &) {
            if (*a.text == '\0')
              return Error(res, 404, "the map library was not built into this orda-http");
            res.set_header("Cache-Control", "public, max-age=86400");
            res.set_content(a.text, a.type);
          }));
  s.Get("/world.geojson", Guard([](const httplib::Request &, httplib::Response &res, const Who &) {
          res.set_content(WorldOutline(), "application/geo+json");
        }));
  // Only a download answers a Range header, with the checks of its own (Data); the HTTP
  // library would cut any other answer to the range asked. The request object is the library's
  // own, not a constant.
  s.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
    const_cast<httplib::Request &>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (!o_.cors.empty()) {
    // Pages of another origin may read every answer; a preflight is answered on any path,
    // without credentials (it carries none), so the real request then meets the identities.
    s.set_default_headers({{"Access-Control-Allow-Origin", o_.cors},
                           {"Access-Control-Expose-Headers",
                            "Content-Length, Content-Range, ETag, Last-Modified, Accept-Ranges, "
                            "WWW-Authenticate, Retry-After"}});
    s.Options(".*", [this](const httplib::Request &req, httplib::Response &res) {
      if (httpfront::Exchange *note = httpfront::CurrentExchange())
        note->client = ClientAddress(req);
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers",
                     "Authorization, Content-Type, Range, If-None-Match, If-Modified-Since");
      res.set_header("Access-Control-Max-Age", "600");
      res.set_header("Allow", "GET, HEAD, POST, OPTIONS");
    });
  }
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request &req, httplib::Response &res) {
        if (res.status == 404 && res.body.empty())
          Error(res, 404, "no such resource: " + req.path);
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_exception_handler(
      [](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "internal fault";
        try {
          std::rethrow_exception(ep);
        } catch (const std::bad_alloc &) {
          what = "out of memory";
        } catch (const std::exception &e) {
          what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "orda-http: %s\n", what.c_str());
        res.status = 500;
        res.set_content(Dump({{"code", "InternalServerError"}, {"description", what}}),
                        "application/json");
      });
}

// --hash-token: reads one token from standard input and prints its identities-file line.
int HashToken(const Options &o) {
  std::string token;
  for (int ch; (ch = std::getchar()) != EOF && ch != '\n';) {
    if (token.size() > 4096)
      break;
    token += static_cast<char>(ch);
  }
  if (!token.empty() && token.back() == '\r')
    token.pop_back();
  const std::string why = identities::CheckToken(token);
  if (!why.empty())
    return UsageError("--hash-token: " + why);
  std::printf("token %s user=%s project=%d\n", identities::Hex(identities::Sha256(token)).c_str(),
              o.run.user.c_str(), o.run.project);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  if (o.hashToken)
    return HashToken(o);
  std::signal(SIGPIPE, SIG_IGN);

  identities::Table ids;
  if (!o.identities.empty()) {
    const std::string why = identities::Load(o.identities, &ids);
    if (!why.empty())
      return UsageError(why);
  }
  AccessLog log;
  if (const std::string why = log.Open(o.accessLog, o.accessLogFormat, o.healthSummaryMinutes);
      !why.empty())
    return UsageError(why);

  // The listings, and room for the cheap pages; an answer is written within --timeout.
  o.limits.workers = o.maxChildren + 4;
  o.limits.writeSeconds = o.run.timeoutSeconds;
  httpfront::Server server(
      o.limits, [&log](const httpfront::Exchange &e) { log.Write(e); }, [&log] { log.Tick(); });
  server.set_payload_max_length(static_cast<size_t>(o.limits.maxBodyBytes));
  Gateway gateway(o, o.identities.empty() ? nullptr : &ids);
  gateway.Install(server);

  const int port = server.Bind(o.listen, o.port);
  if (port <= 0)
    return UsageError("cannot listen on " + o.listen + ":" + std::to_string(o.port) + ": " +
                      std::strerror(errno));
  o.port = port;
  if (!o.portFile.empty()) {
    FILE *f = std::fopen(o.portFile.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%d\n", port) < 0 || std::fclose(f) != 0)
      return UsageError("cannot write the port file " + o.portFile);
  }
  std::printf("orda-http: listening on %s:%d\n", o.listen.c_str(), port);
  std::fflush(stdout);

  // SIGINT and SIGTERM are taken by one thread of their own, which stops the server; every
  // other thread (the gate and its workers are made by Run below) has them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  (void)pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread waiter([&server, stops] {
    int sig = 0;
    (void)sigwait(&stops, &sig);
    server.Stop();
  });
  (void)server.Run();
  log.Finish();
  // The waiter ends with the process when the server stopped for another reason.
  waiter.detach();
  return 0;
}

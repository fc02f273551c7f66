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
#include <optional>
#include <pthread.h>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "access_log.h"
#include "http_assets.h"
#include "http_front.h"
#include "http_gateway.h"
#include "identities.h"
#include "netaddr.h"
#include "records.h"
#include "toolkit.h"
#include "tv/admit.h"

namespace {

using records::Record;

const char kUsage[] =
    "usage: orda-http [OPTIONS]\n"
    "\n"
    "Serves the site's image directories over HTTP as a catalogue: the datasets of RESOLV.SRV\n"
    "as collections, their images as GeoJSON items, a search with time and bounding-box\n"
    "filters, and a browser page with a map at /ui. Each listing runs the dataset's server.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR          IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N               TCP port (default 0: a free port is chosen); the address and\n"
    "                         port are printed on standard output as\n"
    "                         \"orda-http: listening on ADDR:PORT\"\n"
    "  --port-file FILE       also write the chosen port number to FILE\n"
    "  --route GROUP=PROGRAM  run PROGRAM for datasets of GROUP (repeatable; default\n"
    "                         MODIS=korvanix and TMI=pelixond)\n"
    "  --routes FILE          read routes from FILE: one GROUP=PROGRAM per line, *=PROGRAM\n"
    "                         for the default, # starts a comment line\n"
    "  --default PROGRAM      run PROGRAM for any other group\n"
    "  --bin-dir DIR          where a PROGRAM without a slash is found (default: the\n"
    "                         directory of orda-http itself)\n"
    "  --workdir DIR          working directory of the servers (default: the current one)\n"
    "  --user NAME            the user word of a request without a token, at most four\n"
    "                         characters (default HTTP)\n"
    "  --project N            the project number of a request without a token (default 0)\n"
    "  --identities FILE      bearer tokens (as SHA-256 digests) and the user, project and\n"
    "                         service words they stand for, and whether requests without a\n"
    "                         token are served (see the README); refused when it is not a\n"
    "                         regular file or other accounts may write it\n"
    "  --hash-token           read a token from standard input, print its line for the\n"
    "                         identities file (with the --user and --project words) and exit\n"
    "  --max-children N       servers running at once, at most (default 8); a listing that\n"
    "                         finds none free within --timeout is answered 503\n"
    "  --timeout SEC          time a server has for its whole reply (default 60)\n"
    "  --base-url URL         the address links start with (default: http:// and the Host\n"
    "                         the client named)\n"
    "  --request-timeout SEC  time for a whole request, from its first byte to its last\n"
    "                         (default 10; answered 408 beyond)\n"
    "  --idle-timeout SEC     time a connection waits for its first or next request\n"
    "                         (default 5)\n"
    "  --max-header-lines N   header lines of a request (default 100; answered 431 beyond)\n"
    "  --max-header-bytes N   bytes of the request line and header lines (default 32768;\n"
    "                         answered 431 beyond, 414 for a longer request line)\n"
    "  --max-connections N    open connections of all clients (default 256); the excess is\n"
    "                         answered 503 at once\n"
    "  --max-per-address N    open connections of one client address (default 16); the\n"
    "                         excess is answered 429 at once\n"
    "  --access-log FILE      append the access log to FILE (default and \"-\": standard\n"
    "                         error)\n"
    "  --access-log-format F  text (default) or json: one JSON object per line\n"
    "  --health-summary MIN   minutes between the summary lines of the /healthz checks,\n"
    "                         which are counted, not logged one by one (default 10)\n"
    "  --trusted-proxy CIDR   a proxy whose Forwarded (for=) or X-Forwarded-For header names\n"
    "                         the client (repeatable; IPv4 or IPv6, e.g. 127.0.0.1/32); from\n"
    "                         any other peer these headers are ignored\n"
    "  --version              show the version\n"
    "  --help                 show this text\n"
    "\n"
    "Endpoints: / (landing page), /conformance, /collections, /collections/ID,\n"
    "/collections/ID/items, /collections/ID/items/POSITION, /search (GET and POST),\n"
    "/healthz, /ui, /world.geojson. Listing parameters: datetime, bbox, limit, offset,\n"
    "positions, satellite, band (and collections for /search).\n"
    "The servers inherit the environment (TVPATH, ORDA_LOGGING, ORDA_THROTTLE, ...), with\n"
    "ORDA_CLIENT_ADDR set to the HTTP client's address for their access lists and records.\n"
    "Exit status 0 after SIGINT or SIGTERM, 2 for a usage or start-up fault.\n";

constexpr const char *kStacVersion = "1.0.0";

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
};

int UsageError(const std::string &what) { return tools::UsageError("orda-http", what); }

// Parses the command line. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  tools::ProgramOptions programs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, "orda-http", kUsage); rc >= 0)
      return rc;
    if (a == "--hash-token") {
      o.hashToken = true;
      continue;
    }
    if (i + 1 >= argc)
      return UsageError("unknown option or missing value: " + a);
    std::string v = argv[++i];
    auto number = [&](long lo, long hi, int *out) {
      auto n = tools::ParseNumber(v, lo, hi);
      if (n)
        *out = static_cast<int>(*n);
      return n.has_value();
    };
    std::string error;
    const int taken = tools::TakeProgramOption(a, v, &programs, &error);
    if (taken < 0)
      return UsageError(error);
    if (taken > 0)
      continue;
    if (a == "--listen") {
      in_addr probe{};
      if (::inet_pton(AF_INET, v.c_str(), &probe) != 1)
        return UsageError("--listen needs an IPv4 address: " + v);
      o.listen = v;
    } else if (a == "--port") {
      if (!number(0, 65535, &o.port))
        return UsageError("--port needs a number 0-65535: " + v);
    } else if (a == "--port-file") {
      o.portFile = v;
    } else if (a == "--workdir") {
      o.run.workdir = v;
    } else if (a == "--user") {
      if (v.empty() || v.size() > 4)
        return UsageError("--user needs one to four characters: " + v);
      o.run.user = v;
    } else if (a == "--project") {
      int project = 0;
      if (!number(0, INT32_MAX, &project))
        return UsageError("--project needs a number 0-2147483647: " + v);
      o.run.project = project;
    } else if (a == "--max-children") {
      if (!number(1, 1024, &o.maxChildren))
        return UsageError("--max-children needs a number 1-1024: " + v);
    } else if (a == "--timeout") {
      if (!number(1, 3600, &o.run.timeoutSeconds))
        return UsageError("--timeout needs seconds 1-3600: " + v);
    } else if (a == "--identities") {
      o.identities = v;
    } else if (a == "--request-timeout") {
      if (!number(1, 3600, &o.limits.requestSeconds))
        return UsageError("--request-timeout needs seconds 1-3600: " + v);
    } else if (a == "--idle-timeout") {
      if (!number(1, 3600, &o.limits.idleSeconds))
        return UsageError("--idle-timeout needs seconds 1-3600: " + v);
    } else if (a == "--max-header-lines") {
      if (!number(1, 10000, &o.limits.maxHeaderLines))
        return UsageError("--max-header-lines needs a number 1-10000: " + v);
    } else if (a == "--max-header-bytes") {
      int bytes = 0;
      if (!number(1024, 1048576, &bytes))
        return UsageError("--max-header-bytes needs a number 1024-1048576: " + v);
      o.limits.maxHeaderBytes = static_cast<size_t>(bytes);
    } else if (a == "--max-connections") {
      if (!number(1, 65536, &o.limits.maxConnections))
        return UsageError("--max-connections needs a number 1-65536: " + v);
    } else if (a == "--max-per-address") {
      if (!number(1, 65536, &o.limits.maxPerAddress))
        return UsageError("--max-per-address needs a number 1-65536: " + v);
    } else if (a == "--access-log") {
      o.accessLog = v;
    } else if (a == "--access-log-format") {
      if (v != "text" && v != "json")
        return UsageError("--access-log-format needs text or json: " + v);
      o.accessLogFormat = v == "json" ? AccessLog::kJson : AccessLog::kText;
    } else if (a == "--health-summary") {
      if (!number(1, 1440, &o.healthSummaryMinutes))
        return UsageError("--health-summary needs minutes 1-1440: " + v);
    } else if (a == "--trusted-proxy") {
      if (const std::string why = o.trusted.Add(v); !why.empty())
        return UsageError("--trusted-proxy needs an address block: " + why);
    } else if (a == "--base-url") {
      if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)
        return UsageError("--base-url needs an http:// or https:// address: " + v);
      while (!v.empty() && v.back() == '/')
        v.pop_back();
      o.baseUrl = v;
    } else {
      return UsageError("unknown option: " + a);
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
                     : status == 503 ? "ServiceUnavailable"
                     : status == 504 ? "GatewayTimeout"
                                     : "BadGateway";
  if (status == 503)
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
  Record CollectionObject(const std::string &base, const httpgw::Collection &c) const;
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
};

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

Record Gateway::CollectionObject(const std::string &base, const httpgw::Collection &c) const {
  const std::string self = base + "/collections/" + Encode(c.Id());
  const std::string title = tools::ValidUtf8(c.comment.empty() ? c.Id() : c.comment);
  return {{"type", "Collection"},
          {"stac_version", kStacVersion},
          {"id", tools::ValidUtf8(c.Id())},
          {"title", title},
          {"description", title},
          {"license", "proprietary"},
          {"extent",
           {{"spatial", {{"bbox", {{-180, -90, 180, 90}}}}},
            {"temporal", {{"interval", {{nullptr, nullptr}}}}}}},
          {"orda:group", tools::ValidUtf8(c.group)},
          {"orda:descriptor", tools::ValidUtf8(c.descriptor)},
          {"links",
           {Link("self", self, "application/json"), Link("root", base + "/", "application/json"),
            Link("parent", base + "/", "application/json"),
            Link("items", self + "/items", "application/geo+json")}}};
}

void Gateway::List(const httplib::Request &req, httplib::Response &res, const Who &who,
                   const std::vector<httpgw::Collection> &cols, const httpgw::Query &q,
                   const httpgw::Params &params, const std::string &self) {
  const std::string base = Base(req);
  // The servers run with the words of who the client is.
  httpgw::RunConfig run = o_.run;
  run.user = who.user;
  run.project = who.project;
  run.service = who.service;
  int32_t addr = httpgw::ServerAddressWord(req.local_addr);
  // The client the servers account and admit: the HTTP peer, or the client a trusted proxy
  // names.
  const std::string client = ClientOf(req);
  Record features = Record::array();
  long matched = 0;
  bool more = false;
  for (const auto &c : cols) {
    if (more)
      break;
    const std::string text = httpgw::RequestText(c, q);
    const tools::Dataset ds{c.group, c.descriptor};
    const std::string collection = tools::ValidUtf8(c.Id());
    const std::string itemsUrl = base + "/collections/" + Encode(c.Id()) + "/items/";
    auto sink = [&](const T0ReplyImage &image) {
      Record feature;
      {
        std::lock_guard<std::mutex> hold(httpgw::LibraryLock());
        feature = records::ImageFeature(ds, image);
      }
      const Record &p = feature["properties"];
      if (!httpgw::Matches(q, p))
        return true;
      if (++matched <= q.offset)
        return true;
      if (static_cast<long>(features.size()) >= q.limit) {
        more = true;
        return false;
      }
      const std::string id = std::to_string(image.directory.word[0]);
      Record props = {{"datetime", p.value("start_time", Record())}};
      props.update(p);
      Record item = {{"type", "Feature"},
                     {"stac_version", kStacVersion},
                     {"id", id},
                     {"collection", collection},
                     {"geometry", feature["geometry"]}};
      if (!feature["geometry"].is_null()) {
        const Record &xy = feature["geometry"]["coordinates"];
        item["bbox"] = {xy[0], xy[1], xy[0], xy[1]};
      }
      item["properties"] = std::move(props);
      item["links"] = {
          Link("self", itemsUrl + id, "application/geo+json"),
          Link("collection", base + "/collections/" + Encode(c.Id()), "application/json"),
          Link("root", base + "/", "application/json")};
      item["assets"] = Record::object();
      features.push_back(std::move(item));
      return true;
    };

    // A server slot, waited for at most the time-out.
    if (!slots_.try_acquire_for(std::chrono::seconds(o_.run.timeoutSeconds))) {
      Error(res, 503, "all " + std::to_string(o_.maxChildren) + " server slots are busy");
      return;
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
    if (status != 200) {
      std::string what =
          end.kind == httpgw::RunEnd::kCompleted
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
      Error(res, status, collection + ": " + what);
      return;
    }
  }

  Record links = {Link("self", base + self, "application/geo+json"),
                  Link("root", base + "/", "application/json")};
  if (more) {
    httpgw::Params next = params;
    next.erase("offset");
    next.emplace("offset", std::to_string(q.offset + static_cast<long>(features.size())));
    links.push_back(Link("next", httplib::append_query_params(base + self, next),
                         "application/geo+json", "GET"));
  }
  const long returned = static_cast<long>(features.size());
  Record body = {{"type", "FeatureCollection"},
                 {"features", std::move(features)},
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

void Gateway::Item(const httplib::Request &req, httplib::Response &res, const Who &who) {
  httpgw::Collection c;
  if (!Named(req.matches[1], res, &c))
    return;
  auto position = tools::ParseNumber(std::string(req.matches[2]), 1, 99999);
  if (!position)
    return Error(res, 404, "no item " + std::string(req.matches[2]));
  httpgw::Query q;
  q.firstPosition = q.lastPosition = *position;
  q.limit = 1;
  httplib::Response list;
  List(req, list, who, {c}, q, {}, "/collections/" + Encode(c.Id()) + "/items");
  if (list.status != 200) {
    res = list;
    return;
  }
  Record body = Record::parse(list.body);
  for (auto &f : body["features"])
    if (f["id"] == std::to_string(*position))
      return Json(res, 200, f, "application/geo+json");
  Error(res, 404, "no item " + std::to_string(*position) + " in " + c.Id());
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
          stac + "item-search", ogcFeatures + "core", ogcFeatures + "geojson"};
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
                           Link("service-doc", base + "/ui", "text/html")}}};
          Json(res, 200, body);
        }));
  s.Get("/conformance", Guard([](const httplib::Request &, httplib::Response &res, const Who &) {
          Json(res, 200, {{"conformsTo", ConformsTo()}});
        }));
  s.Get("/collections",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &) {
          std::vector<httpgw::Collection> all;
          if (!Collections(res, &all))
            return;
          const std::string base = Base(req);
          Record list = Record::array();
          for (const auto &c : all)
            list.push_back(CollectionObject(base, c));
          Json(res, 200,
               {{"collections", list},
                {"links",
                 {Link("self", base + "/collections", "application/json"),
                  Link("root", base + "/", "application/json")}}});
        }));
  s.Get(R"(/collections/([^/]+))",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &) {
          httpgw::Collection c;
          if (Named(req.matches[1], res, &c))
            Json(res, 200, CollectionObject(Base(req), c));
        }));
  s.Get(R"(/collections/([^/]+)/items)",
        Guard([this](const httplib::Request &req, httplib::Response &res, const Who &who) {
          Items(req, res, who);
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

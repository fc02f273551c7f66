// orda_http.cpp - orda-http, the HTTP face of a site: a catalogue gateway in the shape of the
// SpatioTemporal Asset Catalog API (collections for the datasets of RESOLV.SRV, items for the
// images, a search with time and bounding-box filters) and a browser page at /ui with a
// table and a map of the images. Every listing runs the dataset's server as a launcher does
// (argument vector, socket pair on descriptors 0 and 1) and reads its reply with the library's
// incremental reply reader; the items are the image records of orda-list (records.h).
//
// HTTP is spoken by the cpp-httplib library. Requests are served by a pool of threads; at
// most --max-children servers run at once, each bounded by --timeout.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "http_assets.h"
#include "http_gateway.h"
#include "netaddr.h"
#include "records.h"
#include "toolkit.h"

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
    "  --user NAME            the user word of every request, at most four characters\n"
    "                         (default HTTP)\n"
    "  --project N            the project number of every request (default 0)\n"
    "  --max-children N       servers running at once, at most (default 8); a listing that\n"
    "                         finds none free within --timeout is answered 503\n"
    "  --timeout SEC          time a server has for its whole reply (default 60)\n"
    "  --base-url URL         the address links start with (default: http:// and the Host\n"
    "                         the client named)\n"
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

// ---- The gateway ----

class Gateway {
public:
  // o stays in place for the gateway's life (its port is set once the socket is bound).
  explicit Gateway(const Options &o) : o_(o), slots_(o.maxChildren) {}

  void Install(httplib::Server &s);

private:
  std::string Base(const httplib::Request &req) const;
  // The client's address for the servers (ORDA_CLIENT_ADDR): the peer's, or the one a trusted
  // proxy's forwarding headers name.
  std::string ClientOf(const httplib::Request &req) const;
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
  void List(const httplib::Request &req, httplib::Response &res,
            const std::vector<httpgw::Collection> &cols, const httpgw::Query &q,
            const httpgw::Params &params, const std::string &self);
  void Items(const httplib::Request &req, httplib::Response &res);
  void Item(const httplib::Request &req, httplib::Response &res);
  void Search(const httplib::Request &req, httplib::Response &res, const httpgw::Params &params);

  const Options &o_;
  std::counting_semaphore<1024> slots_;
};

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

std::string Gateway::ClientOf(const httplib::Request &req) const {
  const auto peer = netaddr::Parse(req.remote_addr);
  if (!peer)
    return "unknown"; // no address the lists could match, never exempt
  auto lines = [&req](const char *name) {
    std::vector<std::string> out;
    const size_t n = req.get_header_value_count(name);
    for (size_t i = 0; i < n; ++i)
      out.push_back(req.get_header_value(name, i));
    return out;
  };
  return netaddr::ClientValue(
      netaddr::ClientOfRequest(*peer, o_.trusted, lines("Forwarded"), lines("X-Forwarded-For")));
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

void Gateway::List(const httplib::Request &req, httplib::Response &res,
                   const std::vector<httpgw::Collection> &cols, const httpgw::Query &q,
                   const httpgw::Params &params, const std::string &self) {
  const std::string base = Base(req);
  int32_t addr = httpgw::ServerAddressWord(req.local_addr);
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
      end = httpgw::RunListing(o_.run, c, text, addr, sink, client);
    } catch (...) {
      slots_.release();
      throw;
    }
    slots_.release();
    const int status = httpgw::HttpStatus(end);
    if (status != 200) {
      std::string what =
          end.kind == httpgw::RunEnd::kCompleted
              ? "the server answered " + std::to_string(end.status) + ": " + end.message
              : end.fault;
      std::fprintf(stderr, "orda-http: %s client=%s \"%s\": %s\n", req.remote_addr.c_str(),
                   client.c_str(), text.c_str(), what.c_str());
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

void Gateway::Items(const httplib::Request &req, httplib::Response &res) {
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
  List(req, res, {c}, q, params, "/collections/" + Encode(c.Id()) + "/items");
}

void Gateway::Item(const httplib::Request &req, httplib::Response &res) {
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
  List(req, list, {c}, q, {}, "/collections/" + Encode(c.Id()) + "/items");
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

void Gateway::Search(const httplib::Request &req, httplib::Response &res,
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
  List(req, res, cols, q, params, "/search");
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
  s.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
    const std::string base = Base(req);
    Record body = {
        {"type", "Catalog"},
        {"stac_version", kStacVersion},
        {"id", "orda"},
        {"title", "Image directories"},
        {"description", "The site's image directories: datasets as collections, images as items"},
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
  });
  s.Get("/conformance", [](const httplib::Request &, httplib::Response &res) {
    Json(res, 200, {{"conformsTo", ConformsTo()}});
  });
  s.Get("/collections", [this](const httplib::Request &req, httplib::Response &res) {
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
  });
  s.Get(R"(/collections/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
    httpgw::Collection c;
    if (Named(req.matches[1], res, &c))
      Json(res, 200, CollectionObject(Base(req), c));
  });
  s.Get(R"(/collections/([^/]+)/items)",
        [this](const httplib::Request &req, httplib::Response &res) { Items(req, res); });
  s.Get(R"(/collections/([^/]+)/items/([^/]+))",
        [this](const httplib::Request &req, httplib::Response &res) { Item(req, res); });
  s.Get("/search", [this](const httplib::Request &req, httplib::Response &res) {
    Search(req, res, httpgw::Params(req.params.begin(), req.params.end()));
  });
  s.Post("/search", [this](const httplib::Request &req, httplib::Response &res) {
    httpgw::Params params;
    std::string why = httpgw::BodyParams(req.body, &params);
    if (!why.empty())
      return Error(res, 400, why);
    Search(req, res, params);
  });
  s.Get("/healthz", [](const httplib::Request &, httplib::Response &res) {
    std::vector<httpgw::Collection> all;
    std::string why = httpgw::ReadCollections(&all);
    if (!why.empty())
      return Json(res, 503, {{"status", "failing"}, {"description", why}});
    Json(res, 200, {{"status", "ok"}, {"collections", all.size()}});
  });
  s.Get("/ui", [](const httplib::Request &, httplib::Response &res) {
    res.set_content(http_assets::kUiHtml, "text/html; charset=utf-8");
  });
  s.Get("/world.geojson", [](const httplib::Request &, httplib::Response &res) {
    res.set_content(WorldOutline(), "application/geo+json");
  });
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

} // namespace

int main(int argc, char **argv) {
  Options o;
  int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  std::signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  const size_t threads =
      static_cast<size_t>(o.maxChildren) + 4; // the listings, and room for the cheap pages
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_read_timeout(std::chrono::seconds(10));
  server.set_write_timeout(std::chrono::seconds(o.run.timeoutSeconds));
  server.set_payload_max_length(64 * 1024);
  Gateway gateway(o);
  gateway.Install(server);

  int port = o.port;
  if (port == 0)
    port = server.bind_to_any_port(o.listen);
  else if (!server.bind_to_port(o.listen, port))
    port = -1;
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
  // other thread (the pool is made by the listen below) has them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  (void)pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread waiter([&server, stops] {
    int sig = 0;
    (void)sigwait(&stops, &sig);
    server.stop();
  });
  server.listen_after_bind();
  // The waiter ends with the process when the server stopped for another reason.
  waiter.detach();
  return 0;
}

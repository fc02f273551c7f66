// listmap.cpp - the map of a listing (see listmap.h). Exports the functions of listmap.h; the
// drawing child and its file writers are file-local. The child works in a private temporary
// directory (its working directory, the mapping library's user and temporary directory and
// HOME), so no settings file of the user's changes the picture; it writes every text that came
// from a peer or a user into data files, never into the options of a mapping module. No
// process-wide state in this process.
#include "listmap.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if TV_HAVE_GMT
#include <gmt.h>
#endif

namespace listmap {

namespace {

// Rounds v down (or up) to a multiple of step.
double Snap(double v, double step, bool up) {
  return (up ? std::ceil(v / step) : std::floor(v / step)) * step;
}

#if TV_HAVE_GMT

// A graticule step that gives about six lines over span degrees.
double GridStep(double span) {
  for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0})
    if (span / step <= 8)
      return step;
  return 60.0;
}

std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// A text for a text data file: one line, '@' (the mapping library's escape) doubled, control
// characters as blanks.
std::string PlainText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '@')
      out += "@@";
    else if (static_cast<unsigned char>(c) < 32 || c == 127)
      out += ' ';
    else
      out += c;
  }
  return out;
}

bool WriteText(const char *name, const std::string &text) {
  FILE *f = std::fopen(name, "w");
  if (f == nullptr)
    return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Runs one module with the argument words; true when it succeeded.
bool Module(void *api, const char *module, std::vector<std::string> args) {
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = GMT_Call_Module(api, module, static_cast<int>(args.size()),
                           args.empty() ? nullptr : argv.data());
  if (rc != 0)
    std::fprintf(stderr, "orda-list: the map's %s step failed (%d)\n", module, rc);
  return rc == 0;
}

// Copies the file name to descriptor fd; true when all of it was written.
bool CopyTo(const char *name, int fd) {
  int in = ::open(name, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok)
      break;
  }
  ::close(in);
  return ok;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  (void)::remove(path);
  return 0;
}

// The drawing, in the child, inside its temporary directory. 0 when the picture was written.
int Draw(const Job &job) {
  const Region r = job.region ? *job.region : AutoRegion(job.points);
  const std::string region =
      "-R" + Num(r.west) + "/" + Num(r.east) + "/" + Num(r.south) + "/" + Num(r.north);
  const std::string projection = "-JQ" + Num(kWidthCm) + "c";
  const double step = GridStep(std::max(r.east - r.west, r.north - r.south));

  // The data files: markers per colour group, labels, title.
  std::string labels;
  const bool labelled = job.points.size() <= kMaxLabels;
  struct Group {
    int32_t satellite;
    std::string name;  // the legend entry
    std::string lines; // "lon lat" lines
  };
  std::vector<Group> groups;
  std::string timed; // "lon lat hour" lines
  for (const Point &p : job.points) {
    const std::string at = Num(p.lon) + " " + Num(p.lat);
    if (job.colour == Colour::kTime) {
      timed += at + " " + Num(p.hour) + "\n";
    } else {
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const Group &e) { return e.satellite == p.satellite; });
      if (g == groups.end())
        g = groups.insert(groups.end(),
                          {p.satellite, p.satellite_name.empty() ? "other" : p.satellite_name, ""});
      g->lines += at + "\n";
    }
    if (labelled)
      labels += at + " " + PlainText(p.label) + "\n";
  }
  // The footprints: one file of line segments per satellite.
  std::vector<Group> outlined;
  for (const Point &p : job.points) {
    if (p.outline.empty())
      continue;
    auto g = std::find_if(outlined.begin(), outlined.end(),
                          [&](const Group &e) { return e.satellite == p.satellite; });
    if (g == outlined.end())
      g = outlined.insert(outlined.end(), {p.satellite, "", ""});
    for (const auto &ring : p.outline) {
      g->lines += ">\n";
      for (const footprint::LonLat &q : ring)
        g->lines += Num(q[0]) + " " + Num(q[1]) + "\n";
    }
  }
  if (!WriteText("title.txt", PlainText(job.title) + "\n") || !WriteText("labels.txt", labels) ||
      !WriteText("timed.txt", timed))
    return 1;

  void *api = GMT_Create_Session("orda-list", 2, GMT_SESSION_NOEXIT | GMT_SESSION_RUNMODE, nullptr);
  if (api == nullptr)
    return 1;
  const std::string raster =
      job.format == "png" ? "E" + std::to_string(kDpi) + ",A+m0.3c" : "A+m0.3c";
  bool ok = Module(api, "begin", {"-Ve"}) && Module(api, "figure", {"map", job.format, raster}) &&
            Module(api, "coast",
                   {region, projection, "-Dl", "-A2000", "-Gbeige", "-Slightblue", "-W0.25p,gray40",
                    "-Bxa" + Num(step) + "g" + Num(step), "-Bya" + Num(step) + "g" + Num(step),
                    "-BWSne"});
  // Footprints first, under the markers; straight in longitude and latitude (-A), as the
  // geometry's edges are.
  for (size_t i = 0; ok && i < outlined.size(); ++i) {
    const std::string file = "outlines" + std::to_string(i) + ".txt";
    const Rgb c =
        job.colour == Colour::kTime ? Rgb{64, 64, 64} : SatelliteColour(outlined[i].satellite);
    ok = WriteText(file.c_str(), outlined[i].lines) &&
         Module(api, "plot",
                {file, "-A",
                 "-W1p," + std::to_string(c.r) + "/" + std::to_string(c.g) + "/" +
                     std::to_string(c.b)});
  }
  if (ok && job.colour == Colour::kTime && !timed.empty())
    ok = Module(api, "makecpt", {"-Cturbo", "-T0/24/1"}) &&
         Module(api, "plot", {"timed.txt", "-Sc0.25c", "-C", "-W0.5p,black"}) &&
         Module(api, "colorbar", {"-DJBC+o0/1c+w10c/0.3c+h", "-Bxa3+lUTC hour of day"});
  for (size_t i = 0; ok && i < groups.size(); ++i) {
    const std::string file = "marks" + std::to_string(i) + ".txt";
    const Rgb c = SatelliteColour(groups[i].satellite);
    ok = WriteText(file.c_str(), groups[i].lines) &&
         Module(api, "plot",
                {file, "-Sc0.25c",
                 "-G" + std::to_string(c.r) + "/" + std::to_string(c.g) + "/" + std::to_string(c.b),
                 "-W0.5p,black", "-l" + PlainText(groups[i].name)});
  }
  if (ok && !groups.empty()) // the legend of the -l entries, placed while the region is known
    ok = Module(
        api, "legend",
        {region, projection, "-DJMR+jML+o0.4c/0", "-F+gwhite+p0.5p", "--FONT_ANNOT_PRIMARY=9p"});
  if (ok && !labels.empty())
    ok = Module(api, "text", {"labels.txt", "-F+f7p,Helvetica+jLM", "-D0.25c/0"});
  if (ok)
    ok = Module(api, "text", {"title.txt", "-F+cTC+jBC+f11p,Helvetica-Bold", "-N", "-D0/0.4c"});
  ok = Module(api, "end", {}) && ok;
  (void)GMT_Destroy_Session(api);
  const std::string picture = "map." + job.format;
  if (ok && !CopyTo(picture.c_str(), job.fd)) {
    std::fprintf(stderr, "orda-list: the map picture could not be written: %s\n",
                 std::strerror(errno));
    ok = false;
  }
  return ok ? 0 : 1;
}

// The child: a private temporary directory, descriptor 1 onto descriptor 2, the drawing, the
// directory removed again. Never returns.
[[noreturn]] void Child(const Job &job) {
  (void)::dup2(2, 1);
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/orda-map-XXXXXX";
  int rc = 1;
  if (::mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "orda-list: cannot make a directory for the map: %s\n",
                 std::strerror(errno));
  } else {
    if (::chdir(dir.c_str()) == 0 && ::setenv("GMT_USERDIR", dir.c_str(), 1) == 0 &&
        ::setenv("GMT_TMPDIR", dir.c_str(), 1) == 0 && ::setenv("HOME", dir.c_str(), 1) == 0)
      rc = Draw(job);
    (void)::chdir("/");
    (void)::nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::fflush(stderr);
  ::_exit(rc);
}

#endif // TV_HAVE_GMT

} // namespace

Rgb SatelliteColour(int32_t satellite) {
  switch (satellite) {
  case 101:
    return {255, 0, 0};
  case 111:
    return {0, 0, 255};
  case 220:
    return {0, 160, 0};
  default:
    return {255, 0, 255};
  }
}

std::optional<Region> ParseRegion(std::string_view text) {
  double v[4];
  std::string s(text);
  const char *p = s.c_str();
  for (int i = 0; i < 4; ++i) {
    char *end = nullptr;
    errno = 0;
    v[i] = std::strtod(p, &end);
    if (end == p || errno != 0 || !std::isfinite(v[i]))
      return std::nullopt;
    if (i < 3 && *end != '/')
      return std::nullopt;
    if (i == 3 && *end != '\0')
      return std::nullopt;
    p = end + 1;
  }
  Region r{v[0], v[1], v[2], v[3]};
  if (!(r.west < r.east && r.east - r.west <= 360 && r.west >= -360 && r.east <= 360 &&
        r.south >= -90 && r.south < r.north && r.north <= 90))
    return std::nullopt;
  return r;
}

std::vector<std::vector<footprint::LonLat>> Rings(const nlohmann::ordered_json &geometry) {
  std::vector<std::vector<footprint::LonLat>> rings;
  if (!geometry.is_object() || !geometry.contains("coordinates"))
    return rings;
  const auto &coords = geometry["coordinates"];
  const auto add = [&](const nlohmann::ordered_json &polygon) {
    if (!polygon.is_array())
      return;
    for (const auto &ring : polygon) {
      std::vector<footprint::LonLat> r;
      for (const auto &q : ring)
        if (q.is_array() && q.size() >= 2 && q[0].is_number() && q[1].is_number())
          r.push_back({q[0].get<double>(), q[1].get<double>()});
      if (!r.empty())
        rings.push_back(std::move(r));
    }
  };
  const auto type = geometry.value("type", std::string());
  if (type == "Polygon")
    add(coords);
  else if (type == "MultiPolygon" && coords.is_array())
    for (const auto &polygon : coords)
      add(polygon);
  return rings;
}

Region AutoRegion(const std::vector<Point> &points) {
  if (points.empty())
    return {-180, 180, -90, 90};
  Region r{points[0].lon, points[0].lon, points[0].lat, points[0].lat};
  const auto take = [&r](double lon, double lat) {
    r.west = std::min(r.west, lon);
    r.east = std::max(r.east, lon);
    r.south = std::min(r.south, lat);
    r.north = std::max(r.north, lat);
  };
  for (const Point &p : points) {
    take(p.lon, p.lat);
    for (const auto &ring : p.outline)
      for (const footprint::LonLat &q : ring)
        take(q[0], q[1]);
  }
  r.west = std::max(-180.0, Snap(r.west - 10, 10, false));
  r.east = std::min(360.0, Snap(r.east + 10, 10, true));
  if (r.east - r.west > 360)
    r.east = r.west + 360;
  r.south = std::max(-90.0, Snap(r.south - 10, 10, false));
  r.north = std::min(90.0, Snap(r.north + 10, 10, true));
  return r;
}

bool BuiltIn() { return TV_HAVE_GMT != 0; }

std::string FormatFor(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos)
    return "";
  std::string ext(path.substr(dot + 1));
  for (char &c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png" || ext == "pdf" ? ext : "";
}

std::string Render(const Job &job) {
#if TV_HAVE_GMT
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0)
    return std::string("fork: ") + std::strerror(errno);
  if (pid == 0)
    Child(job);
  int status = 0;
  bool killed = false;
  for (int waited = 0;; waited += 50) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid)
      break;
    if (w < 0 && errno != EINTR)
      return std::string("waitpid: ") + std::strerror(errno);
    if (!killed && waited >= job.limit_seconds * 1000) {
      (void)::kill(pid, SIGKILL);
      killed = true;
    }
    ::poll(nullptr, 0, 50);
  }
  if (killed)
    return "the map was not done within " + std::to_string(job.limit_seconds) + " s";
  if (WIFSIGNALED(status))
    return "the map drawing ended by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the map could not be drawn";
  return "";
#else
  (void)job;
  return "maps are not built into this orda-list";
#endif
}

} // namespace listmap

// footprint.cpp - a swath's outline as a GeoJSON geometry and bbox (footprint.h). Exports
// Geometry, Contains and BoxesMeet; the plane geometry they share has file scope.
//
// The outline is unwrapped into one plane of longitude and latitude (each step the shorter way
// round). An outline whose longitudes turn once round the earth goes round a pole: it is
// started where it crosses the antimeridian nearest that pole and closed over the pole along
// the antimeridian, so the seams of the closing fall on the lines where the plane is cut. An
// outline that turns more than once has no shape. The polygon is then split by every line
// lon = 180 + 360k it spans: a proper split (each crossing is paired with the next along the
// line, as the polygon's inside runs between them), so each part is a polygon of its own with
// no zero-width bridges; each part is shifted back into [-180, 180], turned counterclockwise
// and closed. A swath that spans all longitudes without going round a pole (a file that holds
// an orbit or more) is given as the band of latitudes it covers, a valid cover of it; an
// outline that crosses itself (a folded or clamped geolocation grid) as its convex hull, or
// round a pole as the cap down to its lowest latitude; and parts that still meet (points the
// rounding brought together) as their bbox.
#include "footprint.h"

#include <algorithm>
#include <cmath>

namespace footprint {

namespace {

using json = nlohmann::ordered_json;

struct Pt {
  double x, y;
};
using Ring = std::vector<Pt>;

// A longitude difference the shorter way round: within [-180, 180].
double Turn(double d) { return std::remainder(d, 360.0); }

// Twice the signed area of a ring (positive counterclockwise), taken about its first point so
// that a ring along one line has none.
double Area2(const Ring &r) {
  double a = 0;
  for (size_t i = 0, n = r.size(); i < n; ++i) {
    const Pt &p = r[i];
    const Pt &q = r[(i + 1) % n];
    a += (p.x - r[0].x) * (q.y - r[0].y) - (q.x - r[0].x) * (p.y - r[0].y);
  }
  return a;
}

// The ring without repeated neighbours and without spikes (a point whose neighbours are the
// same point), the last point not a repeat of the first.
Ring Clean(Ring r) {
  bool changed = true;
  while (changed && r.size() >= 3) {
    changed = false;
    Ring out;
    out.reserve(r.size());
    for (const Pt &p : r)
      if (out.empty() || out.back().x != p.x || out.back().y != p.y)
        out.push_back(p);
    while (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y)
      out.pop_back();
    for (size_t i = 0; out.size() >= 3 && i < out.size(); ++i) {
      const Pt &a = out[(i + out.size() - 1) % out.size()];
      const Pt &b = out[(i + 1) % out.size()];
      if (a.x == b.x && a.y == b.y) {
        out.erase(out.begin() + static_cast<long>(i));
        changed = true;
        break;
      }
    }
    if (out.size() != r.size())
      changed = true;
    r = std::move(out);
  }
  return r;
}

// A crossing of the cut line: where it lies along the line, the node it is, and whether the
// ring goes from the west side to the east side there.
struct Crossing {
  double y;
  size_t node;
  bool east;
};

// Splits the ring by the line x = c into the parts west of it and the parts east of it. A
// point on the line counts as east (the line is taken a hair west of c), so a seam along the
// line stays with the east side. Returns false when the crossings do not pair up as a simple
// polygon's do.
bool SplitAt(const Ring &ring, double c, std::vector<Ring> *west, std::vector<Ring> *east) {
  const auto side = [c](const Pt &p) { return p.x < c ? 0 : 1; };
  std::vector<Pt> node;
  std::vector<long> crossingOf; // per node: its crossing, or -1
  std::vector<Crossing> crossings;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const Pt &a = ring[i];
    const Pt &b = ring[(i + 1) % n];
    node.push_back(a);
    crossingOf.push_back(-1);
    if (side(a) != side(b)) {
      const double t = (c - a.x) / (b.x - a.x);
      const double y = b.x == c ? b.y : a.y + t * (b.y - a.y);
      crossingOf.push_back(static_cast<long>(crossings.size()));
      crossings.push_back({y, node.size(), side(a) == 0});
      node.push_back({c, y});
    }
  }
  if (crossings.empty()) {
    (side(ring[0]) == 0 ? west : east)->push_back(ring);
    return true;
  }
  if (crossings.size() % 2 != 0)
    return false;
  // The crossings in order along the line; the inside of the polygon runs between the first
  // and the second, the third and the fourth, ...
  std::vector<size_t> order(crossings.size());
  for (size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return crossings[a].y < crossings[b].y; });
  std::vector<size_t> partner(crossings.size());
  for (size_t r = 0; r < order.size(); r += 2) {
    partner[order[r]] = order[r + 1];
    partner[order[r + 1]] = order[r];
  }
  for (int s = 0; s < 2; ++s) {
    // Runs on side s begin where the ring enters it.
    const auto enters = [&](size_t k) { return crossings[k].east == (s == 1); };
    std::vector<bool> used(crossings.size(), false);
    for (size_t first = 0; first < crossings.size(); ++first) {
      if (!enters(first) || used[first])
        continue;
      Ring part;
      size_t k = first;
      for (size_t guard = 0;; ++guard) {
        if (guard > crossings.size())
          return false;
        used[k] = true;
        size_t i = crossings[k].node;
        part.push_back(node[i]);
        for (i = (i + 1) % node.size(); crossingOf[i] < 0; i = (i + 1) % node.size())
          part.push_back(node[i]);
        part.push_back(node[i]);
        const size_t next = partner[static_cast<size_t>(crossingOf[i])];
        if (!enters(next))
          return false;
        if (next == first)
          break;
        k = next;
      }
      (s == 0 ? west : east)->push_back(std::move(part));
    }
  }
  return true;
}

// The unwrapped ring of an outline and whether it was closed over a pole.
struct Plane {
  Ring ring;
  bool polar = false;
};

// Unwraps the outline's usable points (finite, within range) into plane. Returns false when no
// shape is left: fewer than three points, or longitudes that turn round more than once.
bool Unwrap(const std::vector<LonLat> &outline, Plane *plane) {
  Ring pts;
  for (const LonLat &p : outline) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || p[0] < -180 || p[0] > 180 || p[1] < -90 ||
        p[1] > 90)
      continue;
    pts.push_back({p[0], p[1]});
  }
  pts = Clean(std::move(pts));
  if (pts.size() < 3)
    return false;
  const size_t n = pts.size();
  Ring q(n + 1);
  q[0] = pts[0];
  for (size_t i = 1; i <= n; ++i)
    q[i] = {q[i - 1].x + Turn(pts[i % n].x - pts[i - 1].x), pts[i % n].y};
  const double total = q[n].x - q[0].x;
  const long turns = std::lround(total / 360.0);
  if (turns == 0) {
    q.pop_back();
    double low = q[0].x;
    for (const Pt &p : q)
      low = std::min(low, p.x);
    const double shift = -360.0 * std::floor((low + 180.0) / 360.0);
    for (Pt &p : q)
      p.x += shift;
    plane->ring = std::move(q);
    plane->polar = false;
    return true;
  }
  if (turns != 1 && turns != -1)
    return false;
  // Round a pole: the one on the side of the outline's mean latitude.
  double sum = 0;
  for (const Pt &p : pts)
    sum += p.y;
  const double pole = sum >= 0 ? 90.0 : -90.0;
  const double shift = 360.0 * static_cast<double>(turns);
  // The crossing of a line x = 180 + 360k nearest the pole.
  bool found = false;
  size_t at = 0;
  Pt cross{0, 0};
  for (size_t i = 0; i < n; ++i) {
    const Pt &a = q[i];
    const Pt &b = q[i + 1];
    const double lo = std::min(a.x, b.x), hi = std::max(a.x, b.x);
    for (double c = 180.0 + 360.0 * std::ceil((lo - 180.0) / 360.0); c <= hi; c += 360.0) {
      if (a.x == b.x)
        continue;
      const double y = a.y + (c - a.x) / (b.x - a.x) * (b.y - a.y);
      if (!found || std::fabs(pole - y) < std::fabs(pole - cross.y)) {
        found = true;
        at = i;
        cross = {c, y};
      }
    }
  }
  if (!found)
    return false;
  // From the crossing once round, then over the pole back to it.
  Ring r;
  r.push_back(cross);
  for (size_t k = 1; k <= n; ++k) {
    const size_t i = at + k;
    Pt p = q[i % n];
    if (i >= n)
      p.x += shift;
    r.push_back(p);
  }
  r.push_back({cross.x + shift, cross.y});
  // Along the pole a point every 90 degrees, so no edge is longer than a quarter turn.
  for (int k = 0; k <= 4; ++k)
    r.push_back({cross.x + shift * (4 - k) / 4, pole});
  const double low = std::min(cross.x, cross.x + shift);
  for (Pt &p : r)
    p.x += -180.0 - low;
  plane->ring = Clean(std::move(r));
  plane->polar = true;
  return plane->ring.size() >= 3;
}

double Round(double v) { return std::round(v * 1e7) / 1e7; }

json Coordinates(const Ring &r) {
  json ring = json::array();
  for (const Pt &p : r)
    ring.push_back(json::array({p.x, p.y}));
  ring.push_back(json::array({r.front().x, r.front().y}));
  return json::array({std::move(ring)});
}

// Whether the point lies inside the ring (crossing count; a point on an edge may go either way).
bool InRing(const Ring &ring, Pt p) {
  bool in = false;
  const size_t n = ring.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Pt &a = ring[i], &b = ring[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
      in = !in;
  }
  return in;
}

// Whether a GeoJSON polygon's rings (the first the exterior, the rest holes) hold the point.
bool InPolygon(const json &rings, Pt p) {
  if (!rings.is_array() || rings.empty())
    return false;
  bool in = false;
  for (const json &ring : rings) {
    if (!ring.is_array() || ring.size() < 4)
      continue;
    Ring r;
    for (const json &q : ring) {
      if (!q.is_array() || q.size() < 2 || !q[0].is_number() || !q[1].is_number())
        return false;
      r.push_back({q[0].get<double>(), q[1].get<double>()});
    }
    if (InRing(r, p))
      in = !in;
  }
  return in;
}

// The sign of the turn o -> p -> q: 1 left, -1 right, 0 straight.
int Turn3(const Pt &o, const Pt &p, const Pt &q) {
  const double v = (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Whether p, on the line through a and b, lies within the segment ab.
bool Within(const Pt &a, const Pt &b, const Pt &p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Whether the closed segments ab and cd have a point in common.
bool Touch(const Pt &a, const Pt &b, const Pt &c, const Pt &d) {
  const int o1 = Turn3(a, b, c), o2 = Turn3(a, b, d), o3 = Turn3(c, d, a), o4 = Turn3(c, d, b);
  if (o1 * o2 < 0 && o3 * o4 < 0)
    return true;
  return (o1 == 0 && Within(a, b, c)) || (o2 == 0 && Within(a, b, d)) ||
         (o3 == 0 && Within(c, d, a)) || (o4 == 0 && Within(c, d, b));
}

// Whether the ring is simple: no two edges meet but neighbours at their shared point, and no
// edge turns straight back over the one before it.
bool Simple(const Ring &r) {
  const size_t n = r.size();
  for (size_t i = 0; i < n; ++i) {
    const Pt &a = r[i], &b = r[(i + 1) % n], &c = r[(i + 2) % n];
    if (Turn3(a, b, c) == 0 && ((b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y)) < 0)
      return false; // a spike
    for (size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1)
        continue; // neighbours round the end
      if (Touch(a, b, r[j], r[(j + 1) % n]))
        return false;
    }
  }
  return true;
}

// The ring with points added along every edge longer than a quarter turn of longitude, so no
// edge of a part spans enough longitude to be read as crossing the antimeridian.
Ring Densify(const Ring &r) {
  Ring out;
  for (size_t i = 0, n = r.size(); i < n; ++i) {
    const Pt &a = r[i], &b = r[(i + 1) % n];
    out.push_back(a);
    const int steps = static_cast<int>(std::ceil(std::fabs(b.x - a.x) / 90.0));
    for (int k = 1; k < steps; ++k)
      out.push_back({a.x + (b.x - a.x) * k / steps, a.y + (b.y - a.y) * k / steps});
  }
  return out;
}

// Whether the parts make a valid geometry: each ring simple, and no edges of two parts meet
// other than at a shared point.
bool PartsValid(const std::vector<Ring> &parts) {
  for (const Ring &r : parts)
    if (!Simple(r))
      return false;
  const auto same = [](const Pt &p, const Pt &q) { return p.x == q.x && p.y == q.y; };
  for (size_t i = 0; i < parts.size(); ++i)
    for (size_t j = i + 1; j < parts.size(); ++j) {
      const Ring &a = parts[i], &b = parts[j];
      for (size_t k = 0; k < a.size(); ++k)
        for (size_t m = 0; m < b.size(); ++m) {
          const Pt &p = a[k], &q = a[(k + 1) % a.size()];
          const Pt &u = b[m], &v = b[(m + 1) % b.size()];
          if (same(p, u) || same(p, v) || same(q, u) || same(q, v))
            continue;
          if (Touch(p, q, u, v))
            return false;
        }
    }
  return true;
}

// The parts of a bbox (two when it crosses the antimeridian), as rings.
std::vector<Ring> Boxes(double west, double south, double east, double north) {
  std::vector<Ring> boxes;
  const auto box = [&](double w, double e) {
    Ring r = Densify({{w, south}, {e, south}, {e, north}, {w, north}});
    if (std::fabs(Area2(r)) >= 1e-12)
      boxes.push_back(std::move(r));
  };
  if (west <= east) {
    box(west, east);
  } else {
    box(west, 180.0);
    box(-180.0, east);
  }
  return boxes;
}

// The convex hull of the points, counterclockwise (monotone chain).
Ring Hull(Ring pts) {
  std::sort(pts.begin(), pts.end(),
            [](const Pt &a, const Pt &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (pts.size() < 3)
    return pts;
  Ring h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && Turn3(h[k - 2], h[k - 1], pts[i]) <= 0)
      --k;
    h[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Turn3(h[k - 2], h[k - 1], pts[i]) <= 0)
      --k;
    h[k++] = pts[i];
  }
  h.resize(k - 1);
  return h;
}

// The cap from the pole down to the ring's latitude nearest the equator, across all
// longitudes.
Ring Cap(const Ring &r) {
  double pole = 0, low = 0;
  for (const Pt &p : r)
    if (std::fabs(p.y) == 90.0)
      pole = p.y;
  low = pole;
  for (const Pt &p : r)
    low = pole > 0 ? std::min(low, p.y) : std::max(low, p.y);
  Ring cap;
  for (int k = 0; k <= 4; ++k)
    cap.push_back({-180.0 + 90.0 * k, low});
  for (int k = 0; k <= 4; ++k)
    cap.push_back({180.0 - 90.0 * k, pole});
  return cap;
}

// A bbox's longitudes as one or two intervals within [-180, 180].
int Spans(const std::array<double, 4> &b, double span[2][2]) {
  if (b[0] <= b[2]) {
    span[0][0] = b[0];
    span[0][1] = b[2];
    return 1;
  }
  span[0][0] = b[0];
  span[0][1] = 180.0;
  span[1][0] = -180.0;
  span[1][1] = b[2];
  return 2;
}

} // namespace

Shape Geometry(const std::vector<LonLat> &outline) {
  Shape shape;
  shape.geometry = nullptr;
  Plane plane;
  if (!Unwrap(outline, &plane))
    return shape;
  // An outline that crosses itself (a folded or clamped geolocation grid) has no inside of its
  // own: its convex hull stands for it, or round a pole the cap down to its lowest latitude.
  if (!Simple(plane.ring))
    plane.ring = plane.polar ? Cap(plane.ring) : Hull(plane.ring);
  plane.ring = Densify(plane.ring);
  double low = plane.ring[0].x, high = low;
  for (const Pt &p : plane.ring) {
    low = std::min(low, p.x);
    high = std::max(high, p.x);
  }
  // Split by every line x = 180 + 360k strictly inside the ring's span.
  std::vector<Ring> parts = {plane.ring};
  for (double c = 180.0 + 360.0 * std::floor((low - 180.0) / 360.0 + 1.0); c < high; c += 360.0) {
    if (c <= low)
      continue;
    std::vector<Ring> west, east;
    for (const Ring &r : parts)
      if (!SplitAt(r, c, &west, &east))
        return shape;
    parts = std::move(west);
    parts.insert(parts.end(), east.begin(), east.end());
  }
  std::vector<Ring> kept;
  double south = 90, north = -90;
  for (Ring &r : parts) {
    double lo = r[0].x, hi = lo;
    for (const Pt &p : r) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
    const double back = 360.0 * std::floor(((lo + hi) / 2 + 180.0) / 360.0);
    for (Pt &p : r) {
      p.x = std::clamp(Round(p.x - back), -180.0, 180.0);
      p.y = std::clamp(Round(p.y), -90.0, 90.0);
    }
    r = Clean(std::move(r));
    if (r.size() < 3 || std::fabs(Area2(r)) < 1e-12)
      continue;
    if (Area2(r) < 0)
      std::reverse(r.begin(), r.end());
    for (const Pt &p : r) {
      south = std::min(south, p.y);
      north = std::max(north, p.y);
    }
    kept.push_back(std::move(r));
  }
  if (kept.empty())
    return shape;
  // A span that rounds to a whole turn is one.
  const bool whole = high - low >= 360.0 - 1e-6;
  double west = -180, east = 180;
  if (!plane.polar && !whole) {
    west = Round(low);
    east = Round(high > 180.0 ? high - 360.0 : high);
  }
  // A swath that spans the earth's longitudes may pass over its own start, and its parts
  // would overlap: it is given as the band of latitudes it covers. Parts that the rounding of
  // their coordinates made touch give way to the bbox as well.
  if ((!plane.polar && whole) || !PartsValid(kept))
    kept = Boxes(west, south, east, north);
  if (kept.empty())
    return shape;
  if (kept.size() == 1) {
    shape.geometry = {{"type", "Polygon"}, {"coordinates", Coordinates(kept[0])}};
  } else {
    json polygons = json::array();
    for (const Ring &r : kept)
      polygons.push_back(Coordinates(r));
    shape.geometry = {{"type", "MultiPolygon"}, {"coordinates", std::move(polygons)}};
  }
  shape.bbox = {west, south, east, north};
  return shape;
}

bool Contains(const json &geometry, LonLat point) {
  if (!geometry.is_object() || !geometry.contains("type") || !geometry.contains("coordinates"))
    return false;
  const json &type = geometry["type"];
  const json &coords = geometry["coordinates"];
  if (!coords.is_array())
    return false;
  // A point on the antimeridian is on either side of it.
  const double other = std::fabs(point[0]) == 180.0 ? -point[0] : point[0];
  for (double x : {point[0], other}) {
    if (type == "Polygon" && InPolygon(coords, {x, point[1]}))
      return true;
    if (type == "MultiPolygon")
      for (const json &polygon : coords)
        if (InPolygon(polygon, {x, point[1]}))
          return true;
  }
  return false;
}

bool BoxesMeet(const std::array<double, 4> &a, const std::array<double, 4> &b) {
  if (a[1] > b[3] || b[1] > a[3])
    return false;
  double sa[2][2], sb[2][2];
  const int na = Spans(a, sa), nb = Spans(b, sb);
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (sa[i][0] <= sb[j][1] && sb[j][0] <= sa[i][1])
        return true;
  return false;
}

} // namespace footprint

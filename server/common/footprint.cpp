// footprint.cpp - the outline of a swath from its latitude and longitude grids (footprint.h).
// Exports SwathOutline; everything else has file scope.
//
// The outline's points are shared among the four edges by their length on the ground (measured
// on a few samples of each edge): the long edges of a whole-orbit swath get nearly all of
// them, the short ones (a scan line across the swath) a few; every edge gets at least two
// segments when it has that many samples. A point whose sample is unusable takes the first
// usable sample inward from it, looking no further than the middle of the grid so that the
// opposite edges never cross; a point with none is left out. A grid of one line or one element
// has no area and no outline.
#include "footprint.h"

#include <algorithm>
#include <cmath>

namespace {

// A grid position: line, element.
struct Cell {
  int line;
  int element;
};

// The grids and what makes a sample usable.
struct Grids {
  const float *lat;
  const float *lon;
  int lines;
  int elements;
  float fill;

  // Whether the sample at (i, j) is usable; its coordinates through la and lo.
  bool usable(int i, int j, float *la, float *lo) const {
    const long k = static_cast<long>(i) * elements + j;
    const float a = lat[k];
    const float o = lon[k];
    if (!std::isfinite(a) || !std::isfinite(o) || a == fill || o == fill)
      return false;
    if (a < -90.0f || a > 90.0f || o < -180.0f || o > 180.0f)
      return false;
    *la = a;
    *lo = o;
    return true;
  }
};

// One edge: from its first cell, step (dl, de) along it for steps steps; inward is (il, ie).
struct Edge {
  Cell start;
  int dl, de;
  int steps; // cells along the edge less one
  int il, ie;
};

// The four edges in outline order: the first line, the last element, the last line backwards,
// the first element backwards. Each ends where the next begins.
void MakeEdges(int lines, int elements, Edge edges[4]) {
  const int L = lines - 1;
  const int E = elements - 1;
  edges[0] = {{0, 0}, 0, 1, E, 1, 0};
  edges[1] = {{0, E}, 1, 0, L, 0, -1};
  edges[2] = {{L, E}, 0, -1, E, -1, 0};
  edges[3] = {{L, 0}, -1, 0, L, 0, 1};
}

// The usable sample for the point at step k of an edge: the cell itself, else the first usable
// one inward (a corner, where two edges meet, looks inward along the diagonal first). Returns
// false when there is none before the middle of the grid.
bool SampleAt(const Grids &g, const Edge &e, int k, float *la, float *lo) {
  const int i0 = e.start.line + k * e.dl;
  const int j0 = e.start.element + k * e.de;
  if (g.usable(i0, j0, la, lo))
    return true;
  if (k == 0) {
    // The corner: inward along both edges at once.
    const int di = i0 == 0 ? 1 : -1;
    const int dj = j0 == 0 ? 1 : -1;
    const int reach = std::min((g.lines - 1) / 2, (g.elements - 1) / 2);
    for (int r = 1; r <= reach; ++r)
      if (g.usable(i0 + r * di, j0 + r * dj, la, lo))
        return true;
  }
  const int reach = e.il != 0 ? (g.lines - 1) / 2 : (g.elements - 1) / 2;
  for (int r = 1; r <= reach; ++r)
    if (g.usable(i0 + r * e.il, j0 + r * e.ie, la, lo))
      return true;
  return false;
}

// The great-circle distance in radians between two points given in degrees.
double Arc(double la1, double lo1, double la2, double lo2) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double s1 = std::sin((la2 - la1) * kRad / 2);
  const double s2 = std::sin((lo2 - lo1) * kRad / 2);
  const double h = s1 * s1 + std::cos(la1 * kRad) * std::cos(la2 * kRad) * s2 * s2;
  return 2 * std::asin(std::sqrt(std::min(1.0, h)));
}

// The length of an edge on the ground, measured on up to 16 of its samples.
double EdgeLength(const Grids &g, const Edge &e) {
  const int probes = std::min(e.steps, 16);
  double length = 0;
  bool have = false;
  float pla = 0, plo = 0;
  for (int p = 0; p <= probes; ++p) {
    const int k = probes == 0 ? 0 : static_cast<int>(static_cast<long>(p) * e.steps / probes);
    float la, lo;
    if (!SampleAt(g, e, k, &la, &lo))
      continue;
    if (have)
      length += Arc(pla, plo, la, lo);
    pla = la;
    plo = lo;
    have = true;
  }
  return length;
}

// Shares kOutlineMax segments among the edges: each at least two (no more than it has steps),
// the rest by length, largest remainder first.
void ShareSegments(const Edge edges[4], const double length[4], int segments[4]) {
  int left = kOutlineMax;
  double total = 0;
  for (int s = 0; s < 4; ++s) {
    segments[s] = std::min(2, edges[s].steps);
    left -= segments[s];
    total += length[s];
  }
  double share[4] = {0, 0, 0, 0};
  const int spare = left;
  for (int s = 0; s < 4; ++s) {
    const double want = total > 0 ? spare * length[s] / total : spare / 4.0;
    const int whole = std::min(static_cast<int>(std::floor(want)), edges[s].steps - segments[s]);
    segments[s] += whole;
    left -= whole;
    share[s] = want - whole;
  }
  while (left > 0) {
    int best = -1;
    for (int s = 0; s < 4; ++s)
      if (segments[s] < edges[s].steps && (best < 0 || share[s] > share[best]))
        best = s;
    if (best < 0)
      break;
    ++segments[best];
    share[best] -= 1.0;
    --left;
  }
}

} // namespace

int SwathOutline(const float *lat, const float *lon, int lines, int elements, float fill,
                 Outline *out) {
  out->count = 0;
  if (lat == nullptr || lon == nullptr || lines < 2 || elements < 2)
    return 0;
  const Grids g{lat, lon, lines, elements, fill};
  Edge edges[4];
  MakeEdges(lines, elements, edges);
  double length[4];
  for (int s = 0; s < 4; ++s)
    length[s] = EdgeLength(g, edges[s]);
  int segments[4];
  ShareSegments(edges, length, segments);

  int n = 0;
  for (int s = 0; s < 4; ++s) {
    const Edge &e = edges[s];
    for (int p = 0; p < segments[s]; ++p) {
      const int k = static_cast<int>(static_cast<long>(p) * e.steps / segments[s]);
      float la, lo;
      if (!SampleAt(g, e, k, &la, &lo))
        continue;
      if (n > 0 && out->lat[n - 1] == la && out->lon[n - 1] == lo)
        continue;
      out->lat[n] = la;
      out->lon[n] = lo;
      ++n;
    }
  }
  while (n > 1 && out->lat[n - 1] == out->lat[0] && out->lon[n - 1] == out->lon[0])
    --n;
  if (n < 3)
    return 0;
  out->count = n;
  return n;
}

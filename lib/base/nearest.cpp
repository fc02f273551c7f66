// nearest.cpp - edit distance and nearest names (nearest.h). Exports T0editDistance and
// T0nearestNames; no state.
#include "nearest.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

size_t T0editDistance(std::string_view a, std::string_view b) {
  // One row of the classic table, kept for the shorter of the two.
  if (a.size() < b.size())
    std::swap(a, b);
  // After each pass row[j] is the distance from the bytes of a taken so far to the first j bytes
  // of b; with none taken that is j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the inner loop has overwritten by the time it
    // is needed.
    size_t diagonal = row[0];
    row[0] = i;
    const int ca = std::toupper(static_cast<unsigned char>(a[i - 1]));
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const int cb = std::toupper(static_cast<unsigned char>(b[j - 1]));
      // For "AB" against "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (ca == cb ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> T0nearestNames(std::string_view wanted,
                                        const std::vector<std::string> &known, size_t most,
                                        bool (*preferred)(std::string_view, std::string_view)) {
  struct Ranked {
    bool other; // not preferred
    size_t distance;
    size_t order;
  };
  std::vector<Ranked> ranked;
  // The views point into known, which stays unchanged here. Duplicates are matched byte for byte,
  // so "Ab" and "AB" both stay.
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < known.size(); ++i) {
    if (!seen.insert(known[i]).second)
      continue;
    const bool first = preferred != nullptr && preferred(known[i], wanted);
    ranked.push_back({!first, T0editDistance(known[i], wanted), i});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked &x, const Ranked &y) {
    if (x.other != y.other)
      return !x.other;
    if (x.distance != y.distance)
      return x.distance < y.distance;
    // The index is unique, so no two entries tie and the unstable std::sort still gives one fixed
    // order.
    return x.order < y.order;
  });
  std::vector<std::string> names;
  for (size_t i = 0; i < ranked.size() && i < most; ++i)
    names.push_back(known[ranked[i].order]);
  return names;
}

// tmitable.cpp - pass date and start time arithmetic, the time-ordered insert.
// Exports the operations of tmitable.h; everything else is file-local.
#include "tmitable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
// CYD - IYD.
constexpr int64_t kCenturyBase = 1900000;

bool StartsBefore(const TmiEntry &a, const TmiEntry &b) {
  return a.date != b.date ? a.date < b.date : a.time < b.time;
}

} // namespace

int TmiPassDateToCyd(int d, int *cyd) {
  const double n = std::trunc(static_cast<double>(d) / 365.25);
  const double day = std::trunc(static_cast<double>(d) - 365.25 * n + 1.0);
  // |n| < 6e6 and |day| <= 366, so the 64-bit sum is exact.
  const int64_t v = (1900 + static_cast<int64_t>(n)) * 1000 + static_cast<int64_t>(day);
  if (v > kIntMax || v - kCenturyBase < kIntMin)
    return -1;
  *cyd = static_cast<int>(v);
  return 0;
}

int TmiStartTimeToHms(int t, int *hms) {
  const int64_t h = static_cast<int64_t>(std::trunc(t / 3600.0));
  const int64_t r = t - 3600 * h;
  const int64_t m = static_cast<int64_t>(std::trunc(static_cast<double>(r) / 60.0));
  const int64_t s = r - 60 * m;
  const int64_t v = 10000 * h + 100 * m + s;
  if (v > kIntMax || v < kIntMin)
    return -1;
  *hms = static_cast<int>(v);
  return 0;
}

void TmiInsert(std::vector<TmiEntry> *table, const TmiEntry &entry) {
  auto at = std::upper_bound(table->begin(), table->end(), entry, StartsBefore);
  table->insert(at, entry);
}

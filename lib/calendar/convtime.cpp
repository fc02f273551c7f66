// convtime.cpp - validation of the date and time forms and conversions between them.
//
// Exports Tvcydok, Tvhmsok, TvIsTimeOfDay, Tvydtocyd, Tvcydtoyd, Tviydtocyd, Tvcydtoiyd,
// TvSameiydcyd, Tvmstohms and their by-reference twins. No state, no output; arithmetic
// that could leave 32 bits is done in 64 bits. The clock and the calendar steps live in
// daytime.cpp.
#include "tv/daytime.h"

#include <cstdint>

namespace {

constexpr int64_t kCydLow = 1900000;    // CYD at or below: not a date at all
constexpr int64_t kCydHigh = 9999365;   // CYD above: not a date at all
constexpr int64_t kSpanLow = 1970000;   // CYD at or below: outside the supported span
constexpr int64_t kSpanHigh = 2100001;  // CYD above: outside the supported span
constexpr int64_t kIydOffset = 1900000; // CYD - IYD

// Tvcydok on a 64-bit value, so that callers may test sums that left 32 bits.
int cydok64(int64_t c) {
  if (c <= kCydLow || c > kCydHigh)
    return -3;
  const int64_t d = c % 1000;
  const bool leap = (c / 1000) % 4 == 0;
  if (d > 366 || (d == 366 && !leap) || d == 0)
    return -2;
  if (c <= kSpanLow || c > kSpanHigh)
    return -1;
  return 0;
}

// Wraps a 64-bit value to the 32-bit word that stores it (two's complement, no UB).
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

} // namespace

extern "C" {

int Tvcydok(int cyd) { return cydok64(cyd); }

int Tvhmsok(int hms) {
  const int64_t a = hms < 0 ? -static_cast<int64_t>(hms) : hms;
  if ((a / 100) % 100 > 59)
    return -3;
  if (a % 100 > 59)
    return -4;
  return 0;
}

int TvIsTimeOfDay(int hms) {
  if (hms < 0 || hms > 235959)
    return -1;
  return Tvhmsok(hms);
}

int Tvydtocyd(int day, int *cyd) {
  if (day <= 0)
    return -1;
  if (!cyd)
    return kBadParameter;
  int c = day;
  if (day < 100000)
    c = day / 1000 <= 69 ? day + 2000000 : day + 1900000;
  *cyd = c;
  return 0;
}

int Tvcydtoyd(int cyd, int *yd) {
  if (cyd <= 0)
    return -1;
  if (!yd)
    return kBadParameter;
  *yd = cyd % 100000;
  return 0;
}

int Tviydtocyd(int iyd, int *cyd) {
  if (!cyd)
    return kBadParameter;
  const int64_t c = static_cast<int64_t>(iyd) + kIydOffset;
  *cyd = wrap32(c);
  return cydok64(c);
}

int Tvcydtoiyd(int cyd, int *iyd) {
  if (!iyd)
    return kBadParameter;
  *iyd = wrap32(static_cast<int64_t>(cyd) - kIydOffset);
  return Tvcydok(cyd);
}

int TvSameiydcyd(int a, int b) {
  if (a == b)
    return 1;
  if (Tvcydok(a) < 0) {
    const int64_t a2 = static_cast<int64_t>(a) + kIydOffset;
    if (cydok64(a2) >= 0 && a2 == b)
      return 1;
  }
  if (Tvcydok(b) < 0) {
    const int64_t b2 = static_cast<int64_t>(b) + kIydOffset;
    if (cydok64(b2) >= 0 && b2 == a)
      return 1;
  }
  return 0;
}

int Tvmstohms(double ms, int *hms) {
  // Written as a positive range test so that a NaN is refused as well.
  if (!(ms >= 0.0 && ms <= 86400000.0))
    return -1;
  if (!hms)
    return kBadParameter;
  const int64_t t = static_cast<int64_t>(ms);
  const int64_t s = t / 1000;
  const int64_t h = s / 3600;
  const int64_t r = s - 3600 * h;
  const int64_t m = r / 60;
  *hms = static_cast<int>(h * 10000 + m * 100 + (r - 60 * m));
  return 0;
}

// ---- By-reference twins ----

int tvcydok_(const int *cyd) { return cyd ? Tvcydok(*cyd) : kBadParameter; }
int tvhmsok_(const int *hms) { return hms ? Tvhmsok(*hms) : kBadParameter; }
int tvistimeofday_(const int *hms) { return hms ? TvIsTimeOfDay(*hms) : kBadParameter; }
int tvydtocyd_(const int *day, int *cyd) { return day ? Tvydtocyd(*day, cyd) : kBadParameter; }
int tvcydtoyd_(const int *cyd, int *yd) { return cyd ? Tvcydtoyd(*cyd, yd) : kBadParameter; }
int tviydtocyd_(const int *iyd, int *cyd) { return iyd ? Tviydtocyd(*iyd, cyd) : kBadParameter; }
int tvcydtoiyd_(const int *cyd, int *iyd) { return cyd ? Tvcydtoiyd(*cyd, iyd) : kBadParameter; }
int tvsameiydcyd_(const int *a, const int *b) { return a && b ? TvSameiydcyd(*a, *b) : 0; }
int tvmstohms_(const double *ms, int *hms) { return ms ? Tvmstohms(*ms, hms) : kBadParameter; }

} // extern "C"

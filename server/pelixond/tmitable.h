// tmitable.h - pelixond's time-ordered file table and the arithmetic that feeds it: the pass
// date of a TMI file (a day count) as CYD and its start time (seconds after midnight) as HMS.
//
// Nothing here touches netCDF or the client: the netCDF side (tmiscan.h) reads the raw
// values, the driver orders the files with TmiInsert and walks them.
#ifndef PELIXOND_TMITABLE_H
#define PELIXOND_TMITABLE_H

#include <cstdint>
#include <vector>

// The server's self-name: the first argument of start-up and the prefix of every trace line.
constexpr const char *kTmiSelf = "PELIXOND";

// One file of the dataset as the first pass found it. Values the file does not provide are
// 0 (never carried over from the file examined before).
struct TmiEntry {
  int date = 0;     // start date of the pass, CYD
  int time = 0;     // start time of the pass, HMS
  int file = 0;     // index of the file in the file list (0-based)
  int lines = 0;    // length of the "line" dimension
  int elements = 0; // length of the "samp_hi" dimension
};

// Pass date d (days, 365.25 to the year, day 0 = 1900 day 1) -> year * 1000 + day of year:
// n = trunc(d / 365.25), year = 1900 + n, day = trunc(d - 365.25 n + 1). So 0 -> 1900001,
// 364 -> 1900365, 365 -> 1900366, 366 -> 1901001. Returns 0 with *cyd set; -1 (*cyd
// untouched) when the result, or its IYD form (CYD - 1900000), would not fit 32 bits.
[[nodiscard]] int TmiPassDateToCyd(int d, int *cyd);

// Start time t (seconds after midnight) -> HMS: h = trunc(t / 3600), m = trunc((t - 3600 h) /
// 60), s = the rest; HMS = 10000 h + 100 m + s. So 45296 -> 123456, 86399 -> 235959.
// Returns 0 with *hms set; -1 (*hms untouched) when the HMS would not fit 32 bits.
[[nodiscard]] int TmiStartTimeToHms(int t, int *hms);

// Inserts entry into table, which is in ascending order of start (date, then time), before
// the first entry that starts strictly later: entries that start at the same moment keep
// the order in which they were inserted. Throws std::bad_alloc when memory runs out.
void TmiInsert(std::vector<TmiEntry> *table, const TmiEntry &entry);

#endif

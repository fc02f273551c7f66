// granule.h - what korvanix learns about a MODIS granule from its file name alone.
//
// Two naming schemes are understood: the standard Level-1B names (MOD021KM.A2005123.1234...,
// product in the first period-separated field, then date and time) and the short names
// (t1.05123.1234.1000m..., two-digit-year day, resolution in the fourth field).
#ifndef KORVANIX_GRANULE_H
#define KORVANIX_GRANULE_H

// Satellite numbers written into word 2 of the directory.
enum {
  kSatellite101 = 101, // MOD02 products and "t1" short names
  kSatellite111 = 111  // MYD02 products, "KM.P" names and "a1" short names
};

// Outcomes of GranuleInfoFromName.
enum {
  kGranuleRecognised = 0,
  kGranuleNoSatellite = -1,  // the walk ends the request with "Invalid filename convention"
  kGranuleNoResolution = -2, // the walk ends (the trace line is already written)
};

// The recognised values of one granule.
struct GranuleInfo {
  int satellite; // 101 or 111; 0 while not recognised
  int mode;      // 1 standard names, 2 short names, 0 none
  int resFactor; // 1, 2 or 4: directory words 11 and 12
  float resKm;   // 0.25, 0.5 or 1.0: latitude and longitude resolution of the cards
  int cyd;       // date as year * 1000 + day of year; 0 when the date field has no digit
  int iyd;       // the same date as CYD - 1900000
  int hms;       // time of day hhmmss; 0 when the time field does not convert
};

// Recognises the granule named by path (the whole path name is split at periods, directories
// included). Writes the "cdate" trace line (and the resolution failure line); the time line
// is the caller's (TraceGranuleTime), since it belongs after the day filter.
// Returns kGranuleRecognised, kGranuleNoSatellite, kGranuleNoResolution, or kOutOfMemory /
// kBadParameter (null path or info) when the name cannot be split at all.
[[nodiscard]] int GranuleInfoFromName(const char *self, const char *path, GranuleInfo *info);

// Writes the "image_hms" trace line of a recognised granule.
void TraceGranuleTime(const char *self, const GranuleInfo &info);

// 1 when name is one of the file list's names that korvanix walks as a granule, 0 for the
// names it leaves out (those holding "crefl"). The request frame's keep filter.
int GranuleListed(const char *name);

// The first resolution mark ("QKM", "250m", "HKM", "1KM", ...) that text holds, or null
// when it holds none (or is null). Recognition reads these from anywhere in a granule's
// path, so a directory that holds one changes the resolution of every name below it.
const char *GranuleResolutionMark(const char *text);

#endif

// granule.cpp - recognition of a MODIS granule from its file name: satellite, naming mode,
// resolution, date and time.
//
// Exports GranuleInfoFromName, TraceGranuleTime, GranuleListed and GranuleResolutionMark. The
// marks recognition looks for are tables of this unit, so the operator tool that checks
// a site's directories reads the same marks. The whole path name is split at periods
// with the command-text tokenizer (directories included), so the command word is everything
// before the first period of the path and the positional values are the fields after it.
#include "granule.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "tv/argconv.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/base.h"
#include "tv/daytime.h"
#include "tv/driver.h"

namespace {

// The file-name syntax: period the only blank, "=" the only keyword marker, the placeholder
// replaced by a single blank; every other entry at its default.
const char *const kFileNameSyntax[10] = {".", "=", ";", "{\"", "}", "'", "'", nullptr, "X", " "};

// The satellite marks of the standard names (in the order tested: the later one wins; the
// last is looked for in the whole path), then those of the short names.
const char *const kStandardSatelliteMarks[] = {"MOD02", "MYD02", "KM.P"};
const char *const kShortSatelliteMarks[] = {"t1", "a1"};

// The resolutions in the order tested: the first is looked for in the resolution token, the
// others in the whole path.
struct Resolution {
  const char *marks[3];
  int factor;
  float km;
};
const Resolution kResolutions[] = {
    {{"QKM", "250m", "cal250"}, 1, 0.25f},
    {{"HKM", "500m", "cal500"}, 2, 0.5f},
    {{"1KM", "1000m", "cal1000"}, 4, 1.0f},
};

// Frees the name's parse when it goes.
struct NameParse {
  int handle;
  ~NameParse() {
    if (handle > 0)
      (void)Tvargfree(handle);
  }
};

bool Contains(const char *text, const char *part) {
  return text != nullptr && std::strstr(text, part) != nullptr;
}

const char *Field(int handle, const char *pattern, int position, const char *dflt) {
  const char *value = nullptr;
  if (Tvargstr(handle, pattern, position, dflt, &value) < 0 || value == nullptr)
    return dflt;
  return value;
}

// The value of a numeric field, or 0 when the field does not convert.
int FieldNumber(const char *text) {
  int value = 0;
  if (Tvstrtoint(text, &value) < 0)
    return 0;
  return value;
}

} // namespace

int GranuleInfoFromName(const char *self, const char *path, GranuleInfo *info) {
  if (info == nullptr || path == nullptr)
    return kBadParameter;
  *info = GranuleInfo{};
  NameParse parse{Tvargparse(path, kFileNameSyntax, nullptr)};
  if (parse.handle == kOutOfMemory)
    return kOutOfMemory;
  if (parse.handle < 0) { // an unbalanced quote: the name has no fields, so no satellite
    T0drvtrace("%s   NAME SPLIT FAILED for %s", self, path);
    return kGranuleNoSatellite;
  }
  const int h = parse.handle;
  const char *word = Field(h, "", 0, "");

  // Satellite, standard names: the later test wins.
  if (Contains(word, kStandardSatelliteMarks[0]))
    info->satellite = kSatellite101;
  if (Contains(word, kStandardSatelliteMarks[1]))
    info->satellite = kSatellite111;
  if (Contains(path, kStandardSatelliteMarks[2]))
    info->satellite = kSatellite111;
  if (info->satellite != 0) {
    info->mode = 1;
  } else {
    // Short names: "t1" gives 101, "a1" gives 111, the later test winning again.
    if (Contains(word, kShortSatelliteMarks[0]))
      info->satellite = kSatellite101;
    if (Contains(word, kShortSatelliteMarks[1]))
      info->satellite = kSatellite111;
    if (info->satellite != 0)
      info->mode = 2;
  }
  if (info->satellite == 0)
    return kGranuleNoSatellite;

  // Resolution: only the first test looks at the token; the others look at the whole path.
  const char *token = info->mode == 1 ? word : Field(h, "", 3, "");
  for (const Resolution &r : kResolutions) {
    const char *text = &r == &kResolutions[0] ? token : path;
    if (Contains(text, r.marks[0]) || Contains(text, r.marks[1]) || Contains(text, r.marks[2])) {
      info->resFactor = r.factor;
      info->resKm = r.km;
      break;
    }
  }
  if (info->resFactor == 0) {
    T0drvtrace("%s   FILE RESOLUTION: FAILED for %s", self, path);
    return kGranuleNoResolution;
  }

  // Date: the digits of positional 1 from its first digit on; 0 when it has none.
  const char *date = Field(h, " ", 1, " ");
  const char *digits = date;
  while (*digits != '\0' && (*digits < '0' || *digits > '9'))
    ++digits;
  int64_t cyd = 0;
  if (*digits != '\0') {
    cyd = FieldNumber(digits);
    if (info->mode == 2)
      cyd += 2000000; // two-digit-year day
  }
  if (cyd > std::numeric_limits<int32_t>::max()) {
    T0drvtrace("%s   DATE OUT OF RANGE for %s", self, path);
    cyd = 0;
  }
  info->cyd = static_cast<int>(cyd);
  (void)Tvcydtoiyd(info->cyd, &info->iyd);
  T0drvtrace("%s   cdate: %s, image_cyd %d, image_iyd %d", self, date, info->cyd, info->iyd);

  // Time: hours and minutes in positional 2 become hhmm00.
  int64_t hms = int64_t{FieldNumber(Field(h, " ", 2, " "))} * 100;
  if (hms > std::numeric_limits<int32_t>::max() || hms < std::numeric_limits<int32_t>::min()) {
    T0drvtrace("%s   TIME OUT OF RANGE for %s", self, path);
    hms = 0;
  }
  info->hms = static_cast<int>(hms);
  return kGranuleRecognised;
}

void TraceGranuleTime(const char *self, const GranuleInfo &info) {
  T0drvtrace("%s   image_hms %d", self, info.hms);
}

int GranuleListed(const char *name) {
  return name != nullptr && std::strstr(name, "crefl") == nullptr ? 1 : 0;
}

const char *GranuleResolutionMark(const char *text) {
  for (const Resolution &r : kResolutions)
    for (const char *mark : r.marks)
      if (Contains(text, mark))
        return mark;
  return nullptr;
}

// tmiscan.cpp - the netCDF side of pelixond: the one unit of the server that includes
// <netcdf.h>. Exports TmiFile and TmiExamineFile; the attribute, dimension, centre-sample and
// coordinate-grid readers are file-local. Every id opened here is closed on every path (TmiFile
// owns it).
#include "tmiscan.h"

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "../common/footprint.h"
#include "tv/base.h"
#include "tv/driver.h"

namespace {

// Coordinate grids larger than this many samples are not read for the outline (a TMI swath's
// are 2900 x 208: two grids of this size take 32 MiB as degrees).
constexpr uint64_t kCoordMaxSamples = uint64_t{1} << 22;

// What the outline is given for a coordinate sample that holds the variable's fill value.
constexpr float kCoordFill = -999.0f;

// The first value of the global int attribute name. 0 with *value set; -1 when the file
// has no such attribute or it does not read as ints.
int GlobalInt(int id, const char *name, int *value) {
  size_t n = 0;
  if (nc_inq_attlen(id, NC_GLOBAL, name, &n) != NC_NOERR || n == 0)
    return -1;
  if (n == 1)
    return nc_get_att_int(id, NC_GLOBAL, name, value) == NC_NOERR ? 0 : -1;
  // An attribute of several values is read whole (the library writes all of them) and its
  // first value taken.
  try {
    std::vector<int> all(n);
    if (nc_get_att_int(id, NC_GLOBAL, name, all.data()) != NC_NOERR)
      return -1;
    *value = all[0];
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// The length of dimension name, traced with the texts of the first pass ("line" and
// "element" for samp_hi). 0 when it cannot be read.
int DimensionLength(int id, const char *name, const char *label) {
  int dim = -1;
  if (nc_inq_dimid(id, name, &dim) != NC_NOERR) {
    T0drvtrace("%s   Didn't find %s dimension", kTmiSelf, label);
    return 0;
  }
  size_t len = 0;
  int length = 0;
  if (nc_inq_dimlen(id, dim, &len) != NC_NOERR ||
      len > static_cast<size_t>(std::numeric_limits<int>::max()))
    T0drvtrace("%s   Couldn't read %s dimension", kTmiSelf, label);
  else
    length = static_cast<int>(len);
  T0drvtrace("%s   %s dimension=%d", kTmiSelf, label, length);
  return length;
}

// The sample of variable var that lies at (lines / 2) x elements + elements / 2 of its
// values in row-major order - the centre of a lines x elements grid. 0 with *value set; -1
// when the variable holds fewer values or the sample cannot be read as a 16-bit integer.
int CentreSample(int id, int var, int lines, int elements, short *value) {
  int ndims = 0;
  if (nc_inq_varndims(id, var, &ndims) != NC_NOERR || ndims < 0 || ndims > NC_MAX_VAR_DIMS)
    return -1;
  int dimids[NC_MAX_VAR_DIMS];
  size_t lens[NC_MAX_VAR_DIMS];
  if (ndims > 0 && nc_inq_vardimid(id, var, dimids) != NC_NOERR)
    return -1;
  for (int i = 0; i < ndims; ++i)
    if (nc_inq_dimlen(id, dimids[i], &lens[i]) != NC_NOERR)
      return -1;
  const uint64_t flat = static_cast<uint64_t>(lines / 2) * static_cast<uint64_t>(elements) +
                        static_cast<uint64_t>(elements / 2);
  // The index of that value along each dimension, last dimension fastest.
  size_t index[NC_MAX_VAR_DIMS] = {};
  uint64_t rest = flat;
  for (int i = ndims - 1; i >= 0; --i) {
    if (lens[i] == 0)
      return -1;
    index[i] = static_cast<size_t>(rest % lens[i]);
    rest /= lens[i];
  }
  if (rest != 0) // the variable holds fewer values than the grid
    return -1;
  return nc_get_var1_short(id, var, index, value) == NC_NOERR ? 0 : -1;
}

// The whole coordinate variable var as degrees (hundredths of a degree as 16-bit integers,
// row-major), its fill value as kCoordFill, into *grid: when it holds exactly samples values
// (lines x elements of the first pass) and no more than kCoordMaxSamples. False (grid empty)
// otherwise or when the read fails.
bool CoordinateGrid(int id, int var, uint64_t samples, std::vector<float> *grid) {
  grid->clear();
  int ndims = 0;
  if (samples == 0 || samples > kCoordMaxSamples || nc_inq_varndims(id, var, &ndims) != NC_NOERR ||
      ndims < 0 || ndims > NC_MAX_VAR_DIMS)
    return false;
  int dimids[NC_MAX_VAR_DIMS];
  if (ndims > 0 && nc_inq_vardimid(id, var, dimids) != NC_NOERR)
    return false;
  uint64_t count = 1;
  for (int i = 0; i < ndims; ++i) {
    size_t len = 0;
    if (nc_inq_dimlen(id, dimids[i], &len) != NC_NOERR)
      return false;
    count *= len;
    if (count > samples)
      return false;
  }
  if (count != samples)
    return false;
  short fill = NC_FILL_SHORT;
  nc_type type = NC_NAT;
  size_t n = 0;
  if (nc_inq_att(id, var, "_FillValue", &type, &n) == NC_NOERR && n == 1 &&
      nc_get_att_short(id, var, "_FillValue", &fill) != NC_NOERR)
    fill = NC_FILL_SHORT;
  std::vector<short> raw(static_cast<size_t>(samples));
  if (nc_get_var_short(id, var, raw.data()) != NC_NOERR)
    return false;
  grid->resize(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    (*grid)[i] = raw[i] == fill ? kCoordFill : static_cast<float>(0.01 * raw[i]);
  return true;
}

// The outline of the swath from lat_hi and lon_hi on the lines x elements grid; count 0 when
// either grid cannot be read.
void CoordinateOutline(int id, int lines, int elements, Outline *outline) {
  *outline = Outline{};
  int vlat = -1, vlon = -1;
  if (lines <= 0 || elements <= 0 || nc_inq_varid(id, "lat_hi", &vlat) != NC_NOERR ||
      nc_inq_varid(id, "lon_hi", &vlon) != NC_NOERR)
    return;
  const uint64_t samples = static_cast<uint64_t>(lines) * static_cast<uint64_t>(elements);
  try {
    std::vector<float> lat, lon;
    if (CoordinateGrid(id, vlat, samples, &lat) && CoordinateGrid(id, vlon, samples, &lon))
      (void)SwathOutline(lat.data(), lon.data(), lines, elements, kCoordFill, outline);
  } catch (const std::bad_alloc &) {
    *outline = Outline{}; // within kCoordMaxSamples: as a file without coordinates
  }
}

} // namespace

TmiFile::~TmiFile() { Close(); }

int TmiFile::Open(const char *path) {
  Close();
  int id = -1;
  if (path == nullptr || nc_open(path, NC_NOWRITE, &id) != NC_NOERR)
    return -1;
  id_ = id;
  return 0;
}

void TmiFile::Close() {
  if (id_ >= 0)
    (void)nc_close(id_);
  id_ = -1;
}

int TmiFile::Examine(TmiEntry *entry) const {
  if (id_ < 0 || entry == nullptr)
    return kBadParameter;
  entry->date = 0;
  entry->time = 0;
  int d = 0;
  if (GlobalInt(id_, "pass_date", &d) != 0)
    T0drvtrace("%s   Didn't find Pass Date", kTmiSelf);
  else if (TmiPassDateToCyd(d, &entry->date) != 0)
    T0drvtrace("%s   Pass Date out of range=%d", kTmiSelf, d);
  else
    T0drvtrace("%s   Pass CYD=%d", kTmiSelf, entry->date);

  int t = 0;
  if (GlobalInt(id_, "start_time", &t) != 0)
    T0drvtrace("%s   Didn't find Start Time", kTmiSelf);
  else if (TmiStartTimeToHms(t, &entry->time) != 0)
    T0drvtrace("%s   Start Time out of range=%d", kTmiSelf, t);
  else
    T0drvtrace("%s   Start Time=%d", kTmiSelf, entry->time);

  entry->lines = DimensionLength(id_, "line", "line");
  entry->elements = DimensionLength(id_, "samp_hi", "element");
  return 0;
}

int TmiFile::Read(const TmiEntry &entry, TmiImage *image) const {
  if (id_ < 0 || image == nullptr)
    return kBadParameter;
  *image = TmiImage{};
  const int lines = entry.lines < 0 ? 0 : entry.lines;
  const int elements = entry.elements < 0 ? 0 : entry.elements;
  int var = -1;
  short v = 0;

  if (nc_inq_varid(id_, "lat_hi", &var) != NC_NOERR) {
    T0drvtrace("%s   OPEN FAILED for variable=lat_hi", kTmiSelf);
  } else {
    if (CentreSample(id_, var, lines, elements, &v) != 0) {
      T0drvtrace("%s   READ FAILED for variable=lat_hi", kTmiSelf);
    } else {
      image->centreLat = static_cast<float>(0.01 * v);
      image->coordLines = lines;
      image->coordElements = elements;
      image->coordValueSize = 4;
      T0drvtrace("%s   SUCCESS for variable=lat_hi", kTmiSelf);
    }
  }

  if (nc_inq_varid(id_, "lon_hi", &var) != NC_NOERR) {
    T0drvtrace("%s   FAILED for variable=lon_hi", kTmiSelf);
  } else {
    if (CentreSample(id_, var, lines, elements, &v) != 0) {
      T0drvtrace("%s   READ FAILED for variable=lon_hi", kTmiSelf);
    } else {
      image->centreLon = static_cast<float>(0.01 * v);
      image->coordLines = lines;
      image->coordElements = elements;
      image->coordValueSize = 4;
      T0drvtrace("%s   SUCCESS for variable=lon_hi", kTmiSelf);
    }
  }

  CoordinateOutline(id_, lines, elements, &image->outline);

  for (int i = 0; i < kTmiChannels; ++i)
    if (nc_inq_varid(id_, kTmiChannelVariables[i], &var) == NC_NOERR)
      image->bands[image->nbands++] = i + 1;
  return 0;
}

namespace {

// The first pass on file: opens path into it and examines it, with the first pass's trace
// lines. 0 when it opened (the file stays open), -1 when it did not.
int OpenAndExamine(TmiFile &file, const char *path, TmiEntry *entry) {
  if (file.Open(path) != 0) {
    T0drvtrace("%s   START: FAILED for %s", kTmiSelf, path != nullptr ? path : "");
    return -1;
  }
  T0drvtrace("%s   START: SUCCESS for file=%s", kTmiSelf, path);
  return file.Examine(entry) == 0 ? 0 : -1;
}

} // namespace

int TmiExamineFile(const char *path, TmiEntry *entry) {
  TmiFile file;
  return OpenAndExamine(file, path, entry);
}

int TmiReadFile(const char *path, const TmiEntry &entry, TmiImage *image) {
  TmiFile file;
  if (file.Open(path) != 0) {
    T0drvtrace("%s   OPEN: FAILED for %s", kTmiSelf, path != nullptr ? path : "");
    return -1;
  }
  T0drvtrace("%s   OPEN: SUCCESS for %s", kTmiSelf, path);
  (void)file.Read(entry, image);
  return 0;
}

namespace {

// The file TmiExamineKeep left open and the size its examination found.
struct KeptFile {
  TmiFile file;
  TmiEntry entry;
  std::string path;
};

KeptFile &Kept() {
  static KeptFile kept;
  return kept;
}

} // namespace

int TmiExamineKeep(const char *path, TmiEntry *entry) {
  KeptFile &kept = Kept();
  if (OpenAndExamine(kept.file, path, entry) != 0) {
    kept.file.Close();
    return -1;
  }
  kept.entry = *entry;
  try {
    kept.path = path;
  } catch (const std::bad_alloc &) {
    kept.file.Close(); // examined all the same; the second pass opens it again
  }
  return 0;
}

int TmiReadKept(TmiEntry *entry, TmiImage *image) {
  KeptFile &kept = Kept();
  if (!kept.file.IsOpen() || entry == nullptr || image == nullptr)
    return -1;
  *entry = kept.entry;
  T0drvtrace("%s   OPEN: SUCCESS for %s", kTmiSelf, kept.path.c_str());
  (void)kept.file.Read(kept.entry, image);
  kept.file.Close();
  return 0;
}

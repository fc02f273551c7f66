// modscan.cpp - the HDF side of korvanix: one walk over a granule's scientific data sets
// (band list, image size, bytes per value, centre latitude and longitude, the swath's outline
// from the whole geolocation grids).
//
// Exports ModsFile; the band list and the directory are moddir.cpp's. This is the only unit of
// the server that sees the HDF4 headers; every data-set id it selects is released before Scan
// returns, and the file id when the ModsFile goes.
#include "modscan.h"

#include <mfhdf.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "../common/footprint.h"
#include "tv/base.h"
#include "tv/driver.h"

namespace {

// HDF4 number types this unit looks at.
constexpr int32 kTypeChar8 = DFNT_CHAR8;     // 4: text attributes
constexpr int32 kTypeFloat32 = DFNT_FLOAT32; // 5: geolocation and float images
constexpr int32 kTypeUint16 = DFNT_UINT16;   // 23: scaled-integer images

// Releases a data-set id when it goes.
struct DataSet {
  int32 id;
  explicit DataSet(int32 i) : id(i) {}
  DataSet(const DataSet &) = delete;
  DataSet &operator=(const DataSet &) = delete;
  ~DataSet() {
    if (id != FAIL)
      SDendaccess(id);
  }
};

// Reads the centre sample of a rank-2 float data set. Returns true when the read succeeded.
bool ReadCentre(int32 sds, const int32 dims[2], float *value) {
  int32 start[2] = {dims[0] / 2 - 1, dims[1] / 2 - 1};
  int32 stride[2] = {1, 1};
  int32 edge[2] = {1, 1};
  float sample = 0.0f;
  if (start[0] < 0 || start[1] < 0)
    return false;
  if (SDreaddata(sds, start, stride, edge, &sample) == FAIL)
    return false;
  *value = sample;
  return true;
}

// Geolocation grids larger than this many samples are not read for the outline (a granule's
// are 406 x 271, or 2030 x 1354 at most: two grids of this size take 32 MiB).
constexpr int64_t kGeoMaxSamples = int64_t{1} << 22;

// The fill value of the geolocation grids.
constexpr float kGeoFill = -999.0f;

// One whole rank-2 float geolocation grid, row-major.
struct GeoGrid {
  int32 lines = 0;
  int32 elems = 0;
  std::vector<float> values; // empty while not read
};

// Reads the whole rank-2 float data set into *grid. False (grid left empty) when its size is
// not positive or over kGeoMaxSamples, or the read fails.
bool ReadGrid(int32 sds, const int32 dims[2], GeoGrid *grid) {
  grid->values.clear();
  if (dims[0] <= 0 || dims[1] <= 0 ||
      static_cast<int64_t>(dims[0]) * static_cast<int64_t>(dims[1]) > kGeoMaxSamples)
    return false;
  std::vector<float> values(static_cast<size_t>(dims[0]) * static_cast<size_t>(dims[1]));
  int32 start[2] = {0, 0};
  int32 edge[2] = {dims[0], dims[1]};
  if (SDreaddata(sds, start, nullptr, edge, values.data()) == FAIL)
    return false;
  grid->lines = dims[0];
  grid->elems = dims[1];
  grid->values.swap(values);
  return true;
}

// The outline of the swath when both grids were read with one shape (else count 0).
void OutlineFromGrids(const GeoGrid &lat, const GeoGrid &lon, Outline *outline) {
  *outline = Outline{};
  if (lat.values.empty() || lon.values.empty() || lat.lines != lon.lines || lat.elems != lon.elems)
    return;
  (void)SwathOutline(lat.values.data(), lon.values.data(), lat.lines, lat.elems, kGeoFill, outline);
}

// Reads the text attributes of one data set and takes the band list from "band_names".
void ScanAttributes(const char *self, const char *path, int32 sds, int32 nattrs,
                    GranuleScan *scan) {
  for (int32 a = 0; a < nattrs; ++a) {
    char name[H4_MAX_NC_NAME + 1] = {0};
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sds, a, name, &type, &count) == FAIL || type != kTypeChar8 || count < 0)
      continue;
    std::vector<char> text;
    try {
      text.assign(static_cast<size_t>(count) + 1, '\0');
    } catch (const std::bad_alloc &) {
      T0drvtrace("%s   ATTRIBUTE TOO LARGE (%d values) for %s", self, static_cast<int>(count),
                 path);
      continue;
    }
    if (SDreadattr(sds, a, text.data()) == FAIL) {
      T0drvtrace("%s   ATTRIBUTE READ FAILED for %s", self, path);
      continue;
    }
    text[static_cast<size_t>(count)] = '\0';
    if (std::strncmp(name, "band_names", 10) == 0)
      (void)AddBandTokens(self, path, text.data(), scan);
  }
}

} // namespace

ModsFile::~ModsFile() { Close(); }

void ModsFile::Close() {
  if (sd_ != FAIL)
    SDend(sd_);
  sd_ = FAIL;
  datasets_ = 0;
}

int ModsFile::Open(const char *self, const char *path) {
  Close();
  sd_ = SDstart(path, DFACC_READ);
  if (sd_ == FAIL) {
    T0drvtrace("%s   START: FAILED for %s", self, path);
    return -1;
  }
  int32 datasets = 0;
  int32 globals = 0;
  if (SDfileinfo(sd_, &datasets, &globals) == FAIL || datasets < 0) {
    T0drvtrace("%s   FILEINFO FAILED for %s", self, path);
    Close();
    return -2;
  }
  datasets_ = datasets;
  return 0;
}

int ModsFile::Scan(const char *self, const char *path, GranuleScan *scan) {
  if (sd_ == FAIL || scan == nullptr)
    return kBadParameter;
  GranuleScanReset(scan);
  try {
    GeoGrid latGrid, lonGrid;
    for (int32 index = 0; index < datasets_; ++index) {
      DataSet sds(SDselect(sd_, index));
      if (sds.id == FAIL) {
        T0drvtrace("%s   SELECT FAILED for data set %d of %s", self, static_cast<int>(index), path);
        continue;
      }
      char name[H4_MAX_NC_NAME + 1] = {0};
      int32 rank = 0;
      int32 dims[H4_MAX_VAR_DIMS] = {0};
      int32 type = 0;
      int32 nattrs = 0;
      if (SDgetinfo(sds.id, name, &rank, dims, &type, &nattrs) == FAIL) {
        T0drvtrace("%s   GETINFO FAILED for data set %d of %s", self, static_cast<int>(index),
                   path);
        continue;
      }
      ScanAttributes(self, path, sds.id, nattrs, scan);

      if (std::strncmp(name, "Latitude", 8) == 0) {
        T0drvtrace("%s   READ the LATITUDE field ", self);
        T0drvtrace("%s      lines= %d  elems= %d ", self, static_cast<int>(dims[0]),
                   static_cast<int>(dims[1]));
        // Only a two-dimensional float grid has a centre sample of one float.
        if (type == kTypeFloat32 && rank == 2) {
          if (!ReadCentre(sds.id, dims, &scan->centreLat)) {
            scan->centreLat = 0.0f;
            T0drvtrace("%s   READ FAILED for Latitude of %s", self, path);
          }
          T0drvtrace("%s      Center = %f", self, static_cast<double>(scan->centreLat));
          scan->latLines = dims[0];
          scan->latElems = dims[1];
          scan->latValueSize = 4;
          (void)ReadGrid(sds.id, dims, &latGrid);
        }
      }
      if (std::strncmp(name, "Longitude", 9) == 0) {
        T0drvtrace("%s      lines= %d  elems= %d ", self, static_cast<int>(dims[0]),
                   static_cast<int>(dims[1]));
        if (type == kTypeFloat32 && rank == 2) {
          float lon = 0.0f;
          if (ReadCentre(sds.id, dims, &lon)) {
            scan->centreLon = -lon; // positive to the west
          } else {
            scan->centreLon = 0.0f;
            T0drvtrace("%s   READ FAILED for Longitude of %s", self, path);
          }
          T0drvtrace("%s      Center = %f", self, static_cast<double>(scan->centreLon));
          (void)ReadGrid(sds.id, dims, &lonGrid);
        }
      }
      if (std::strstr(name, "EV_") != nullptr && rank == 3 && scan->lines == 0) {
        scan->lines = dims[1];
        scan->elems = dims[2];
        if (type == kTypeUint16)
          scan->bytesPerValue = 2;
        else if (type == kTypeFloat32)
          scan->bytesPerValue = 4;
      }
    }
    OutlineFromGrids(latGrid, lonGrid, &scan->outline);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  return 0;
}

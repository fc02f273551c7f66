// nc_baseline.cpp - the netCDF work of a full pelixond listing and nothing else: per file
// a first open for pass_date, start_time and the two dimension lengths, then a second open
// for the centre samples of lat_hi and lon_hi and the nine channel variables. With --one-open
// both passes read the file in one open, as an untraced listing of every file does. Prints
// the number of files that opened and a checksum of what was read, so no call can be skipped.
//
//   pelixond-nc-baseline [--one-open] FILE ...
#include <netcdf.h>

#include <cstdio>
#include <cstring>

namespace {

const char *const kChannels[] = {"tmi_10v", "tmi_10h", "tmi_19v", "tmi_19h", "tmi_22v",
                                 "tmi_37v", "tmi_37h", "tmi_85v", "tmi_85h"};

long Dim(int id, const char *name) {
  int dim = -1;
  size_t len = 0;
  if (nc_inq_dimid(id, name, &dim) != NC_NOERR || nc_inq_dimlen(id, dim, &len) != NC_NOERR)
    return 0;
  return static_cast<long>(len);
}

long Centre(int id, const char *name, long lines, long elements) {
  int var = -1, ndims = 0, dims[2];
  size_t lens[2];
  if (nc_inq_varid(id, name, &var) != NC_NOERR || nc_inq_varndims(id, var, &ndims) != NC_NOERR ||
      ndims != 2 || nc_inq_vardimid(id, var, dims) != NC_NOERR ||
      nc_inq_dimlen(id, dims[0], &lens[0]) != NC_NOERR ||
      nc_inq_dimlen(id, dims[1], &lens[1]) != NC_NOERR)
    return 0;
  size_t index[2] = {static_cast<size_t>(lines / 2), static_cast<size_t>(elements / 2)};
  short v = 0;
  return nc_get_var1_short(id, var, index, &v) == NC_NOERR ? v : 0;
}

} // namespace

int main(int argc, char **argv) {
  long opened = 0, sum = 0;
  const bool oneOpen = argc > 1 && std::strcmp(argv[1], "--one-open") == 0;
  for (int i = oneOpen ? 2 : 1; i < argc; ++i) {
    int id = -1;
    if (nc_open(argv[i], NC_NOWRITE, &id) != NC_NOERR)
      continue;
    ++opened;
    int date = 0, time = 0;
    size_t n = 0;
    if (nc_inq_attlen(id, NC_GLOBAL, "pass_date", &n) == NC_NOERR && n == 1)
      nc_get_att_int(id, NC_GLOBAL, "pass_date", &date);
    if (nc_inq_attlen(id, NC_GLOBAL, "start_time", &n) == NC_NOERR && n == 1)
      nc_get_att_int(id, NC_GLOBAL, "start_time", &time);
    const long lines = Dim(id, "line"), elements = Dim(id, "samp_hi");
    sum += date + time + lines + elements;
    if (!oneOpen) {
      nc_close(id);
      if (nc_open(argv[i], NC_NOWRITE, &id) != NC_NOERR)
        continue;
    }
    sum += Centre(id, "lat_hi", lines, elements) + Centre(id, "lon_hi", lines, elements);
    for (const char *c : kChannels) {
      int var = -1;
      sum += nc_inq_varid(id, c, &var) == NC_NOERR ? 1 : 0;
    }
    nc_close(id);
  }
  std::printf("%ld files, checksum %ld\n", opened, sum);
  return 0;
}

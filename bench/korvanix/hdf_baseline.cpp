// hdf_baseline.cpp - the HDF4 work of a MODIS listing and nothing else: for every file named
// on the command line, open it, walk its data sets, read their text attributes and the
// centre samples of Latitude and Longitude, and close it. The benchmark compares a full
// korvanix listing against this program on the same files.
#include <mfhdf.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  long files = 0;
  long attributes = 0;
  double checksum = 0.0;
  for (int f = 1; f < argc; ++f) {
    int32 sd = SDstart(argv[f], DFACC_READ);
    if (sd == FAIL)
      continue;
    int32 datasets = 0, globals = 0;
    if (SDfileinfo(sd, &datasets, &globals) == FAIL) {
      SDend(sd);
      continue;
    }
    for (int32 i = 0; i < datasets; ++i) {
      int32 sds = SDselect(sd, i);
      if (sds == FAIL)
        continue;
      char name[H4_MAX_NC_NAME + 1] = {0};
      int32 rank = 0, type = 0, nattrs = 0;
      int32 dims[H4_MAX_VAR_DIMS] = {0};
      if (SDgetinfo(sds, name, &rank, dims, &type, &nattrs) != FAIL) {
        for (int32 a = 0; a < nattrs; ++a) {
          char aname[H4_MAX_NC_NAME + 1] = {0};
          int32 atype = 0, count = 0;
          if (SDattrinfo(sds, a, aname, &atype, &count) == FAIL || atype != DFNT_CHAR8)
            continue;
          std::vector<char> text(static_cast<size_t>(count) + 1, '\0');
          if (SDreadattr(sds, a, text.data()) != FAIL)
            ++attributes;
        }
        bool geo =
            std::strncmp(name, "Latitude", 8) == 0 || std::strncmp(name, "Longitude", 9) == 0;
        if (geo && type == DFNT_FLOAT32 && rank == 2 && dims[0] >= 2 && dims[1] >= 2) {
          int32 start[2] = {dims[0] / 2 - 1, dims[1] / 2 - 1};
          int32 stride[2] = {1, 1};
          int32 edge[2] = {1, 1};
          float v = 0.0f;
          if (SDreaddata(sds, start, stride, edge, &v) != FAIL)
            checksum += v;
        }
      }
      SDendaccess(sds);
    }
    SDend(sd);
    ++files;
  }
  std::printf("files %ld attributes %ld checksum %.3f\n", files, attributes, checksum);
  return 0;
}

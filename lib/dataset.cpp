// dataset.cpp - the dataset table "RESOLV.SRV" (placeholder: no table is found yet).
#include "tv/dataset.h"

#include <cstdlib>

extern "C" {

int T0sxdatasetinfo(const char *request, char **, char **, char **, char **, char **, char **,
                    char **, int32_t *first, int32_t *last, int *) {
  if (first)
    *first = kMissing;
  if (last)
    *last = kMissing;
  if (!request || !*request)
    return kDsNoRequest;
  return kDsNoTable;
}

} // extern "C"

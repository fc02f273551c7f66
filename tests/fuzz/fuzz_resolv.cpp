// fuzz_resolv.cpp - a dataset table "RESOLV.SRV" through the dataset lookup.
//
// The first line of the input is the request text (group, descriptor, options such as DAY);
// the rest is written as RESOLV.SRV into a scratch directory named by TVPATH and looked up.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("TVPATH", fuzz::ScratchDir::Path().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto [request, table] = fuzz::SplitFirstLine(fuzz::Text(data, size));
  fuzz::ScratchDir::Write("RESOLV.SRV", table);

  char *group = nullptr, *descriptor = nullptr, *type = nullptr, *format = nullptr;
  char *mask = nullptr, *info = nullptr, *comment = nullptr;
  int32_t first = 0, last = 0;
  int realtime = 0;
  (void)T0sxdatasetinfo(request.c_str(), &group, &descriptor, &type, &format, &mask, &info,
                        &comment, &first, &last, &realtime);
  for (char *p : {group, descriptor, type, format, mask, info, comment})
    std::free(p);
  (void)T0isrtdataset(request.c_str());

  T0argparseResetForTest();
  T0argfetchResetForTest();
  return 0;
}

// fuzz_granule.cpp - recognising a MODIS granule from its path name (satellite, resolution,
// date and time), with the trace switched on so the trace lines are built too.
#include <cstdint>

#include "fuzz_util.h"
#include "granule.h"
#include "tv/trace.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  (void)fuzz::TraceInScratch("KORVANIX   fuzzing granule names");
  T0SetTraceFlag(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::Text(data, size);
  // The first byte decides whether the trace is on, so both ways are explored.
  T0SetTraceFlag(size > 0 && (data[0] & 1) != 0 ? 1 : 0);
  GranuleInfo info{};
  if (GranuleInfoFromName("KORVANIX", path.c_str(), &info) == kGranuleRecognised)
    TraceGranuleTime("KORVANIX", info);
  T0SetTraceFlag(0);
  return 0;
}

// fuzz_granule.cpp - recognising a MODIS granule from its path name (satellite, resolution,
// date and time), with the trace switched on so the trace lines are built too.
#include <cstdint>

#include "fuzz_util.h"
#include "granule.h"
#include "tv/trace.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The trace file "trce" is opened in the working directory on the first line written and
  // stays open: open it once inside the scratch directory, where it leads to /dev/null, then
  // come back so relative corpus and artifact paths keep their meaning.
  const std::string &dir = fuzz::ScratchDir::Path();
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || symlink("/dev/null", (dir + "/trce").c_str()) != 0 ||
      chdir(dir.c_str()) != 0)
    std::abort();
  T0SetTraceFlag(1);
  (void)T0sxtrce("KORVANIX   fuzzing granule names");
  T0SetTraceFlag(0);
  if (chdir(here) != 0)
    std::abort();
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

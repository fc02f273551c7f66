// fuzz_tmifile_inproc.cpp - pelixond's examination of a TMI file in this process, for long
// hunting runs (scripts/fuzz tmifile_inproc): the input is written to a file and opened,
// examined and read through the netCDF library (both passes, TmiExamineFile and
// TmiFile::Read) without the scan child, so that a crash or an allocation the header claims
// shows here with its stack. The netCDF library itself has known faults on damaged headers
// (a crash on a huge dimension count, long allocation storms in its open), which the servers
// survive through their scan child; this target therefore stays out of the smoke run, and
// scripts/fuzz runs it in fork mode, which keeps each fault found and goes on. The smoke run's
// fuzz_tmifile takes the server's own path through the child. The trace is on, so its lines
// are built too.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "tmiscan.h"
#include "tv/trace.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  (void)fuzz::TraceInScratch("PELIXOND   fuzzing TMI files");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path =
      fuzz::ScratchDir::Write("input.nc", std::string(reinterpret_cast<const char *>(data), size));
  TmiEntry entry{};
  if (TmiExamineFile(path.c_str(), &entry) != 0)
    return 0;
  TmiFile file;
  if (file.Open(path.c_str()) != 0)
    return 0;
  TmiImage image;
  (void)file.Read(entry, &image);
  return 0;
}

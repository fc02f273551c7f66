// fuzz_shmatch.cpp - the shell-style name pattern matcher of the redirection table and the
// file masks. The input's first line is the pattern, the rest the name.
#include <cstdint>

#include "fuzz_util.h"
#include "tv/filemask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto [pattern, name] = fuzz::SplitFirstLine(fuzz::Text(data, size));
  (void)T0sh_match(pattern.c_str(), name.c_str());
  (void)T0sh_pattern(pattern.c_str());
  (void)T0sh_pattern(name.c_str());
  return 0;
}

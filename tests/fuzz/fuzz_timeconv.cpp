// fuzz_timeconv.cpp - the date, time and decimal-hours conversions of argument texts, through
// their terminated forms and through their blank-padded twins reading a fixed field that has
// no terminator.
#include <cstdint>
#include <vector>

#include "fuzz_util.h"
#include "tv/argconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = fuzz::Text(data, size);
  int cyd = 0, hms = 0;
  double hours = 0;
  (void)Tvstrtoiyd(text.c_str(), &cyd);
  (void)Tvstrtoihr(text.c_str(), &hms);
  (void)Tvstrtodhr(text.c_str(), &hours);

  std::vector<char> field(data, data + size);
  long len = static_cast<long>(field.size());
  (void)tvstrtoiyd_(field.data(), &cyd, len);
  (void)tvstrtoihr_(field.data(), &hms, len);
  (void)tvstrtodhr_(field.data(), &hours, len);
  return 0;
}

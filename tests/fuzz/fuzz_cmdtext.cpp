// fuzz_cmdtext.cpp - the command-text parse of a request, every keyword fetch a server makes
// on it and the typed conversions of every value it holds.
//
// The input is the request text (cut at its first NUL). Every command of it (";" ends one) is
// parsed; the first becomes the current command. On each parse the options of both servers
// are fetched as integers, dates, times, hours, coordinates and texts, and every stored value
// goes through each conversion. The same bytes also go through the blank-padded parse twin as
// a fixed field without a terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "tv/argconv.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

namespace {

// Keyword patterns the servers and the dataset table use, plus the positional group.
const char *const kPatterns[] = {"",      "BAN.D", "TIME", "DAY",  "SS", "AUX",
                                 "TRACE", "FILE*", "POS",  "MASK", "N1", "X"};

void convertAll(const char *text) {
  int i = 0, h = 0, m = 0, s = 0;
  double d = 0;
  (void)Tvstrtoint(text, &i);
  (void)Tvstrtohex(text, &i);
  (void)Tvstrtodbl(text, &d);
  (void)Tvstrtoiyd(text, &i);
  (void)Tvstrtohms(text, &h, &m, &s);
  (void)Tvstrtoihr(text, &i);
  (void)Tvstrtodhr(text, &d);
  (void)Tvstrtoill(text, &i);
  (void)Tvstrtodll(text, &d);
}

void fetchAll(int handle) {
  for (const char *p : kPatterns) {
    (void)Tvargnum(handle, p);
    for (int pos = 0; pos < 4; ++pos) {
      int iv = 0;
      double dv = 0;
      const char *text = nullptr;
      (void)Tvargint(handle, p, pos, 0, 1, 9999, &iv, &text);
      (void)Tvargint(handle, p, pos, 0, 1, 0, &iv, &text);
      (void)Tvargdbl(handle, p, pos, 0.0, -90.0, 90.0, &dv, &text);
      (void)Tvargiyd(handle, p, pos, 1900001, 1900001, 2100365, &iv, &text);
      (void)Tvargihr(handle, p, pos, 0, 0, 235959, &iv, &text);
      (void)Tvargdhr(handle, p, pos, 0.0, 0.0, 24.0, &dv, &text);
      (void)Tvargill(handle, p, pos, 0, -1800000, 1800000, &iv, &text);
      (void)Tvargdll(handle, p, pos, 0.0, -180.0, 180.0, &dv, &text);
      (void)Tvargstr(handle, p, pos, "dflt", &text);
    }
  }
  const char *quote = nullptr;
  (void)Tvargquo(handle, &quote);
  char *names[4];
  (void)Tvargnam(handle, 4, names);
  std::vector<char *> all(64);
  (void)Tvargnam(handle, static_cast<int>(all.size()), all.data());
  std::free(Tvargcmd(handle));
  if (TvArgList *list = T0argptr(handle)) {
    for (int g = 0; g < list->ngroups; ++g) {
      std::free(T0keytxt(handle, g));
      const TvKwArg &kw = list->groups[g];
      for (int v = 0; v < kw.count; ++v)
        if (kw.values[v] != nullptr)
          convertAll(kw.values[v]);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = fuzz::Text(data, size);

  int offset = 0;
  int handle = T0cmdparse(text.c_str(), &offset);
  if (handle > 0) {
    (void)T0cmdput(handle);
    fetchAll(0);
    fetchAll(handle);
  }
  // Further commands of the same text, as far as the tokenizer finds them.
  for (int n = 0; n < 8 && handle > 0 && offset > 0; ++n) {
    handle = Tvargparse(nullptr, nullptr, &offset);
    if (handle > 0) {
      fetchAll(handle);
      (void)Tvargfree(handle);
    }
  }
  (void)Tvargfree(0);

  // The twin reads exactly size bytes: a copy without terminator lets the sanitizer see any
  // read past the field.
  std::vector<char> field(data, data + size);
  int twinOffset = 0;
  int twin = t0cmdparse_(field.data(), &twinOffset, static_cast<long>(field.size()));
  if (twin > 0)
    (void)Tvargfree(twin);

  T0argparseResetForTest();
  T0argfetchResetForTest();
  return 0;
}

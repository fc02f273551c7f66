// fuzz_sitecheck.cpp - the site check's reading of the redirection table "LWPATH.NAM" against
// the library's own.
//
// The input is written as LWPATH.NAM into a scratch directory named by TVPATH and loaded into
// the redirection area as the servers load it. The check's reading must keep exactly the lines
// the library keeps, in order, with the same pattern and directory; the checks of the table
// and of the write directories then run over it, and every finding must be one printable line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "sitecheck.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"

namespace {

// The pattern the library keeps for a pattern as written: the name before the first period,
// then the period and at most three characters after it (nothing when none follow); the C
// string ends at a NUL byte.
std::string KeptPattern(const std::string &written) {
  const size_t dot = written.find('.');
  std::string kept = written;
  if (dot != std::string::npos) {
    const std::string after = written.substr(dot + 1, 3);
    kept = written.substr(0, dot) + (after.empty() ? "" : "." + after);
  }
  return kept.substr(0, kept.find('\0'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("TVPATH", fuzz::ScratchDir::Path().c_str(), 1);
  setenv("TVSCANINDEX", "", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Each input meets the library as a fresh process would: no redirections, search paths or
  // access answers kept from the input before (the checks below resolve and test places).
  T0pathnameResetForTest();
  T0redirAreaResetForTest();
  T0pathvecResetForTest();
  const std::string path = fuzz::ScratchDir::Write(
      "LWPATH.NAM", std::string(reinterpret_cast<const char *>(data), size));
  static const char kName[] = "LWPATH.NAM";
  t0getred_(kName, static_cast<long>(std::strlen(kName)));

  std::vector<sitecheck::RedirLine> lines;
  std::string why;
  if (!sitecheck::ReadRedirLines(path, &lines, &why))
    std::abort();
  std::vector<const sitecheck::RedirLine *> kept;
  for (const sitecheck::RedirLine &l : lines)
    if (!l.comment && l.ignored.empty() && kept.size() < static_cast<size_t>(kRedirMaxEntries))
      kept.push_back(&l);
  size_t i = 0;
  for (const T0RedirEntry *e = T0getredirects(); e != nullptr; e = T0getrednext(e), ++i) {
    if (i >= kept.size() || KeptPattern(kept[i]->pattern) != T0getredpat(e) ||
        kept[i]->directory.substr(0, kept[i]->directory.find('\0')) != T0getreddir(e))
      std::abort();
  }
  if (i != kept.size())
    std::abort();

  sitecheck::Findings findings;
  sitecheck::CheckSiteFiles(&findings);
  for (const sitecheck::Finding &f : findings.All()) {
    const std::string text = sitecheck::Format(f);
    if (std::any_of(text.begin(), text.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
        }))
      std::abort();
  }
  T0pathnameResetForTest();
  return 0;
}

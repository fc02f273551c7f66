// fuzz_lwpath.cpp - loading the redirection table "LWPATH.NAM" and resolving names through it.
//
// The input is written as LWPATH.NAM into a scratch directory named by TVPATH, loaded into the
// redirection area, and the resolved list is walked; a few names are then resolved through
// the table.
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "tv/pathname.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("TVPATH", fuzz::ScratchDir::Path().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::ScratchDir::Write("LWPATH.NAM", std::string(reinterpret_cast<const char *>(data), size));
  static const char kName[] = "LWPATH.NAM";
  t0getred_(kName, static_cast<long>(std::strlen(kName)));

  for (const T0RedirEntry *e = T0getredirects(); e != nullptr; e = T0getrednext(e)) {
    (void)std::strlen(T0getredpat(e));
    (void)std::strlen(T0getreddir(e));
  }
  for (const char *name : {"RESOLV.SRV", "SERVER.LOG", "AREA0001", "x.y", "TVTABLE.TXT"}) {
    (void)T0redirect(name);
    (void)Tvpathname(name);
  }
  T0pathnameResetForTest();
  return 0;
}

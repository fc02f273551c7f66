// fuzz_scanindex.cpp - the scan index opened on a file of any bytes, as a server opens it when
// the file is its own: the input is written as the index (mode 0600, in a private directory,
// with no log, shared memory or check mark beside it), opened without creating it, and when it
// is usable looked up, written to, walked and counted as the servers and orda-index do. What
// is checked: no crash, no sanitizer report, and every statement ends within its time bound
// (a file that the opening checks refuse is never queried; a crafted schema never runs).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "scanindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = fuzz::ScratchDir::Path() + "/SCANIDX.DB";
  for (const char *end : {"-wal", "-shm", "-checked"})
    ::unlink((path + end).c_str());
  (void)fuzz::ScratchDir::Write("SCANIDX.DB",
                                std::string(reinterpret_cast<const char *>(data), size));
  if (::chmod(path.c_str(), 0600) != 0)
    return 0;
  ScanIndex index;
  std::string why;
  if (!index.OpenPath("FUZZ", path, false, &why))
    return 0;
  const FileIdentity id{1, 2, 3, 4, 5, 6, 7};
  char record[256] = {};
  char second[256] = {};
  for (const size_t bytes : {size_t{4}, size_t{64}, size_t{200}, sizeof record}) {
    (void)index.Find(ScanKind::kGranule, "/store/a.hdf", id, record, bytes);
    (void)index.FindPair(ScanKind::kTmiExamine, ScanKind::kTmiRead, "/store/b.nc", id, record,
                         second, bytes);
  }
  std::memset(record, 0x5a, sizeof record);
  index.Keep(ScanKind::kGranule, "/store/a.hdf", id, record, 64, false);
  index.Keep(ScanKind::kTmiExamine, "/store/b.nc", id, record, 64, true);
  (void)index.Commit();
  size_t rows = 0;
  (void)index.ForEach(
      [&](const StoredScan &s) {
        rows += s.record.size() > 0 ? 1 : 0;
        return rows < 1000;
      },
      &why);
  ScanIndexStats stats{};
  (void)index.Stats(&stats);
  (void)index.Forget({"/store/a.hdf"});
  index.Close();
  return 0;
}

// fs.cpp - conversions between terminated and fixed-length strings (see tv/fs.h).
//
// Exports fsalloc, fslen, Tvstrtofs, strtofs, Tvarrtofs, Tvfstoarr, Tvfreestrs and
// Tvfreearr. Fields are read through T0fsview and written through T0fsput; every copy handed
// out is malloc'ed and belongs to the caller. Bad parameters are reported as unit "fs".
#include "tv/fs.h"

#include "fixedfield.h"
#include "report.h"
#include "tv/message.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kUnit = "fs";
// Most characters of a cut string the truncation report shows.
constexpr int kShownMax = 157;

} // namespace

char *fsalloc(const char *fs, long len) {
  std::string_view v = T0fsview(fs, len);
  auto *out = static_cast<char *>(std::malloc(v.size() + 1));
  if (out == nullptr)
    return nullptr;
  if (!v.empty())
    std::memcpy(out, v.data(), v.size());
  out[v.size()] = '\0';
  return out;
}

int fslen(const char *fs, long len) { return static_cast<int>(T0fsview(fs, len).size()); }

int Tvstrtofs(char *dst, const char *str, int len) {
  if (len < 0) {
    T0_REPORT_PARAM(kUnit, "invalid size for destination char array, siz_mem=%d", len);
    return kBadParameter;
  }
  if (dst == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing char *value - can't copy str = %s", str ? str : "");
    return kBadParameter;
  }
  std::string_view s = str ? std::string_view(str) : std::string_view();
  (void)T0fsput(dst, len, s);
  if (s.size() <= static_cast<size_t>(len))
    return 0;
  Tvdprintf("(%.38s): String of length %d truncated to character*%d:\n", kUnit,
            static_cast<int>(s.size()), len);
  Tvdprintf("\"%.*s\"\n", s.size() < kShownMax ? static_cast<int>(s.size()) : kShownMax, s.data());
  return -1;
}

void strtofs(char *dst, const char *str, int len) {
  (void)T0fsput(dst, len, str ? std::string_view(str) : std::string_view());
}

int Tvarrtofs(char *const *strs, int n, int m, int len, char *dst) {
  if (strs == nullptr && n > 0) {
    T0_REPORT_PARAM(kUnit, "missing char **str - can't convert array of nstr=%d", n);
    return kBadParameter;
  }
  if (n < 0)
    n = 0;
  if (m < 0)
    m = 0;
  if (m > 0 && (len < 0 || dst == nullptr)) {
    // Report the bad field as the single copy would.
    return Tvstrtofs(dst, n > 0 ? strs[0] : "", len);
  }
  int result = n > m ? m - n : 0;
  int copied = n < m ? n : m;
  size_t width = static_cast<size_t>(len);
  for (int i = 0; i < copied; ++i) {
    int rc = Tvstrtofs(dst + static_cast<size_t>(i) * width, strs[i], len);
    if (rc < -9999)
      return rc;
    result += rc;
  }
  if (m > copied)
    std::memset(dst + static_cast<size_t>(copied) * width, ' ',
                static_cast<size_t>(m - copied) * width);
  return result;
}

char **Tvfstoarr(const char *src, int n, int len) {
  if (src == nullptr || n <= 0)
    return nullptr;
  if (len < 0) {
    T0_REPORT_PARAM(kUnit, "invalid size for char*(*) array, el_size=%d", len);
    return nullptr;
  }
  // One entry more than asked for, left null, so the result also ends like a string vector.
  size_t size = (static_cast<size_t>(n) + 1) * sizeof(char *);
  auto **out = static_cast<char **>(std::malloc(size));
  if (out == nullptr) {
    T0reportNoMem(kUnit, "malloc", __LINE__, static_cast<long>(size));
    return nullptr;
  }
  for (int i = 0; i < n; ++i)
    out[i] = fsalloc(src + static_cast<size_t>(i) * static_cast<size_t>(len), len);
  out[n] = nullptr;
  return out;
}

void Tvfreestrs(char **strs, int n) {
  if (strs == nullptr)
    return;
  for (int i = 0; i < n; ++i) {
    std::free(strs[i]);
    strs[i] = nullptr;
  }
}

void Tvfreearr(char **strs, int n) {
  Tvfreestrs(strs, n);
  std::free(strs);
}

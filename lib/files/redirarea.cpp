// redirarea.cpp - the redirection area: the byte area in which the named-file layer keeps
// its redirection table.
//
// Exports t0volrd_ and t0volwr_. The area's place is fixed on first use: inside the
// positive user common, at the byte offset held in its word 145, when that area exists
// then; otherwise a private, zero-filled area with room for the full table, allocated on
// the first write. Ranges outside the area are never read or written: reads of them give
// zeros, writes of them are dropped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tv/pathname.h"
#include "tv/shared.h"
#include "tv/usercommon.h"
#include "usercommon.h"

namespace {

constexpr int64_t kPosBytes = int64_t{kUcPosWords} * 4;

// Where the area lives. Set by the first t0volrd_/t0volwr_ that finds the positive user
// common, or by the first write; kept until the process ends.
struct Area {
  enum Kind { kUnset, kUserCommon, kPrivate } kind = kUnset;
  int64_t ucOffset = 0;         // kUserCommon: byte offset in the positive area
  unsigned char *own = nullptr; // kPrivate: the private area
};

Area &area() {
  static Area a;
  return a;
}

void settle(Area &a) {
  if (a.kind == Area::kUnset && t0posuc != nullptr) {
    a.kind = Area::kUserCommon;
    a.ucOffset = Tvluc(kUcRedirOffset);
  }
}

// Start and size of the area as it stands now; null when there is none. The user-common
// form is taken from the current positive area on every call, so an area that was
// re-attached is followed and a detached one reads as absent.
unsigned char *base(const Area &a, int64_t *size) {
  if (a.kind == Area::kPrivate) {
    *size = kRedirAreaSize;
    return a.own;
  }
  if (a.kind == Area::kUserCommon && t0posuc != nullptr && a.ucOffset >= 0 &&
      a.ucOffset < kPosBytes) {
    *size = kPosBytes - a.ucOffset;
    return reinterpret_cast<unsigned char *>(t0posuc) + a.ucOffset;
  }
  return nullptr;
}

bool inside(int64_t size, int len, int offset) {
  return len >= 0 && offset >= 0 && int64_t{offset} + len <= size;
}

} // namespace

extern "C" void t0volrd_(const int *len, const int *offset, void *dst) {
  if (len == nullptr || offset == nullptr || dst == nullptr || *len <= 0)
    return;
  Area &a = area();
  settle(a);
  int64_t size = 0;
  unsigned char *p = base(a, &size);
  if (p == nullptr || !inside(size, *len, *offset))
    std::memset(dst, 0, static_cast<size_t>(*len));
  else
    std::memcpy(dst, p + *offset, static_cast<size_t>(*len));
}

extern "C" void t0volwr_(const int *len, const int *offset, const void *src) {
  if (len == nullptr || offset == nullptr || src == nullptr || *len <= 0)
    return;
  Area &a = area();
  settle(a);
  if (a.kind == Area::kUnset) {
    void *own = std::calloc(1, kRedirAreaSize);
    if (own == nullptr)
      return; // no area: reads keep giving zeros, that is no redirection
    a.kind = Area::kPrivate;
    a.own = static_cast<unsigned char *>(own);
  }
  int64_t size = 0;
  unsigned char *p = base(a, &size);
  if (p != nullptr && inside(size, *len, *offset))
    std::memcpy(p + *offset, src, static_cast<size_t>(*len));
}

#ifdef TV_TEST_HOOKS
extern "C" void T0redirAreaResetForTest(void) {
  Area &a = area();
  std::free(a.own);
  a = Area{};
}
#endif

// handle.cpp - the handle table: process-wide slots that hold the parses of the command-text
// parser. Exports T0handalloc, T0handfree, T0handget, T0handput and their twins. A parse
// handle is a slot index plus one; the table only hands out slot indexes.
#include "tv/argparse.h"

#include "argstore.h"
#include "report.h"

#include <new>
#include <vector>

namespace {

constexpr const char *kUnit = "handle";

struct HandleSlot {
  void *ptr;  // the parse held by the slot (null once released)
  int isFree; // 0 in use, non-zero released
};

// The table grows on the first T0handalloc and lives for the process; its free tail is cut
// back by T0handfree. Built on first use and never destroyed, so the parses it holds stay
// reachable until the process has ended.
struct HandleTable {
  std::vector<HandleSlot> pool;
};

HandleTable &table() {
  static HandleTable *t = new HandleTable;
  return *t;
}

} // namespace

extern "C" int T0handalloc(void) {
  auto &pool = table().pool;
  for (size_t i = 0; i < pool.size(); ++i) {
    if (pool[i].isFree) {
      pool[i] = {nullptr, 0};
      return static_cast<int>(i);
    }
  }
  try {
    pool.push_back({nullptr, 0});
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "realloc", __LINE__,
                  static_cast<long>((pool.size() + 1) * sizeof(HandleSlot)));
    return kOutOfMemory;
  }
  return static_cast<int>(pool.size() - 1);
}

extern "C" int T0handfree(int slot) {
  auto &pool = table().pool;
  if (slot < 0)
    return kBadParameter;
  if (static_cast<size_t>(slot) >= pool.size()) {
    T0_REPORT_PARAM(kUnit, "invalid parm - can't free invalid handle=%d", slot);
    return kBadParameter;
  }
  // A released slot names no parse any more.
  pool[static_cast<size_t>(slot)] = {nullptr, 1};
  // With every later slot free, the table ends just before this slot; free slots before it
  // stay for reuse.
  for (size_t i = static_cast<size_t>(slot) + 1; i < pool.size(); ++i)
    if (!pool[i].isFree)
      return 0;
  pool.resize(static_cast<size_t>(slot));
  if (pool.empty())
    std::vector<HandleSlot>().swap(pool);
  return 0;
}

extern "C" int T0handget(int slot, void **out) {
  auto &pool = table().pool;
  if (out == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing void **ret_ptr - can't get pointer for handle=%d", slot);
    return kBadParameter;
  }
  *out = nullptr;
  if (slot < 0 || pool.empty())
    return kBadParameter;
  if (static_cast<size_t>(slot) >= pool.size()) {
    T0_REPORT_PARAM(kUnit, "invalid parm - can't get pointer for handle=%d", slot);
    return kBadParameter;
  }
  *out = pool[static_cast<size_t>(slot)].ptr;
  return 0;
}

extern "C" int T0handput(int slot, void *p) {
  auto &pool = table().pool;
  if (slot < 0)
    return kBadParameter;
  if (static_cast<size_t>(slot) >= pool.size()) {
    T0_REPORT_PARAM(kUnit, "invalid parm - can't put pointer for handle=%d", slot);
    return kBadParameter;
  }
  HandleSlot &s = pool[static_cast<size_t>(slot)];
  s.ptr = p;
  return s.isFree ? -1 : 0;
}

extern "C" int t0handalloc_(void) { return T0handalloc(); }

extern "C" int t0handfree_(const int *slot) {
  if (slot == nullptr)
    return kBadParameter;
  return T0handfree(*slot);
}

#ifdef TV_TEST_HOOKS
void T0handResetForTest() { std::vector<HandleSlot>().swap(table().pool); }
#endif

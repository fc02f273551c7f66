// usercommon.cpp - the user common, the console window and colour words and the process
// return code.
//
// Exports Tvluc/Tvpuc and their twins, the window and colour words, Tvcodeset/Tvcodeget and
// t0exit_, and the process-wide area pointers t0posuc/t0neguc (lib/usercommon.h). The areas
// are created zero-filled by the first store into them and live until the process ends; the
// shared-attachment unit may replace the positive area by attached memory.
#include "tv/usercommon.h"

#include "fatal.h"
#include "usercommon.h"

#include <cstdlib>

int32_t *t0posuc = nullptr;
int32_t *t0neguc = nullptr;

namespace {

// Process-wide state of this unit, set by the calls below; constant-initialised.
struct UcState {
  int32_t *privatePos; // the positive area this unit allocated (not attached memory)
  int retcode;         // the process return code
};
UcState gUc = {nullptr, 0};

// Address of word k, or null when its area does not exist or k lies outside both areas.
int32_t *wordAt(int k) {
  if (k >= 1)
    return (k < kUcPosWords && t0posuc != nullptr) ? &t0posuc[k] : nullptr;
  return (k > -kUcNegWords && t0neguc != nullptr) ? &t0neguc[-k] : nullptr;
}

} // namespace

int Tvluc(int k) {
  const int32_t *w = wordAt(k);
  return w ? *w : 0;
}

int Tvpuc(int value, int k) {
  if (k >= kUcPosWords || k <= -kUcNegWords)
    return -1;
  if (k <= 0) {
    if (t0neguc == nullptr) {
      t0neguc = static_cast<int32_t *>(std::calloc(kUcNegWords, sizeof(int32_t)));
      if (t0neguc == nullptr)
        T0fatal("t0neguc", "puc_", __LINE__);
    }
    t0neguc[-k] = value;
    return 0;
  }
  if (t0posuc == nullptr) {
    t0posuc = static_cast<int32_t *>(std::calloc(kUcPosWords, sizeof(int32_t)));
    if (t0posuc == nullptr)
      T0fatal("t0posuc", "puc_", __LINE__);
    gUc.privatePos = t0posuc;
  }
  t0posuc[k] = value;
  return 0;
}

int T0tcolget(void) { return Tvluc(kUcColour); }

int T0tcolset(int colour) {
  int old = Tvluc(kUcColour);
  Tvpuc(colour, kUcColour);
  return old;
}

int T0twinget(void) { return Tvluc(kUcWindow); }

int T0twinset(int window) {
  int old = Tvluc(kUcWindow);
  Tvpuc(window, kUcWindow);
  return old;
}

int Tvcodeset(int code) {
  gUc.retcode = code;
  return code;
}

int Tvcodeget(void) { return gUc.retcode; }

// ---- By-reference twins ----

int luc_(const int *k) { return k ? Tvluc(*k) : 0; }

void puc_(const int *value, const int *k) {
  if (value != nullptr && k != nullptr)
    Tvpuc(*value, *k);
}

int t0tcolget_(void) { return T0tcolget(); }
int t0tcolset_(const int *colour) { return T0tcolset(colour ? *colour : 0); }
int t0twinget_(void) { return T0twinget(); }
int t0twinset_(const int *window) { return T0twinset(window ? *window : 0); }
int tvcodeset_(const int *code) { return Tvcodeset(code ? *code : 0); }
int tvcodeget_(void) { return Tvcodeget(); }

void t0exit_(const int *code) { std::exit(code ? *code : 0); }

#ifdef TV_TEST_HOOKS
void T0usercommonResetForTest() {
  if (t0posuc == gUc.privatePos)
    std::free(gUc.privatePos);
  gUc.privatePos = nullptr;
  t0posuc = nullptr;
  std::free(t0neguc);
  t0neguc = nullptr;
  gUc.retcode = 0;
}
#endif

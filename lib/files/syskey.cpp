// syskey.cpp - the system-key table "SYSKEY.TAB": numbered 32-bit values read with an
// automatic byte-order correction.
//
// Exports T0SysKeyFlipped, T0GetSysKey and t0getsyskey_. Key n is the word at byte offset
// 4n; word 0 is the byte-order probe: 0..999999 means the machine's order, any other value
// reversed, 0x80808080 an unusable table. The probe answer is kept for the process once it
// is 0 or 1; errors are asked again next time.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "tv/cache.h"
#include "tv/shared.h"

namespace {

constexpr const char *kSysKeyTable = "SYSKEY.TAB";
constexpr int kNotKnown = -100;

// The probe answer: kNotKnown until word 0 was read successfully.
int &probe() {
  static int answer = kNotKnown;
  return answer;
}

bool printableWord(const unsigned char *b) {
  for (int i = 0; i < 4; ++i)
    if (!std::isprint(b[i]))
      return false;
  return true;
}

} // namespace

extern "C" int T0SysKeyFlipped(void) {
  int &answer = probe();
  if (answer == 0 || answer == 1)
    return answer;
  int32_t word = 0;
  int rc = Tvread(kSysKeyTable, 0, 4, &word);
  if (rc < 0)
    return rc;
  if (word == kMissing)
    return -99;
  answer = (word < 0 || word > 999999) ? 1 : 0;
  return answer;
}

extern "C" int T0GetSysKey(int n, int32_t *word) {
  if (n < 0)
    return -99;
  if (word == nullptr)
    return kBadParameter;
  int rc = Tvread(kSysKeyTable, int64_t{n} * 4, 4, word);
  if (rc < 0)
    return rc;
  unsigned char b[4];
  std::memcpy(b, word, 4);
  if (printableWord(b))
    return 0;
  int flipped = T0SysKeyFlipped();
  if (flipped < 0)
    return -98;
  if (flipped == 1) {
    unsigned char r[4] = {b[3], b[2], b[1], b[0]};
    std::memcpy(word, r, 4);
  }
  return 0;
}

extern "C" int t0getsyskey_(const int *n, int32_t *word) {
  if (n == nullptr)
    return kBadParameter;
  return T0GetSysKey(*n, word);
}

#ifdef TV_TEST_HOOKS
extern "C" void T0syskeyResetForTest(void) { probe() = kNotKnown; }
#endif

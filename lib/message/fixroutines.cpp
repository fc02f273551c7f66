// fixroutines.cpp - small fixed-field routines of the older parts of the library (see
// tv/fixroutines.h).
//
// Exports movb_, movw_, movcw_, movwc_, zerow_, cfi_, cfj_, bsquez_, cleanc_, nchars_,
// isdgch_, ftime_, Tvsleep/tvsleep_, tvabort_ and squak_. No state. Character fields are
// blank-padded and never read or written beyond their passed lengths.
#include "tv/fixroutines.h"

#include "fixedfield.h"
#include "tv/message.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Writes the 12-character form text into field: the first 12 characters of a longer field,
// the rightmost lfield characters into a shorter one.
void putIntField(char *field, long lfield, const char (&text)[kIntFieldWidth + 1]) {
  if (field == nullptr || lfield <= 0)
    return;
  // In a field longer than 12 characters, those after the twelfth keep their old content; no
  // blanks are filled in.
  if (lfield >= kIntFieldWidth) {
    std::memcpy(field, text, kIntFieldWidth);
    return;
  }
  // Leading characters are lost without a sign of it: -123456 from cfi_ in a 4-character field
  // becomes "3456".
  std::memcpy(field, text + kIntFieldWidth - lfield, static_cast<size_t>(lfield));
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// The limit of 128 comes first so that a locale with letters in the upper half cannot widen the
// set.
bool isLetter(unsigned char c) { return c < 128 && std::isalpha(c); }

} // namespace

void movb_(const int *n, const void *src, void *dst, const int *off) {
  if (n == nullptr || *n <= 0 || src == nullptr || dst == nullptr)
    return;
  // The offset counts bytes from 0 and is not range-checked; the caller vouches for offset + n
  // bytes at dst.
  long offset = off ? *off : 0;
  std::memmove(static_cast<char *>(dst) + offset, src, static_cast<size_t>(*n));
}

void movw_(const int *n, const void *src, void *dst) {
  if (n == nullptr || *n <= 0 || src == nullptr || dst == nullptr)
    return;
  // n counts 4-byte words; widening it before the multiplication keeps a large count from
  // overflowing int.
  std::memmove(dst, src, static_cast<size_t>(*n) * 4);
}

void movcw_(const char *src, void *dst, long lsrc) {
  // The source's length sets the count, so dst must have room for lsrc bytes; movwc_ takes its
  // count from the destination instead.
  const int n = lsrc > 0 ? static_cast<int>(lsrc) : 0;
  const int zero = 0;
  movb_(&n, src, dst, &zero);
}

void movwc_(const void *src, char *dst, long ldst) {
  const int n = ldst > 0 ? static_cast<int>(ldst) : 0;
  const int zero = 0;
  movb_(&n, src, dst, &zero);
}

void zerow_(const int *n, void *dst) {
  if (n == nullptr || *n <= 0 || dst == nullptr)
    return;
  std::memset(dst, 0, static_cast<size_t>(*n) * 4);
}

void cfi_(char *field, const int *v, long lfield) {
  char text[kIntFieldWidth + 1];
  std::snprintf(text, sizeof text, "%12d", v ? *v : 0);
  putIntField(field, lfield, text);
}

void cfj_(char *field, const int *v, long lfield) {
  // Widened first, because negating the smallest int would overflow in int.
  long long value = v ? *v : 0;
  bool negative = value < 0;
  unsigned long long digits =
      negative ? static_cast<unsigned long long>(-value) : static_cast<unsigned long long>(value);
  char text[kIntFieldWidth + 1];
  std::memset(text, '0', kIntFieldWidth);
  text[kIntFieldWidth] = '\0';
  for (int i = kIntFieldWidth - 1; i >= 0 && digits > 0; --i, digits /= 10)
    text[i] = static_cast<char>('0' + digits % 10);
  // An int has at most 10 digits, so position 0 still holds a filler zero that the sign may
  // replace: -42 gives "-00000000042".
  if (negative)
    text[0] = '-';
  putIntField(field, lfield, text);
}

// Squeezes in place: out never passes i, so no character is overwritten before it is read. "  a
// b " becomes "a b" and five blanks.
void bsquez_(char *field, long lfield) {
  if (field == nullptr || lfield <= 0)
    return;
  long out = 0;
  bool blankPending = false;
  for (long i = 0; i < lfield; ++i) {
    if (field[i] == ' ') {
      // A blank run is only remembered here and written before the next nonblank, which drops
      // leading and trailing runs.
      blankPending = out > 0;
      continue;
    }
    if (blankPending)
      field[out++] = ' ';
    blankPending = false;
    field[out++] = field[i];
  }
  std::memset(field + out, ' ', static_cast<size_t>(lfield - out));
}

void cleanc_(char *field, long lfield) {
  if (field == nullptr)
    return;
  for (long i = 0; i < lfield; ++i) {
    auto c = static_cast<unsigned char>(field[i]);
    // Tabs and newlines become blanks too, while 127 is kept.
    if (c < 32 || c >= 128)
      field[i] = ' ';
  }
}

int nchars_(const char *field, int *first, int *last, long lfield) {
  int f = 0;
  // These start values make a blank or null field return -1 - 0 + 1 = 0.
  int l = -1;
  if (field != nullptr) {
    for (long i = 0; i < lfield; ++i) {
      if (field[i] == ' ')
        continue;
      if (f == 0)
        f = static_cast<int>(i + 1);
      l = static_cast<int>(i + 1);
    }
  }
  if (first)
    *first = f;
  if (last)
    *last = l;
  // Inner blanks count: " ab c " gives first 2, last 5 and length 4.
  return l - f + 1;
}

int isdgch_(const char *field, long lfield) {
  int first = 0;
  int last = -1;
  if (nchars_(field, &first, &last, lfield) <= 0)
    return -999;
  bool digits = false;
  bool letters = false;
  // first and last are 1-based, and an inner blank ends in -999 like any other sign.
  for (int i = first - 1; i < last; ++i) {
    auto c = static_cast<unsigned char>(field[i]);
    if (isDigit(c))
      digits = true;
    else if (isLetter(c))
      letters = true;
    else
      return -999;
  }
  // The span is not empty, so at least one flag is set: 0 means mixed, 1 digits only, -1 letters
  // only.
  if (digits && letters)
    return 0;
  return digits ? 1 : -1;
}

float ftime_(const int *hms) {
  long long v = hms ? *hms : 0;
  bool negative = v < 0;
  if (negative)
    v = -v;
  // The value is packed as hhmmss: 123045 gives 12 + 30/60 + 45/3600 = 12.5125. The sign was taken
  // off beforehand and applies to the whole result.
  double hours = static_cast<double>(v / 10000) + static_cast<double>(v / 100 % 100) / 60.0 +
                 static_cast<double>(v % 100) / 3600.0;
  return static_cast<float>(negative ? -hours : hours);
}

void Tvsleep(int ms) {
  if (ms <= 0)
    return;
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time in left, so the next round sleeps only the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void tvsleep_(const int *ms) { Tvsleep(ms ? *ms : 0); }

// The exit status is 1 whatever the code. Each message needs its newline, since Tveprintf holds
// back an unfinished line and exit would lose it.
void tvabort_(const int *code) {
  int c = code ? *code : 0;
  if (c == 0)
    Tveprintf("Program called tvabort\n");
  else
    Tveprintf("Program called tvabort U %d\n", c);
  std::exit(1);
}

void squak_(const char *name, const short *code, long lname) {
  // A zero code returns quietly, so a status can be passed on unconditionally; any other value
  // ends the process.
  if (code == nullptr || *code == 0)
    return;
  std::string_view v = T0fsview(name, lname);
  // The view need not be terminated, so the precision bounds the read; shorter names are padded to
  // 32.
  int shown = v.size() < 32 ? static_cast<int>(v.size()) : 32;
  Tveprintf("Error in %-32.*s system return code is %d\n", shown, v.data() ? v.data() : "",
            static_cast<int>(*code));
  const int zero = 0;
  tvabort_(&zero);
}

// stralloc.cpp - small string helpers (see tv/stralloc.h).
//
// Exports stralloc, the case-insensitive comparisons, the case conversions and their twins,
// T0strtoken, T0isbasename and the console text-mode switch T0tvtext/t0tvtext_, whose answer
// is read from the environment on the first call and kept for the process.
#include "tv/stralloc.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Lower case of c for characters below 128; others unchanged.
int lower(unsigned char c) { return c < 128 ? std::tolower(c) : c; }
int upper(unsigned char c) { return c < 128 ? std::toupper(c) : c; }

// Compares at most n characters of a and b (null reads as ""), case folded; stops at the
// first difference or the end of both. Returns the difference of the folded characters.
int compareFolded(const char *a, const char *b, size_t n) {
  const char *pa = a ? a : "";
  const char *pb = b ? b : "";
  for (size_t i = 0; i < n; ++i) {
    int ca = lower(static_cast<unsigned char>(pa[i]));
    int cb = lower(static_cast<unsigned char>(pb[i]));
    if (ca != cb)
      return ca - cb;
    if (ca == 0)
      return 0;
  }
  return 0;
}

// The text-mode answer: -1 until the first T0tvtext call decides it.
int gTextMode = -1;

} // namespace

char *stralloc(const char *s1, ...) {
  size_t len = 1;
  va_list ap;
  va_start(ap, s1);
  for (const char *s = s1; s != nullptr; s = va_arg(ap, const char *))
    len += std::strlen(s);
  va_end(ap);

  auto *out = static_cast<char *>(std::malloc(len));
  if (out == nullptr)
    return nullptr;
  char *p = out;
  va_start(ap, s1);
  for (const char *s = s1; s != nullptr; s = va_arg(ap, const char *)) {
    size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    p += n;
  }
  va_end(ap);
  *p = '\0';
  return out;
}

int Tvstrnicmp(const char *a, const char *b, int n) {
  return n <= 0 ? 0 : compareFolded(a, b, static_cast<size_t>(n));
}

int Tvstricmp(const char *a, const char *b) { return compareFolded(a, b, SIZE_MAX); }

int Tvlocase(char *s) {
  if (s == nullptr)
    return 0;
  for (; *s != '\0'; ++s)
    *s = static_cast<char>(lower(static_cast<unsigned char>(*s)));
  return *s;
}

int Tvupcase(char *s) {
  if (s == nullptr)
    return 0;
  for (; *s != '\0'; ++s)
    *s = static_cast<char>(upper(static_cast<unsigned char>(*s)));
  return *s;
}

int T0strtoken(const char *s, const char **start, const char **end) {
  const char *p = s ? s : "";
  while (*p == ' ')
    ++p;
  const char *q = p;
  while (*q != '\0' && *q != ' ')
    ++q;
  if (start != nullptr)
    *start = p;
  if (end != nullptr)
    *end = q;
  return static_cast<int>(q - p);
}

int T0isbasename(const char *s) { return (s == nullptr || std::strchr(s, '/') == nullptr) ? 1 : 0; }

int T0tvtext(void) {
  if (gTextMode < 0) {
    const char *v = std::getenv("TVENV_TEXT");
    gTextMode = (v != nullptr && v[0] != '\0') ? 1 : 0;
  }
  return gTextMode;
}

// ---- Blank-padded twins ----

int tvlocase_(char *field, long lfield) {
  if (field == nullptr)
    return static_cast<int>(lfield);
  for (long i = 0; i < lfield; ++i)
    field[i] = static_cast<char>(lower(static_cast<unsigned char>(field[i])));
  return static_cast<int>(lfield);
}

int tvupcase_(char *field, long lfield) {
  if (field == nullptr)
    return static_cast<int>(lfield);
  for (long i = 0; i < lfield; ++i)
    field[i] = static_cast<char>(upper(static_cast<unsigned char>(field[i])));
  return static_cast<int>(lfield);
}

int t0tvtext_(void) { return T0tvtext(); }

#ifdef TV_TEST_HOOKS
void T0tvtextResetForTest(void) { gTextMode = -1; }
#endif

// fixedfield.cpp - the fixed-field adapter of the blank-padded twins (see fixedfield.h).
#include "fixedfield.h"

#include <cstring>

std::string_view T0fsview(const char *field, long len) {
  if (field == nullptr || len <= 0)
    return {};
  const void *nul = std::memchr(field, '\0', static_cast<size_t>(len));
  size_t n =
      nul ? static_cast<size_t>(static_cast<const char *>(nul) - field) : static_cast<size_t>(len);
  // Trimming starts at the NUL when there is one, so "AB", a blank, a NUL and "X" give "AB"; an
  // all-blank field gives an empty view.
  while (n > 0 && field[n - 1] == ' ')
    --n;
  return {field, n};
}

std::string T0fsstring(const char *field, long len) { return std::string(T0fsview(field, len)); }

int T0fsput(char *field, long len, std::string_view text) {
  if (field == nullptr || len <= 0)
    return 0;
  size_t cap = static_cast<size_t>(len);
  size_t n = text.size() < cap ? text.size() : cap;
  if (n > 0)
    std::memcpy(field, text.data(), n);
  // A text of exactly len bytes leaves nothing to pad and returns 0; no terminator is ever
  // written.
  std::memset(field + n, ' ', cap - n);
  return text.size() > cap ? -1 : 0;
}

// vec.cpp - the string vector (tv/vec.h): VecNew, VecLen, VecAdd, VecOld.
//
// Everything is malloc'ed so that any C caller can hold the vector; VecOld is the only way
// to release it. The array always has exactly (count + 1) slots: each add reallocates it
// by one slot. No state; nothing is printed.
#include "tv/vec.h"

#include <cstdlib>
#include <cstring>

char **VecNew(void) {
  auto **vec = static_cast<char **>(std::malloc(sizeof(char *)));
  if (vec == nullptr)
    return nullptr;
  vec[0] = nullptr;
  return vec;
}

int VecLen(char *const *vec) {
  if (vec == nullptr)
    return -1;
  int n = 0;
  while (vec[n] != nullptr)
    ++n;
  return n;
}

char **VecAdd(char **vec, const char *str) {
  if (vec == nullptr)
    return nullptr;
  if (str == nullptr) {
    VecOld(vec);
    return nullptr;
  }
  const int n = VecLen(vec);
  char *copy = strdup(str);
  if (copy == nullptr) {
    VecOld(vec);
    return nullptr;
  }
  auto **grown =
      static_cast<char **>(std::realloc(vec, (static_cast<size_t>(n) + 2) * sizeof(char *)));
  if (grown == nullptr) {
    std::free(copy);
    VecOld(vec); // realloc left the old array in place
    return nullptr;
  }
  grown[n] = copy;
  grown[n + 1] = nullptr;
  return grown;
}

int VecOld(char **vec) {
  if (vec == nullptr)
    return -1;
  for (char **p = vec; *p != nullptr; ++p)
    std::free(*p);
  std::free(vec);
  return 0;
}

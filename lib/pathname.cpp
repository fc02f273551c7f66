// pathname.cpp - named-file resolution (being built: resolution returns the name as given).
#include "tv/pathname.h"

#include <cstring>
#include <string>

// Joins a directory and a name, adding a slash only when the directory does not end in one. The
// joined text sits in one static buffer that the next join overwrites.
extern "C" const char *pathcat(const char *dir, const char *name) {
  static std::string *buf = new std::string;
  if (dir == nullptr || *dir == '\0')
    return name;
  if (name == nullptr || *name == '\0')
    return dir;
  try {
    buf->assign(dir);
    if (buf->back() != '/')
      buf->push_back('/');
    buf->append(name);
  } catch (...) {
    return nullptr;
  }
  return buf->c_str();
}

extern "C" const char *Tvpathname(const char *name) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  // This is the caller's own pointer, valid only as long as the name passed in.
  return name;
}

extern "C" void t0getred_(const char *, long) {}

// make_manpages.cpp - make-manpages, run by the build (never installed): writes the manual
// page of each named program (every program when none is named) from its table (manuals.h)
// to OUTDIR/man<section>/<name>.<section>.
//
// Exit status 0 when every page was written, 1 when a file could not be written, 2 for a
// usage error (no OUTDIR, a name without a table).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "manuals.h"

namespace {

// Creates dir unless it is there. Returns false (and says why) when neither.
bool MakeDirectory(const std::string &dir) {
  if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST)
    return true;
  std::fprintf(stderr, "make-manpages: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
  return false;
}

// Writes text to path whole. Returns false (and says why) when it could not.
bool WriteFile(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "make-manpages: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "make-manpages: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: make-manpages OUTDIR [PROGRAM...]\n");
    return 2;
  }
  const std::string out = argv[1];
  std::vector<const progdoc::ProgramDoc *> docs;
  for (int i = 2; i < argc; ++i) {
    const progdoc::ProgramDoc *found = nullptr;
    for (const progdoc::ProgramDoc *doc : manuals::All())
      if (std::strcmp(doc->name, argv[i]) == 0)
        found = doc;
    if (found == nullptr) {
      std::fprintf(stderr, "make-manpages: no manual for %s\n", argv[i]);
      return 2;
    }
    docs.push_back(found);
  }
  if (argc == 2)
    docs.assign(manuals::All().begin(), manuals::All().end());
  if (!MakeDirectory(out))
    return 1;
  for (const progdoc::ProgramDoc *doc : docs) {
    const std::string dir = out + "/man" + std::to_string(doc->section);
    if (!MakeDirectory(dir) ||
        !WriteFile(dir + "/" + progdoc::ManFileName(*doc), progdoc::ManPage(*doc)))
      return 1;
  }
  return 0;
}

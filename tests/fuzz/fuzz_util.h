// fuzz_util.h - small helpers shared by the fuzz targets: the input as a terminated text, a
// scratch directory that lives as long as the fuzzing process, and the trace switched on with
// its file in that directory.
#ifndef TV_TESTS_FUZZ_UTIL_H
#define TV_TESTS_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <dirent.h>
#include <unistd.h>

#include "tv/trace.h"

namespace fuzz {

// The input up to its first NUL byte, as the C string a caller would pass.
inline std::string Text(const uint8_t *data, size_t size) {
  const void *nul = std::memchr(data, 0, size);
  size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
  return std::string(reinterpret_cast<const char *>(data), n);
}

// Splits text at its first newline: {first line, the rest}. Without a newline the rest is
// empty.
inline std::pair<std::string, std::string> SplitFirstLine(const std::string &text) {
  size_t nl = text.find('\n');
  if (nl == std::string::npos)
    return {text, std::string()};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

// A private directory under $TMPDIR (or /tmp), made on first use and emptied and removed when
// the process ends normally.
class ScratchDir {
public:
  static const std::string &Path() {
    static ScratchDir dir;
    return dir.path_;
  }
  // Replaces the file name in the scratch directory with content; returns its full path.
  static std::string Write(const std::string &name, const std::string &content) {
    std::string path = Path() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
      std::abort(); // the harness itself is broken: stop loudly
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size())
      std::abort();
    std::fclose(f);
    return path;
  }

private:
  ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tv-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
      std::abort();
    path_ = templ;
  }
  ~ScratchDir() {
    if (DIR *d = opendir(path_.c_str())) {
      while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
          unlink((path_ + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  std::string path_;
};

// Switches the trace on with its file "trce" in the scratch directory, so that the trace lines
// are built and written as a server writes them. The trace opens "trce" in the working
// directory with its first line and keeps it open: that line (text) is written from inside
// the scratch directory, then the working directory is put back so that relative corpus and
// artifact paths keep their meaning. The trace's own budget (TVTRACEMAX, 1 MiB unless the
// environment says otherwise) bounds the file. Returns the file's path.
inline std::string TraceInScratch(const char *text) {
  const std::string &dir = ScratchDir::Path();
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || chdir(dir.c_str()) != 0)
    std::abort();
  T0SetTraceFlag(1);
  (void)T0sxtrce(text);
  if (chdir(here) != 0 || T0traceFd(0) < 0)
    std::abort();
  return dir + "/trce";
}

} // namespace fuzz

#endif

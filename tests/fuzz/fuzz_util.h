// fuzz_util.h - small helpers shared by the fuzz targets: the input as a terminated text and
// a scratch directory that lives as long as the fuzzing process.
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

} // namespace fuzz

#endif

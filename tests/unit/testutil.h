// testutil.h - helpers shared by the library's unit tests (header only): a scratch directory
// removed with its content at the end of its scope, a working directory switched for one
// scope, an environment variable set or unset for one scope, a pipe that collects what the
// library writes to a descriptor, descriptor 1 redirected for one scope, the library clock
// pinned for one scope, a parsed text made the current command for one scope, the whole
// content of a file, and the library's request state emptied.
#ifndef TV_TESTS_TESTUTIL_H
#define TV_TESTS_TESTUTIL_H

#include "tv/admit.h"
#include "tv/argparse.h"
#include "tv/cache.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"
#include "tv/trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace tvtest {

// Every byte of the file at path ("" when it cannot be opened).
inline std::string readFile(const std::string &path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return out;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(r));
  ::close(fd);
  return out;
}

// The n bytes at p, as they lie in memory.
inline std::string bytes(const void *p, size_t n) {
  return std::string(static_cast<const char *>(p), n);
}

// The four bytes of v, most significant first (the wire order of the protocol's numbers).
inline std::string beBytes(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 8), static_cast<char>(u)};
  return std::string(b, 4);
}

// The four bytes of v as the host holds them.
inline std::string hostBytes(int32_t v) { return bytes(&v, 4); }

// Word `word` (4 bytes each) of a byte record, read most significant byte first.
inline int32_t beWord(const std::string &record, size_t word) {
  const auto *b = reinterpret_cast<const unsigned char *>(record.data()) + 4 * word;
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                              (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

// Word `word` of a byte record as the host holds it.
inline int32_t hostWord(const std::string &record, size_t word) {
  int32_t w;
  std::memcpy(&w, record.data() + 4 * word, 4);
  return w;
}

// A directory "/tmp/<prefix>XXXXXX" made for the test and removed with everything in it when
// the object goes. path() is empty when it could not be made (ok() tells).
class TempDir {
public:
  explicit TempDir(const char *prefix = "tvtest") {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr)
      path_ = tmpl;
    EXPECT_FALSE(path_.empty()) << "no scratch directory for " << prefix;
  }
  ~TempDir() {
    if (path_.empty())
      return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  // The path of rel inside the directory.
  std::string sub(const std::string &rel) const { return path_ + "/" + rel; }
  // An empty file rel with the given mode.
  void touch(const std::string &rel, mode_t mode = 0644) const {
    const int fd = ::open(sub(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd >= 0)
      ::close(fd);
    ::chmod(sub(rel).c_str(), mode);
  }
  // A directory rel (mode 0755).
  void dir(const std::string &rel) const { ::mkdir(sub(rel).c_str(), 0755); }
  // A file rel holding exactly text.
  void write(const std::string &rel, const std::string &text) const {
    std::ofstream(sub(rel), std::ios::binary) << text;
  }

private:
  std::string path_;
};

// Makes path the working directory while it lives; the previous one is restored afterwards.
class WorkingDir {
public:
  explicit WorkingDir(const std::string &path) : old_(::open(".", O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(0, ::chdir(path.c_str())) << path;
  }
  ~WorkingDir() {
    if (old_ < 0)
      return;
    EXPECT_EQ(0, ::fchdir(old_));
    ::close(old_);
  }
  WorkingDir(const WorkingDir &) = delete;
  WorkingDir &operator=(const WorkingDir &) = delete;

private:
  int old_;
};

// Sets (or, for nullopt or a null value, unsets) an environment variable and restores its
// previous state afterwards.
class EnvGuard {
public:
  EnvGuard(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  EnvGuard(const char *name, const char *value)
      : EnvGuard(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
  ~EnvGuard() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory that is both the working directory and the only TVPATH entry while it
// lives; the previous working directory and TVPATH come back afterwards.
class SearchDir {
public:
  explicit SearchDir(const char *prefix)
      : dir_(prefix), cwd_(dir_.path()), tvpath_("TVPATH", dir_.path()) {}

  const std::string &path() const { return dir_.path(); }
  std::string sub(const std::string &rel) const { return dir_.sub(rel); }
  void write(const std::string &rel, const std::string &text) const { dir_.write(rel, text); }
  std::string read(const std::string &rel) const { return readFile(dir_.sub(rel)); }

private:
  TempDir dir_;
  WorkingDir cwd_;
  EnvGuard tvpath_;
};

// A pipe whose read end collects what the library wrote to the write end fd(); take()
// returns what has arrived so far without waiting.
class PipeCapture {
public:
  PipeCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeCapture() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  PipeCapture(const PipeCapture &) = delete;
  PipeCapture &operator=(const PipeCapture &) = delete;

  int fd() const { return fds_[1]; }
  std::string take() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0)
      out.append(chunk, static_cast<size_t>(n));
    return out;
  }

private:
  int fds_[2] = {-1, -1};
};

// Redirects descriptor 1 into a pipe for the life of the object; take() restores it and
// returns what was written (small amounts only: the pipe is drained at the end).
class Fd1Capture {
public:
  Fd1Capture() {
    int p[2];
    EXPECT_EQ(0, ::pipe(p));
    read_ = p[0];
    saved_ = ::dup(1);
    ::dup2(p[1], 1);
    ::close(p[1]);
  }
  ~Fd1Capture() { take(); }
  Fd1Capture(const Fd1Capture &) = delete;
  Fd1Capture &operator=(const Fd1Capture &) = delete;

  std::string take() {
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
      saved_ = -1;
      char buf[4096];
      ssize_t r;
      while ((r = ::read(read_, buf, sizeof buf)) > 0)
        got_.append(buf, static_cast<size_t>(r));
      ::close(read_);
    }
    return got_;
  }

private:
  int read_ = -1, saved_ = -1;
  std::string got_;
};

// Pins the library's clock at t (seconds since 1970-01-01 UTC) for one scope.
struct PinnedNow {
  explicit PinnedNow(long long t) { T0daytimeSetNow(t); }
  ~PinnedNow() { T0daytimeClearNow(); }
  PinnedNow(const PinnedNow &) = delete;
  PinnedNow &operator=(const PinnedNow &) = delete;
};

// Makes the parse of text the current command for the life of the object; the parses are
// emptied when it comes and when it goes.
class CurrentCommand {
public:
  explicit CurrentCommand(const char *text) {
    T0argparseResetForTest();
    handle_ = T0cmdparse(text, nullptr);
    EXPECT_GT(handle_, 0) << text;
    if (handle_ > 0) {
      EXPECT_EQ(0, T0cmdput(handle_)) << text;
    }
  }
  ~CurrentCommand() {
    if (handle_ > 0)
      (void)Tvargfree(handle_);
    T0argparseResetForTest();
  }
  CurrentCommand(const CurrentCommand &) = delete;
  CurrentCommand &operator=(const CurrentCommand &) = delete;

private:
  int handle_ = 0;
};

// Empties the library's process-wide state that a request touches: the file cache, the
// trace file, the parses, named-file resolution, search paths, the redirection area and the
// accounting clock.
inline void resetLibrary() {
  T0cacheflush();
  T0traceResetForTest();
  T0argparseResetForTest();
  T0pathnameResetForTest();
  T0pathvecResetForTest();
  T0redirAreaResetForTest();
  T0admitResetForTest();
}

} // namespace tvtest

#endif

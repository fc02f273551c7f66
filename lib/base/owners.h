// owners.h - owners of the resources the library's units open (private): a FILE* stream and
// a descriptor, each closed on every path when its owner goes.
#ifndef TV_LIB_OWNERS_H
#define TV_LIB_OWNERS_H

#include <cstdio>
#include <unistd.h>

// Owns a FILE* from fopen (may be null: nothing is owned).
class T0File {
public:
  explicit T0File(FILE *f) : f_(f) {}
  ~T0File() { (void)close(); }
  T0File(const T0File &) = delete;
  T0File &operator=(const T0File &) = delete;

  FILE *get() const { return f_; }
  // Closes the stream now: the result of fclose, or 0 when nothing was open.
  int close() {
    const int rc = f_ != nullptr ? std::fclose(f_) : 0;
    f_ = nullptr;
    return rc;
  }

private:
  FILE *f_;
};

// Owns a descriptor (negative: nothing is owned).
class T0Fd {
public:
  explicit T0Fd(int fd) : fd_(fd) {}
  ~T0Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  T0Fd(const T0Fd &) = delete;
  T0Fd &operator=(const T0Fd &) = delete;

  int get() const { return fd_; }

private:
  int fd_;
};

#endif

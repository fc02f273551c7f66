// examiner.cpp - loading a server's examination module, and the running program's directory
// (examiner.h).
#include "examiner.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "tv/driver.h"

#ifndef TV_MODULE_DIR_FROM_BIN
#error "TV_MODULE_DIR_FROM_BIN must name the module directory relative to the programs'"
#endif

// Obtains a table of examination entry points at most once and remembers the outcome. Table()
// calls Load() on first use; Load() asks the linked function if there is one, otherwise it opens
// the module under the path built from ProgramDirectory() and calls its symbol. A failure leaves
// its reason in error_, which goes to stderr and into the trace line.
std::string ProgramDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return std::string();
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Keeps the pointers without copying the text, so both strings must outlive the object.
ExaminerModule::ExaminerModule(const char *file, const char *symbol, TableFn linked)
    : file_(file), symbol_(symbol), linked_(linked) {}

std::string ExaminerModule::Path() const {
  const std::string dir = ProgramDirectory();
  if (dir.empty())
    return dir;
  return dir + "/" + TV_MODULE_DIR_FROM_BIN + "/" + file_;
}

const void *ExaminerModule::Table() {
  if (table_ != nullptr || tried_)
    return table_;
  // Set before the attempt, so a failure, even one by exception, is not tried again.
  tried_ = true;
  try {
    table_ = Load();
  } catch (const std::bad_alloc &) {
    error_ = "out of memory";
  }
  if (table_ == nullptr) // once per process: the files it leaves unexamined are traced
    std::fprintf(stderr, "%s: cannot load the examination module: %s\n", file_, error_.c_str());
  return table_;
}

const void *ExaminerModule::Load() {
  if (linked_ != nullptr) {
    const void *table = linked_();
    if (table == nullptr)
      error_ = "the linked examination code gave no table";
    return table;
  }
  const std::string path = Path();
  if (path.empty()) {
    error_ = std::string("cannot find the program's directory to load ") + file_;
    return nullptr;
  }
  // Every symbol is bound now: a module that does not fit this program fails here, not in the
  // middle of an examination.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char *why = ::dlerror();
    error_ = why != nullptr ? why : "cannot load " + path;
    return nullptr;
  }
  void *sym = ::dlsym(handle_, symbol_);
  if (sym == nullptr) {
    error_ = path + ": no " + symbol_;
    return nullptr;
  }
  TableFn fn = nullptr;
  static_assert(sizeof fn == sizeof sym, "a function pointer fits a data pointer");
  // The bytes are copied because C++ does not guarantee a cast from a data pointer to a function
  // pointer.
  std::memcpy(&fn, &sym, sizeof fn);
  const void *table = fn();
  if (table == nullptr)
    error_ = path + ": " + symbol_ + " gave no table";
  return table;
}

void TraceExaminerMissing(const char *self, const ExaminerModule &module, const char *path) {
  T0drvtrace("%s   SCAN NOT STARTED (%s) for file=%s", self, module.Error().c_str(), path);
}

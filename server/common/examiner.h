// examiner.h - each server's examination code, the part that calls a data library (HDF4 for
// korvanix, netCDF for pelixond), is built twice: as an object library that programs such as
// the operator tools and the tests link in, and as a loadable module that the servers
// themselves load only when a file has to be examined. A server is linked without the data
// library, so a request answered from the scan index, or one whose walk reaches no file, never
// pays for loading the library and everything it pulls in (libnetcdf alone costs a process
// tens of milliseconds); the first file that has to be examined loads it, before the
// examination child is forked, so every child of the request finds it loaded.
//
// The module is looked for in one place only: the module directory of this installation,
// beside the running program (TV_MODULE_DIR_FROM_BIN, relative to the program's directory, as
// the install rules lay it out and the build tree mirrors it). Nothing from the environment
// or the request takes part in the path.
#ifndef SERVER_COMMON_EXAMINER_H
#define SERVER_COMMON_EXAMINER_H

#include <string>

class ExaminerModule {
public:
  // file: the module's file name; symbol: the function of the module that returns its table
  // of entry points; linked: the same function when this program links the examination code
  // itself (then nothing is loaded), or null.
  using TableFn = const void *(*)();
  ExaminerModule(const char *file, const char *symbol, TableFn linked);
  ExaminerModule(const ExaminerModule &) = delete;
  ExaminerModule &operator=(const ExaminerModule &) = delete;

  // The module's table of entry points, loading the module first when this is the first
  // call; null when it cannot be loaded (Error() tells why, and every later call gives null at
  // once). A loaded module stays for the life of the process.
  const void *Table();

  // Why the module could not be loaded ("" while nothing failed).
  const std::string &Error() const { return error_; }

private:
  // The path the module is loaded from, or "" when the running program's directory cannot be
  // found.
  std::string Path() const;
  const void *Load(); // throws std::bad_alloc

  const char *file_;
  const char *symbol_;
  TableFn linked_;
  void *handle_ = nullptr;
  const void *table_ = nullptr;
  bool tried_ = false;
  std::string error_;
};

// The directory of the running program (from /proc/self/exe), or "" when it cannot be read.
std::string ProgramDirectory();

// The trace line of a file that could not be examined because the module did not load:
// "<self>   SCAN NOT STARTED (<why>) for file=<path>".
void TraceExaminerMissing(const char *self, const ExaminerModule &module, const char *path);

#endif

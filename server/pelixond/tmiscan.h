// tmiscan.h - what pelixond reads from a TMI netCDF file: the first pass's examination (pass
// date, start time, image size) and the second pass's reading (centre coordinates, channels).
//
// The netCDF library itself stays inside tmiscan.cpp: this header names no netCDF type, so
// the driver and the tests need not see the library's header.
#ifndef PELIXOND_TMISCAN_H
#define PELIXOND_TMISCAN_H

#include "tmidir.h"
#include "tmitable.h"

// One TMI file opened read-only through the netCDF library; closed when the object goes.
class TmiFile {
public:
  TmiFile() = default;
  TmiFile(const TmiFile &) = delete;
  TmiFile &operator=(const TmiFile &) = delete;
  ~TmiFile();

  // Opens path read-only. Returns 0, or -1 when it cannot be opened as netCDF (a file
  // already open is closed first). Traces nothing: the caller knows which pass it is in.
  [[nodiscard]] int Open(const char *path);

  // Closes the file (also done by the destructor); nothing happens when none is open.
  void Close();

  bool IsOpen() const { return id_ >= 0; }

  // First pass, on an open file: reads pass_date, start_time and the lengths of the "line"
  // and "samp_hi" dimensions into *entry (date, time, lines, elements; the other fields are
  // left alone), tracing what it finds and what is missing. A value that cannot be read is
  // 0. Returns 0, or kBadParameter when no file is open.
  [[nodiscard]] int Examine(TmiEntry *entry) const;

  // Second pass, on an open file: the centre sample of lat_hi and lon_hi (hundredths of a
  // degree) at (lines / 2, elements / 2) of entry's size, and the channels present, into
  // *image (reset first). Traces per coordinate "OPEN FAILED for variable=lat_hi" (lon_hi:
  // "FAILED for variable=lon_hi") when it is missing, "READ FAILED for variable=<name>" when
  // its centre cannot be read, else "SUCCESS for variable=<name>". Returns 0, or
  // kBadParameter when no file is open.
  [[nodiscard]] int Read(const TmiEntry &entry, TmiImage *image) const;

private:
  int id_ = -1;
};

// Opens path, examines it (TmiFile::Examine) and closes it, with the first pass's trace
// lines ("START: SUCCESS for file=<path>" or "START: FAILED for <path>"). Returns 0 when
// the file was opened (entry filled), -1 when it could not be opened (entry untouched).
[[nodiscard]] int TmiExamineFile(const char *path, TmiEntry *entry);

// Opens path, reads it (TmiFile::Read with entry's size into *image) and closes it, with the
// second pass's trace lines ("OPEN: SUCCESS for <path>" and the reading's, or "OPEN: FAILED
// for <path>"). Returns 0 when the file was opened, -1 when it could not be (image untouched).
[[nodiscard]] int TmiReadFile(const char *path, const TmiEntry &entry, TmiImage *image);

// The first pass and the second in one open, for a walk that reads what it examines: as
// TmiExamineFile, but a file that opened stays open (with the size found) for TmiReadKept; a
// file kept before and not read is closed first. Returns as TmiExamineFile.
[[nodiscard]] int TmiExamineKeep(const char *path, TmiEntry *entry);

// Reads the file TmiExamineKeep left open (TmiFile::Read with the size it found, into *image;
// the size into *entry), with the second pass's trace lines, and closes it. Returns 0; -1 when no
// file is kept (nothing traced, *image untouched).
[[nodiscard]] int TmiReadKept(TmiEntry *entry, TmiImage *image);

#endif

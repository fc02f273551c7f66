// tmiexam.cpp - the table of pelixond's netCDF entry points (tmiexam.h).
#include "tmiexam.h"

#include "tmiscan.h"

extern "C" const void *pelixond_tmi_examiner() {
  static const TmiExaminer table{TmiExamineFile, TmiReadFile, TmiExamineKeep, TmiReadKept};
  return &table;
}

// fuzz_acctlog.cpp - the accounting-log reader of orda-log: any bytes as a log (whole
// records, a partial last record, records that cannot be accounting records), each record
// decoded and put through the selection, and the time bound and status parsers on the
// input's first line.
#include <cstdint>
#include <string>

#include "acctlog.h"
#include "fuzz_util.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  acctlog::Log log = acctlog::Read(data, size);
  if (log.tornTail &&
      (log.faults.empty() || log.faults.back().bytes != size % acctlog::kRecordBytes))
    __builtin_trap(); // the partial tail must be the last fault, with its length
  if (log.records.size() + log.faults.size() - (log.tornTail ? 1 : 0) !=
      size / acctlog::kRecordBytes)
    __builtin_trap(); // every whole record is either read or reported

  auto [first, rest] = fuzz::SplitFirstLine(fuzz::Text(data, size));
  (void)rest;
  acctlog::Filter filter;
  filter.from = acctlog::ParseBound(first, false);
  filter.to = acctlog::ParseBound(first, true);
  (void)acctlog::ParseStatus(first, &filter);
  filter.group = first;
  for (const acctlog::Record &r : log.records) {
    (void)acctlog::Matches(filter, r);
    (void)acctlog::AddressText(r.clientAddr);
  }
  T0argparseResetForTest();
  T0argfetchResetForTest();
  return 0;
}

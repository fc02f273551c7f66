// fuzz_acctlog.cpp - the accounting-log reader of orda-log: any bytes as a log (whole
// records, a partial last record, records that cannot be accounting records), each record
// decoded, put through the selection and written in every output form (which must hold
// nothing but printable ASCII and its line ends, whatever the record's texts hold), the CSV
// field writer on the input's first line (no formula start may survive), and the time bound
// and status parsers on that line.
#include <cstdint>
#include <cstring>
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
    for (acctlog::Format f :
         {acctlog::Format::kTable, acctlog::Format::kCsv, acctlog::Format::kJson}) {
      const std::string out = acctlog::RecordLines(f, r);
      if (out.empty() || out.back() != '\n')
        __builtin_trap(); // every form ends its record with a line end
      for (const char c : out)
        if ((c < 0x20 && c != '\n') || c >= 0x7f)
          __builtin_trap(); // a byte of the record reached the output raw
    }
  }
  const std::string field = acctlog::CsvField(first);
  const size_t at = field.size() >= 2 && field[0] == '"' ? 1 : 0;
  if (!field.empty() && std::strchr("=+-@\t\r", field[at]) != nullptr)
    __builtin_trap(); // a cell a spreadsheet would read as a formula
  for (const char c : field)
    if (c < 0x20 || c >= 0x7f)
      __builtin_trap();
  T0argparseResetForTest();
  T0argfetchResetForTest();
  return 0;
}

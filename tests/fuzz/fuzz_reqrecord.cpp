// fuzz_reqrecord.cpp - what start-up makes of a client's request text besides its parse: the
// request field of the accounting record and the trace line that echoes the request.
//
// The input is the request text (cut at its first NUL). It goes into words 10-39 of a record
// (T0sxSetRequestWords), which must then begin with the group word the whole text's parse
// finds (when it finds one and it fits); and it is traced as one line while lines are held,
// then dropped, so no file is written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "argstore.h"
#include "fuzz_util.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/service.h"
#include "tv/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = fuzz::Text(data, size);
  AccountingBlock block{};
  if (T0sxSetRequestWords(&block, text.c_str()) != 0)
    std::abort();
  std::string group;
  int handle = T0cmdparse(text.c_str(), nullptr);
  if (handle > 0) {
    const char *word = nullptr;
    if (Tvargstr(handle, "", 0, "", &word) >= 0 && word != nullptr)
      group = word;
    (void)Tvargfree(handle);
  }
  const char *field = T0acctText(&block, kAcctRequest);
  if (!group.empty() && group.size() <= kAcctRequestLength &&
      std::memcmp(field, group.data(), group.size()) != 0)
    std::abort(); // the record would not show the dataset asked for

  T0SetTraceFlag(1);
  T0traceHold();
  (void)T0sxtrce(text.c_str());
  T0traceRelease(0);
  T0traceResetForTest();
  T0tokenizerResetForTest();
  return 0;
}

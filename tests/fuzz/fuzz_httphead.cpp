// fuzz_httphead.cpp - the head scanner of orda-http's front from arbitrary input, fed whole and
// again in pieces whose sizes the input's first byte chooses: both must reach the same verdict
// except where a cap is met before the head's end shows (then the pieces may see the cap
// first); a complete head must end inside the input on a line feed, within the byte cap, with
// no more header lines than the cap and a body within its cap.
#include <cstdint>
#include <string>
#include <string_view>

#include "http_front.h"

namespace {

constexpr size_t kMaxBytes = 2048;
constexpr int kMaxLines = 16;
constexpr size_t kMaxBody = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const size_t step = data[0] % 17 + 1;
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);

  httpfront::HeadScanner whole(kMaxBytes, kMaxLines, kMaxBody);
  const httpfront::HeadScanner::State a = whole.Scan(text);
  httpfront::HeadScanner pieces(kMaxBytes, kMaxLines, kMaxBody);
  httpfront::HeadScanner::State b = httpfront::HeadScanner::kMore;
  for (size_t n = step; b == httpfront::HeadScanner::kMore; n += step) {
    b = pieces.Scan(text.substr(0, std::min(n, text.size())));
    if (n >= text.size())
      break;
  }
  const bool capped =
      a == httpfront::HeadScanner::kFieldsTooLarge || a == httpfront::HeadScanner::kUriTooLong ||
      b == httpfront::HeadScanner::kFieldsTooLarge || b == httpfront::HeadScanner::kUriTooLong;
  if (a != b && !capped)
    __builtin_trap();
  if (a == httpfront::HeadScanner::kComplete) {
    const size_t end = whole.HeadEnd();
    if (end == 0 || end > text.size() || end > kMaxBytes || text[end - 1] != '\n')
      __builtin_trap();
    if (whole.Lines() > kMaxLines || whole.BodyLength() > kMaxBody || whole.Method().empty() ||
        whole.Target().empty())
      __builtin_trap();
    if (b == a && pieces.HeadEnd() != end)
      __builtin_trap();
  }
  return 0;
}

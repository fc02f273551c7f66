// fuzz_imagenote.cpp - a server's notes channel from arbitrary bytes: cut into lines and each
// line parsed. A note that parses keeps its promises: position from 1, a path without NUL,
// points within range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imagenote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  notes::LineCutter cut([](std::string_view line) {
    if (line.size() > notes::kMaxNoteLine)
      std::abort();
    notes::ImageNote n;
    if (!notes::ParseImageNote(line, &n))
      return;
    if (n.position < 1 || n.path.empty() || n.path.find('\0') != std::string::npos ||
        n.outline.size() > notes::kMaxOutline)
      std::abort();
    for (const auto &p : n.outline)
      if (!(std::fabs(p[0]) <= 180 && std::fabs(p[1]) <= 90))
        std::abort();
  });
  // Two pieces, so lines across reads are met too.
  const size_t half = size / 2;
  cut.Feed(reinterpret_cast<const char *>(data), half);
  cut.Feed(reinterpret_cast<const char *>(data) + half, size - half);
  return 0;
}

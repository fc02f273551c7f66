// fuzz_imagenote.cpp - a server's notes channel from arbitrary bytes: cut into lines and each
// line parsed as an image's note and as a cause. A note that parses keeps its promises:
// position from 1, a path without NUL, points within range; a cause has a kind of 'a'-'z' and
// '-' and a text without a control byte, within their bounds, and a front keeps at most
// notes::kMaxDiags of them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "imagenote.h"

namespace {

void CheckDiag(std::string_view line, std::vector<notes::DiagNote> *kept) {
  const size_t before = kept->size();
  if (!notes::KeepDiag(line, kept)) {
    if (kept->size() != before)
      std::abort();
    return;
  }
  if (kept->size() != before + 1 || kept->size() > notes::kMaxDiags)
    std::abort();
  const notes::DiagNote &d = kept->back();
  if (d.kind.empty() || d.kind.size() > notes::kMaxDiagKind || d.text.empty() ||
      d.text.size() > notes::kMaxDiagText)
    std::abort();
  for (char c : d.kind)
    if ((c < 'a' || c > 'z') && c != '-')
      std::abort();
  for (char c : d.text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<notes::DiagNote> kept;
  notes::LineCutter cut([&kept](std::string_view line) {
    if (line.size() > notes::kMaxNoteLine)
      std::abort();
    CheckDiag(line, &kept);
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

// fuzz_outline.cpp - an outline as a record read back from the scan index holds it (the index
// is a file other processes write), then the path of its file: an outline the records' checks
// accept (OutlineIsSound) reaches the launcher whole. It is written on a notes channel
// (NoteImage, a local socket pair as the launch path hands one) and the line that arrives must
// parse (notes::ParseImageNote) with the position, the path and every point as sent; an
// outline the checks refuse is never handed on.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "imagenote.h"
#include "notes.h"
#include "scanindex.h"

namespace {

int gLauncher = -1; // the launcher's end of the channel

// Everything waiting on the launcher's end (a note is one short line: it is all there once
// NoteImage returned).
std::string Drain() {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(gLauncher, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pair[1] <= 2)
    std::abort();
  gLauncher = pair[0];
  if (::setenv(kNotesVariable, std::to_string(pair[1]).c_str(), 1) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Outline outline{};
  std::memcpy(&outline, data, std::min(size, sizeof outline));
  std::string path = size > sizeof outline
                         ? std::string(reinterpret_cast<const char *>(data) + sizeof outline,
                                       size - sizeof outline)
                         : std::string("/store/a.hdf");
  path = path.substr(0, path.find('\0'));
  if (path.empty() || path.size() > 4096 || !OutlineIsSound(outline))
    return 0;
  NoteImage(7, path.c_str(), &outline);
  const std::string text = Drain();
  if (text.empty() || text.back() != '\n')
    std::abort(); // the channel was given up, or a line was cut
  notes::ImageNote note;
  if (!notes::ParseImageNote(std::string_view(text).substr(0, text.size() - 1), &note))
    std::abort();
  if (note.position != 7 || note.path != path ||
      note.outline.size() != static_cast<size_t>(outline.count))
    std::abort();
  for (int32_t i = 0; i < outline.count; ++i)
    if (std::fabs(note.outline[static_cast<size_t>(i)][0] - outline.lon[i]) > 1e-5 ||
        std::fabs(note.outline[static_cast<size_t>(i)][1] - outline.lat[i]) > 1e-5)
      std::abort();
  return 0;
}

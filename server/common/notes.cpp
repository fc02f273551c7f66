// notes.cpp - the image notes (notes.h), written on the library's notes channel (tv/diag.h).
#include "notes.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tv/diag.h"

void NoteImage(int32_t position, const char *path, const Outline *outline) {
  if (T0notesFd() < 0)
    return;
  std::string line = "image " + std::to_string(position) + ' ';
  // Unsigned bytes keep those above 0x7F positive, so %02X gives two digits: "a b%" goes out as
  // "a%20b%25", leaving blanks and line ends to part fields and notes.
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(path); *c != '\0'; ++c) {
    if (*c > ' ' && *c <= '~' && *c != '%') {
      line += static_cast<char>(*c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", *c);
      line += hex;
    }
  }
  // The clamped count drives both the COUNT field and the loop, so they agree; a negative count
  // gives 0 and no points.
  const int count = outline == nullptr ? 0 : std::clamp(outline->count, 0, kOutlineMax);
  line += ' ' + std::to_string(count);
  for (int i = 0; i < count; ++i) {
    char point[48];
    std::snprintf(point, sizeof point, " %.5f %.5f", static_cast<double>(outline->lon[i]),
                  static_cast<double>(outline->lat[i]));
    line += point;
  }
  line += '\n';
  (void)T0notesWrite(line.data(), line.size());
}

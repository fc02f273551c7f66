// imagenote.cpp - the notes of a server's images as the launcher reads them (imagenote.h).
#include "imagenote.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hexdigit.h"

namespace notes {

namespace {

// The next word of *rest (up to a single blank or the end); false when there is none.
bool Word(std::string_view *rest, std::string_view *word) {
  // Also met after the last word, when the step below has emptied *rest, so a line with too few
  // words fails at its next read.
  if (rest->empty())
    return false;
  const size_t blank = rest->find(' ');
  *word = rest->substr(0, blank);
  *rest = blank == std::string_view::npos ? std::string_view() : rest->substr(blank + 1);
  // Two blanks in a row, or one at the front, give an empty word and fail here: "1  2" reads as
  // "1", then "".
  return !word->empty();
}

// A sign '-' parses, so callers check the lower bound. Overflow is reported in ec, and comparing
// end rejects a tail as in "12x".
bool Whole(std::string_view word, long *value) {
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
  return ec == std::errc() && end == word.data() + word.size();
}

bool Number(std::string_view word, double low, double high, double *value) {
  // strtod needs a terminated text; a word of a number is short.
  if (word.size() > 32)
    return false;
  const std::string text(word);
  char *end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // strtod stops at the first byte it can't use, a NUL in the word included, so end short of the
  // text rejects it. It also accepts "inf" and "nan", which isfinite turns away.
  return end == text.c_str() + text.size() && std::isfinite(*value) && *value >= low &&
         *value <= high;
}

bool Decode(std::string_view word, std::string *path) {
  path->clear();
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      if (word[i] <= ' ' || word[i] > '~') // written as %XX by the server
        return false;
      *path += word[i];
      continue;
    }
    // Both digits must lie within the word: "%41" passes with i = 0 and size 3, "%4" does not.
    if (i + 2 >= word.size())
      return false;
    const int high = tools::HexDigit(word[i + 1]);
    const int low = tools::HexDigit(word[i + 2]);
    // A decoded NUL would end the path early wherever it is used as a C string.
    if (high < 0 || low < 0 || (high == 0 && low == 0))
      return false;
    *path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return !path->empty();
}

} // namespace

bool ParseImageNote(std::string_view line, ImageNote *note) {
  std::string_view rest = line, word;
  // Filled apart and moved out at the end, so a rejected line leaves *note untouched.
  ImageNote n;
  long count = 0;
  if (!Word(&rest, &word) || word != "image" || !Word(&rest, &word) || !Whole(word, &n.position) ||
      n.position < 1 || !Word(&rest, &word) || !Decode(word, &n.path) || !Word(&rest, &word) ||
      !Whole(word, &count) || count < 0 || static_cast<size_t>(count) > kMaxOutline)
    return false;
  for (long i = 0; i < count; ++i) {
    footprint::LonLat point{};
    std::string_view lon, lat;
    if (!Word(&rest, &lon) || !Word(&rest, &lat) || !Number(lon, -180, 180, &point[0]) ||
        !Number(lat, -90, 90, &point[1]))
      return false;
    n.outline.push_back(point);
  }
  // Words beyond the COUNT points reject the line.
  if (!rest.empty())
    return false;
  *note = std::move(n);
  return true;
}

bool ParseDiagNote(std::string_view line, DiagNote *note) {
  constexpr std::string_view kHead = "diag ";
  // substr clamps to the line's length, so a line shorter than the head just compares unequal.
  if (line.substr(0, kHead.size()) != kHead)
    return false;
  std::string_view rest = line.substr(kHead.size());
  const size_t blank = rest.find(' ');
  if (blank == 0 || blank == std::string_view::npos || blank > kMaxDiagKind)
    return false;
  DiagNote n;
  n.kind = rest.substr(0, blank);
  for (char c : n.kind)
    if ((c < 'a' || c > 'z') && c != '-')
      return false;
  // The rest is taken whole, since TEXT may contain blanks itself.
  const std::string_view text = rest.substr(blank + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c < ' ' || c > '~') // written as %XX by the server
      return false;
    if (c == '%') {
      if (i + 2 >= text.size())
        return false;
      const int high = tools::HexDigit(text[i + 1]);
      const int low = tools::HexDigit(text[i + 2]);
      if (high < 0 || low < 0)
        return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Tested before the append and on decoded bytes: "%41" counts as one, and byte 2049 rejects
    // the line instead of cutting it.
    if (n.text.size() == kMaxDiagText)
      return false;
    // Safe to print: a control byte, sent encoded, is not given back raw.
    const auto u = static_cast<unsigned char>(c);
    // "%0A" gives 0 * 16 + 10 = 10 and becomes '?'. The unsigned value keeps bytes from 0x80 up,
    // the parts of UTF-8 characters, from counting as below 0x20.
    n.text += u < 0x20 || u == 0x7f ? '?' : c;
  }
  if (n.text.empty())
    return false;
  *note = std::move(n);
  return true;
}

bool KeepDiag(std::string_view line, std::vector<DiagNote> *kept) {
  DiagNote n;
  if (kept->size() >= kMaxDiags || !ParseDiagNote(line, &n))
    return false;
  kept->push_back(std::move(n));
  return true;
}

std::string DiagText(const DiagNote &note) {
  // Control bytes once more (a note made elsewhere than ParseDiagNote), and the C1 controls as
  // UTF-8 writes them.
  std::string text = note.kind + ": ";
  for (size_t i = 0; i < note.text.size(); ++i) {
    const auto u = static_cast<unsigned char>(note.text[i]);
    // U+0080 to U+009F are the pairs C2 80 to C2 9F: C2 9B becomes a single '?', while C2 A9 is
    // kept.
    if (u == 0xc2 && i + 1 < note.text.size() &&
        static_cast<unsigned char>(note.text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(note.text[i + 1]) <= 0x9f) {
      text += '?';
      ++i;
      continue;
    }
    text += u < 0x20 || u == 0x7f ? '?' : note.text[i];
  }
  return text;
}

// Pieces may split a line anywhere: "ab" then "c\nd" hands over "abc" and holds "d" in part_ for
// the next call.
void LineCutter::Feed(const char *data, size_t n) {
  const char *end = data + n;
  while (data < end) {
    const char *newline =
        static_cast<const char *>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
    const char *stop = newline == nullptr ? end : newline;
    if (!skipping_) {
      part_.append(data, stop);
      // Checked on every piece, so an endless line can't pile up in part_; skipping_ then lasts
      // across calls until a newline.
      if (part_.size() > kMaxNoteLine) {
        part_.clear();
        skipping_ = true;
      }
    }
    if (newline == nullptr)
      return;
    // The view points into part_, which is cleared next, so the callback must copy what it keeps.
    if (!skipping_)
      each_(part_);
    part_.clear();
    skipping_ = false;
    data = newline + 1;
  }
}

} // namespace notes

// imagenote.h - the launcher's end of the notes channel (server/common/notes.h): the lines a
// server writes beside its reply, cut from the bytes as they arrive, the note of an image
// parsed from its line, and the causes a server gives for a request that failed or found
// nothing ("diag" lines). The channel is the server's, not the client's, but its text is still
// checked like any outside input: a line that does not parse is dropped, a line longer than
// kMaxNoteLine is dropped whole. Plain C++ for the tools; no process-wide state.
#ifndef TV_TOOLS_IMAGENOTE_H
#define TV_TOOLS_IMAGENOTE_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "footprint.h"

namespace notes {

// The notes channel's descriptor in the server (ORDA_NOTES_FD names it).
inline constexpr int kNotesFd = 3;
// The variable that names it.
inline constexpr char kNotesVariable[] = "ORDA_NOTES_FD";
// Bytes a line may have (an outline of 64 points and a path of 4096 bytes, each byte written
// as %XX, fit).
inline constexpr size_t kMaxNoteLine = 16384;
// Points an outline may have.
inline constexpr size_t kMaxOutline = 64;

// What a server said of an image: its position, its file's path (decoded) and its outline
// (empty when the server had none).
struct ImageNote {
  long position = 0;
  std::string path;
  std::vector<footprint::LonLat> outline;
};

// The note of an "image" line (without its newline): true with *note filled. False for any
// other line and for a line that is not exactly "image POSITION PATH COUNT LON LAT ...":
// POSITION a whole number from 1, PATH not empty, of bytes '!'..'~' with every '%' followed by
// two hexadecimal digits and no NUL once decoded, COUNT points (at most kMaxOutline) of finite
// numbers with the longitude in [-180, 180] and the latitude in [-90, 90].
bool ParseImageNote(std::string_view line, ImageNote *note);

// A cause a server gave: "diag KIND TEXT". KIND is one word of 'a'-'z' and '-' (table,
// dataset, mask, keyword, value, accounting, other, or a word a newer server knows); TEXT the
// sentence naming the cause, decoded, safe to print: no control byte in it.
struct DiagNote {
  std::string kind;
  std::string text;
};

// Letters a KIND may have, bytes its TEXT may have once decoded, causes a front keeps of one
// request (a server writes no more; any further line is dropped).
inline constexpr size_t kMaxDiagKind = 16;
inline constexpr size_t kMaxDiagText = 2048;
inline constexpr size_t kMaxDiags = 16;

// The cause of a "diag" line (without its newline): true with *note filled. False for any
// other line and for a line that is not exactly "diag KIND TEXT": KIND 1 to kMaxDiagKind bytes
// of 'a'-'z' and '-', one blank, TEXT not empty, of bytes ' '..'~' with every '%' followed by
// two hexadecimal digits, at most kMaxDiagText bytes once decoded. Every control byte of the
// decoded text (below ' ', and DEL) is then replaced by '?'.
bool ParseDiagNote(std::string_view line, DiagNote *note);

// Adds the cause of line to *kept when it is a "diag" line and *kept holds fewer than
// kMaxDiags; true when it was added.
bool KeepDiag(std::string_view line, std::vector<DiagNote> *kept);

// "KIND: TEXT", as the fronts log a cause, with every control byte of TEXT (C0, DEL, and the
// C1 controls as UTF-8 writes them) replaced by '?'.
std::string DiagText(const DiagNote &note);

// Cuts the channel's bytes into lines and hands each complete one (without its newline) to
// the callback; a line over kMaxNoteLine bytes is dropped up to its newline.
class LineCutter {
public:
  explicit LineCutter(std::function<void(std::string_view)> each) : each_(std::move(each)) {}
  void Feed(const char *data, size_t n);

private:
  std::function<void(std::string_view)> each_;
  std::string part_;
  bool skipping_ = false;
};

} // namespace notes

#endif

// http_download.h - the pieces of orda-http's downloads that can be tested without a network:
// the item id a URL names, the Range header, the conditional headers, the validators of a
// file (ETag and Last-Modified from its stat identity), the store a dataset's mask reaches
// and the opening of a listed file so that only a regular file inside that store is served.
//
// A download never takes a path from the client: the URL names an item, the item's file is
// the one the dataset's own listing names (its notes), and that path is opened here without
// following a final symbolic link, checked to be a regular file, and its real path (that of
// the opened descriptor) checked to lie inside the real path of the store. No process-wide
// state.
#ifndef TV_TOOLS_HTTP_DOWNLOAD_H
#define TV_TOOLS_HTTP_DOWNLOAD_H

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httpdl {

// Whether name can be an item id: a file's base name of 1-255 bytes without '/', NUL or
// another control byte, not "." or "..".
bool PlainName(std::string_view name);

// The base name of a path (what follows its last '/').
std::string BaseName(std::string_view path);

// A byte range of a file, first to last inclusive.
struct ByteRange {
  int64_t first = 0, last = 0;
};

// What a Range header asks of a file of size bytes.
enum class RangeAsk {
  kWhole,         // no range (absent, not "bytes=", malformed, or several ranges: the whole file)
  kPart,          // one satisfiable range, in *range
  kUnsatisfiable, // one range that no byte of the file satisfies (416)
};

// Reads a Range header value ("bytes=FIRST-LAST", "bytes=FIRST-", "bytes=-SUFFIX") for a file
// of size bytes. A request for several ranges is answered with the whole file.
RangeAsk ParseRange(std::string_view value, int64_t size, ByteRange *range);

// The strong validator of a file: its device, inode, size and modification time (ns), as a
// quoted entity tag.
std::string ETag(const struct stat &st);

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of seconds since 1970.
std::string HttpDate(time_t seconds);
// Seconds since 1970 of an IMF-fixdate; nullopt for any other text.
std::optional<time_t> ParseHttpDate(std::string_view text);

// Whether the conditional headers of a GET or HEAD (If-None-Match when given, else
// If-Modified-Since) say the client's copy of the file is current (304). ifNoneMatch: the
// header's values (empty when absent).
bool NotModified(const std::vector<std::string> &ifNoneMatch,
                 const std::optional<std::string> &ifModifiedSince, const struct stat &st);

// The directories a dataset's mask reaches: the mask's leading directories up to the first
// one with a pattern or a substitution in it; for a mask without '/' (looked for along TVPATH)
// each TVPATH directory. Empty when there is none.
std::vector<std::string> StoresOfMask(const std::string &mask, const char *tvpath);

// A file opened for a download.
struct OpenedFile {
  int fd = -1;
  struct stat st {};
};

// Opens path read-only (O_NOFOLLOW, O_NONBLOCK, close-on-exec) when it is a regular file
// whose real path lies inside the real path of one of stores. Returns "" and fills *out (the
// caller closes out->fd), or why not (nothing left open).
std::string OpenInside(const std::string &path, const std::vector<std::string> &stores,
                       OpenedFile *out);

// Whether path (an absolute real path) lies inside the directory dir (an absolute real path).
bool Inside(const std::string &path, const std::string &dir);

} // namespace httpdl

#endif

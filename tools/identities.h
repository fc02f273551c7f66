// identities.h - who an HTTP client of orda-http is: the identities file, which maps bearer
// tokens (kept only as SHA-256 digests) to the user and project words (and optionally the
// service word) its requests run with, and says whether a request without a token is served.
//
// The file, one entry a line; blank lines and lines starting with '#' are skipped:
//
//   anonymous off
//   token 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 user=OPS project=42
//   token <64 hex digits> user=WORD project=N service=WORD
//
// "anonymous on|off" (at most once; default on) says whether requests without a token are
// served with the gateway's own words (--user, --project). A token line holds the SHA-256
// digest of the token in hex (orda-http --hash-token prints it), user= (1-4 characters),
// project= (0-2147483647) and optionally service= (1-4 characters). No digest twice.
//
// No process-wide state. The digests use OpenSSL's libcrypto.
#ifndef TV_TOOLS_IDENTITIES_H
#define TV_TOOLS_IDENTITIES_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace identities {

using Digest = std::array<unsigned char, 32>;

// The words one token stands for. An empty service: the gateway's own.
struct Identity {
  std::string user;
  int32_t project = 0;
  std::string service;
};

struct Entry {
  Digest digest{};
  Identity who;
};

struct Table {
  bool anonymous = true;
  std::vector<Entry> entries;
};

// Parses the text of an identities file into *out. Returns "" or "line N: what is wrong"
// (the line's text is never quoted: it may hold a token pasted by mistake).
std::string Parse(std::string_view text, Table *out);

// Reads and parses the file at path. Refuses a file that is not a regular file, that the
// group or others may write, or that belongs to an account other than this one or root (they
// could rewrite who a token is). Returns "" or what is wrong, naming the path.
std::string Load(const std::string &path, Table *out);

// The SHA-256 digest of text.
Digest Sha256(std::string_view text);

// The digest as 64 lower-case hex digits.
std::string Hex(const Digest &d);

// "" when token can be sent as a bearer token (RFC 6750's b64token: letters, digits and
// "-._~+/", then "=" padding) and is 16 to 4096 characters long; else what is wrong.
std::string CheckToken(std::string_view token);

// The entry of token, or null. Every entry's digest is compared, each in constant time.
const Entry *Find(const Table &table, std::string_view token);

} // namespace identities

#endif

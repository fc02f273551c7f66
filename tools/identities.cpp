// identities.cpp - the identities file of orda-http (see identities.h): its parser, its
// reader with the ownership and mode checks, the token digests and the lookup.
//
// Exports what identities.h declares; no state.
#include "identities.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "hexdigit.h"

namespace identities {

namespace {

// Splits at blanks and tabs.
std::vector<std::string_view> Words(std::string_view line) {
  // A run of blanks counts as one separator and leading or trailing blanks yield no word, so a
  // blank line gives an empty vector. The views point into line, whose text must outlive them.
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t')
      ++end;
    // After trailing blanks end equals at; without this test an empty word would be pushed, and
    // Parse reads w[0][0] relying on there being none.
    if (end > at)
      words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Reads the high digit of each pair first, so "9f" becomes 9 * 16 + 15 = 159. A bad digit part way
// leaves *d partly written; TokenLine then fails and Parse drops the entry.
bool ParseDigest(std::string_view text, Digest *d) {
  if (text.size() != 64)
    return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = tools::HexDigit(text[2 * i]), lo = tools::HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    (*d)[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// A header word: 1-4 printing characters (no blanks).
bool HeaderWord(std::string_view text) {
  if (text.empty() || text.size() > 4)
    return false;
  // The range '!' to '~' shuts out blanks, control characters and bytes above 127, whether char is
  // signed or not.
  for (const char ch : text)
    if (ch < '!' || ch > '~')
      return false;
  return true;
}

bool ParseProject(std::string_view text, int32_t *out) {
  // Ten digits are enough for 2147483647 and keep n at 9999999999 or less, so the 64-bit sum
  // cannot overflow before the range check.
  if (text.empty() || text.size() > 10)
    return false;
  int64_t n = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9')
      return false;
    n = n * 10 + (ch - '0');
  }
  // Ten digits can still be too many for the 32-bit word: 2147483648 is refused here.
  if (n > INT32_MAX)
    return false;
  *out = static_cast<int32_t>(n);
  return true;
}

// One "token" line's words after the keyword. "" or what is wrong.
std::string TokenLine(const std::vector<std::string_view> &w, Entry *e) {
  if (w.size() < 2 || !ParseDigest(w[1], &e->digest))
    return "a token line starts with the token's SHA-256 digest in 64 hex digits";
  bool user = false, project = false, service = false;
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string_view word = w[i];
    const size_t eq = word.find('=');
    // Splits at the first '='. A word without one becomes the key with an empty value, so a bare
    // "user" is refused by HeaderWord.
    const std::string_view key = word.substr(0, eq),
                           value = eq == word.npos ? "" : word.substr(eq + 1);
    // The flag is part of the condition, so a second user= matches no branch and ends in the same
    // refusal as an unknown key.
    if (key == "user" && !user) {
      if (!HeaderWord(value))
        return "user= needs one to four printing characters";
      e->who.user = value;
      user = true;
    } else if (key == "project" && !project) {
      if (!ParseProject(value, &e->who.project))
        return "project= needs a number 0-2147483647";
      project = true;
    } else if (key == "service" && !service) {
      if (!HeaderWord(value))
        return "service= needs one to four printing characters";
      e->who.service = value;
      service = true;
    } else {
      return "a token line takes user=, project= and service= once each";
    }
  }
  if (!user || !project)
    return "a token line needs user= and project=";
  return "";
}

} // namespace

// Stops at the first bad line. *out then still holds what the earlier lines gave, so it is usable
// only when the result is "".
std::string Parse(std::string_view text, Table *out) {
  *out = Table{};
  bool anonymousGiven = false;
  size_t number = 0;
  while (!text.empty()) {
    // Counted before any line is skipped, so the number in a message matches what an editor shows.
    ++number;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline; then the whole rest is consumed and the loop ends.
    text.remove_prefix(nl == text.npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const std::vector<std::string_view> w = Words(line);
    if (w.empty() || w[0][0] == '#')
      continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    for (const char ch : line)
      if (static_cast<unsigned char>(ch) < ' ' && ch != '\t')
        return where + "a control character";
    if (w[0] == "anonymous") {
      if (anonymousGiven || w.size() != 2 || (w[1] != "on" && w[1] != "off"))
        return where + "\"anonymous on\" or \"anonymous off\", once";
      anonymousGiven = true;
      out->anonymous = w[1] == "on";
    } else if (w[0] == "token") {
      Entry e;
      const std::string why = TokenLine(w, &e);
      if (!why.empty())
        return where + why;
      // Keeps digests unique in the table, so Find has at most one entry to match.
      for (const Entry &other : out->entries)
        if (other.digest == e.digest)
          return where + "this digest is given before";
      out->entries.push_back(std::move(e));
    } else {
      return where + "a line is \"anonymous on|off\" or \"token DIGEST user=U project=N\"";
    }
  }
  return "";
}

std::string Load(const std::string &path, Table *out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the checks below then
  // examine the open descriptor, so they apply to the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return "cannot open the identities file " + path + ": " + std::strerror(errno);
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return "cannot examine the identities file " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode))
    return "the identities file " + path + " is not a regular file";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "the identities file " + path +
           " may be written by other accounts (group or others have write permission)";
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "the identities file " + path + " belongs to another account (uid " +
           std::to_string(st.st_uid) + ")";
  if (st.st_size > 16 * 1024 * 1024)
    return "the identities file " + path + " is larger than 16 MiB";
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return "cannot read the identities file " + path + ": " + std::strerror(errno);
    if (n == 0)
      break;
    text.append(buf, static_cast<size_t>(n));
    // Checked again while reading, since the file may grow after fstat gave its size.
    if (text.size() > 16 * 1024 * 1024)
      return "the identities file " + path + " is larger than 16 MiB";
  }
  const std::string why = Parse(text, out);
  return why.empty() ? "" : path + ": " + why;
}

Digest Sha256(std::string_view text) {
  Digest d{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != d.size())
    throw std::bad_alloc(); // libcrypto fails only without memory
  return d;
}

// Writes the high half of each byte first, the order ParseDigest reads, so the output can stand in
// a token line.
std::string Hex(const Digest &d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string CheckToken(std::string_view token) {
  if (token.size() < 16 || token.size() > 4096)
    return "a token has 16 to 4096 characters";
  size_t i = 0;
  while (i < token.size() && (std::isalnum(static_cast<unsigned char>(token[i])) ||
                              std::strchr("-._~+/", token[i]) != nullptr))
    ++i;
  // Catches a token made of padding alone, such as sixteen '='.
  if (i == 0)
    return "a token starts with a letter, a digit or one of -._~+/";
  while (i < token.size() && token[i] == '=')
    ++i;
  // An '=' followed by anything but more '=' leaves i short of the end.
  if (i != token.size())
    return "a token holds only letters, digits and -._~+/ (then = padding)";
  return "";
}

const Entry *Find(const Table &table, std::string_view token) {
  const Digest d = Sha256(token);
  const Entry *found = nullptr;
  // Runs on after a match, so the time taken does not tell which entry matched. The result points
  // into table and holds only while its entries stay unchanged.
  for (const Entry &e : table.entries)
    if (CRYPTO_memcmp(e.digest.data(), d.data(), d.size()) == 0)
      found = &e;
  return found;
}

} // namespace identities

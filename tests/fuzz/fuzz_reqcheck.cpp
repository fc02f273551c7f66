// fuzz_reqcheck.cpp - the one check of a request's keywords and values (T0drvcheck) and the
// causes it gives on the notes channel (T0diag).
//
// The input is the request text (cut at its first NUL). It is parsed as the servers parse it,
// checked, and every finding is said on a local stream socket pair named in ORDA_NOTES_FD. What
// comes out must be at most 16 lines, each "diag KIND TEXT\n" with every byte printable, and
// TEXT decoded (%XX) must give back the finding, cut at 2048 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "diag.h"
#include "fuzz_util.h"
#include "tv/argparse.h"
#include "tv/driver.h"

namespace {

int gReader = -1; // the launcher's end of the channel

struct Finding {
  std::string kind;
  std::string text;
};

int Collect(void *ctx, const char *kind, const char *text) {
  static_cast<std::vector<Finding> *>(ctx)->push_back({kind, text});
  return 0;
}

std::string Drain() {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(gReader, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

int Hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// TEXT with every %XX turned back into its byte; aborts on a malformed escape.
std::string Decode(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0)
      std::abort();
    out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
    i += 2;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pair[1] <= 2)
    std::abort();
  gReader = pair[0];
  if (::setenv(TV_NOTES_VARIABLE, std::to_string(pair[1]).c_str(), 1) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192)
    return 0;
  const std::string text = fuzz::Text(data, size);
  const int handle = T0cmdparse(text.c_str(), nullptr);
  if (handle <= 0)
    return 0;
  std::vector<Finding> found;
  const int n = T0drvcheck(handle, Collect, &found);
  (void)Tvargfree(handle);
  if (n < 0 || static_cast<size_t>(n) != found.size())
    std::abort();
  T0diagResetForTest();
  for (const Finding &f : found)
    (void)T0diag(f.kind.c_str(), "%s", f.text.c_str());
  const std::string notes = Drain();
  size_t line = 0;
  size_t at = 0;
  while (at < notes.size()) {
    const size_t end = notes.find('\n', at);
    if (end == std::string::npos || line >= found.size())
      std::abort(); // a line cut short, or more lines than findings
    const std::string l = notes.substr(at, end - at);
    for (const char c : l)
      if (c < 0x20 || c > 0x7E)
        std::abort();
    const std::string head = "diag " + found[line].kind + ' ';
    if (l.compare(0, head.size(), head) != 0)
      std::abort();
    if (Decode(l.substr(head.size())) != found[line].text.substr(0, kDiagTextMax))
      std::abort();
    ++line;
    at = end + 1;
  }
  if (line != (found.size() < kDiagLinesMax ? found.size() : size_t{kDiagLinesMax}))
    std::abort();
  return 0;
}

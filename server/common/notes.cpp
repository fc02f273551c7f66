// notes.cpp - the server's end of the notes channel (notes.h).
#include "notes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor a note goes to: -2 not looked at yet, -1 none (no channel, not one that may
// be used, or given up after a failed write).
int channel = -2;

// Whether two open descriptors are the same file (a connection on 0, 1 or 2 and the notes
// descriptor naming the same socket).
bool SameFile(const struct stat &a, int fd) {
  struct stat b {};
  return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The channel ORDA_NOTES_FD names, when it may be used: a decimal descriptor above 2 that is
// an open local stream socket and not the file of descriptor 0, 1 or 2.
int OpenChannel() {
  const char *value = std::getenv(kNotesVariable);
  if (value == nullptr || *value == '\0' || std::strlen(value) > 9)
    return -1;
  long fd = 0;
  for (const char *c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9')
      return -1;
    fd = fd * 10 + (*c - '0');
  }
  if (fd <= 2 || fd > INT_MAX)
    return -1;
  const int d = static_cast<int>(fd);
  struct stat st {};
  if (::fstat(d, &st) != 0 || !S_ISSOCK(st.st_mode))
    return -1;
  for (int connection = 0; connection <= 2; ++connection)
    if (SameFile(st, connection))
      return -1;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int type = 0;
  socklen_t typeLen = sizeof type;
  if (::getsockname(d, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
      addr.ss_family != AF_UNIX || ::getsockopt(d, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 ||
      type != SOCK_STREAM)
    return -1;
  // The examination children and anything the server starts do not keep it.
  (void)::fcntl(d, F_SETFD, FD_CLOEXEC);
  return d;
}

// Writes the whole line; gives the channel up when that fails.
void Send(const std::string &line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(channel, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      channel = -1;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

} // namespace

void NoteImage(int32_t position, const char *path, const Outline *outline) {
  if (channel == -2)
    channel = OpenChannel();
  if (channel < 0)
    return;
  std::string line = "image " + std::to_string(position) + ' ';
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(path); *c != '\0'; ++c) {
    if (*c > ' ' && *c <= '~' && *c != '%') {
      line += static_cast<char>(*c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", *c);
      line += hex;
    }
  }
  const int count = outline == nullptr ? 0 : std::clamp(outline->count, 0, kOutlineMax);
  line += ' ' + std::to_string(count);
  for (int i = 0; i < count; ++i) {
    char point[48];
    std::snprintf(point, sizeof point, " %.5f %.5f", static_cast<double>(outline->lon[i]),
                  static_cast<double>(outline->lat[i]));
    line += point;
  }
  line += '\n';
  Send(line);
}

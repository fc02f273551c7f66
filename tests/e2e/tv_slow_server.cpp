// tv_slow_server.cpp - a server that never answers, for the time bounds of launchers and the
// HTTP gateway: it creates the file "started" in its working directory, then waits (sending
// nothing) until it is ended, at most 60 seconds.
#include <fcntl.h>
#include <unistd.h>

int main() {
  const int fd = ::open("started", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0)
    ::close(fd);
  for (int i = 0; i < 60; ++i)
    ::sleep(1);
  return 0;
}

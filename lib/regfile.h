// regfile.h - opening a file that must be a regular file (private to lib/).
#ifndef TV_LIB_REGFILE_H
#define TV_LIB_REGFILE_H

#include <sys/types.h>

// Opens path with flags (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ..., plus O_NOFOLLOW when a
// symbolic link must not be followed) and always O_NONBLOCK, O_NOCTTY and O_CLOEXEC, so that a
// FIFO or device planted under the name can never make the open wait; then keeps the
// descriptor only when it is open on a regular file. Returns the descriptor, or -1 with errno
// set (the open's own errno; EINVAL for anything but a regular file).
int T0openRegular(const char *path, int flags, mode_t mode);

#endif

// namedfile.h - opening a named file so that nothing can block (private to lib/).
//
// Every file the library opens by name (tables, lists, attribute files, the file cache, ...)
// goes through T0openNamed or T0fopenNamed: a FIFO, device, socket or directory planted
// under a name would otherwise hang the process in open() or in the first read. The file is
// opened without waiting (O_NONBLOCK), anything that is not a regular file is refused, and
// an open that may write or create never follows a symbolic link in the last component.
//
// A name refused as not a regular file is told to the refusal hook, which a higher layer may
// register to trace it (a refused symbolic link shows only as the caller's failed open: the
// file cache, for one, then opens the name read-only, which follows the link).
#ifndef TV_LIB_NAMEDFILE_H
#define TV_LIB_NAMEDFILE_H

#include <cstdio>
#include <sys/types.h>

// Opens path with flags (O_RDONLY, O_WRONLY or O_RDWR, optionally O_CREAT, O_APPEND,
// O_TRUNC) and mode (for O_CREAT). The descriptor is close-on-exec, never a controlling
// terminal, and blocking again once the file is known to be regular; O_TRUNC is applied only
// after that check. When flags ask for write access or creation, a symbolic link as the last
// component is refused (O_NOFOLLOW).
// Returns the descriptor (the caller closes it), or -1 with errno: ENXIO when the name is
// not a regular file (FIFO, device, socket, directory), ELOOP for a refused symbolic link,
// else the system's errno of the failed step.
int T0openNamed(const char *path, int flags, mode_t mode);

// T0openNamed for stdio: mode "r" (read), "r+" (read and write), "w" (write, created 0666
// under the umask, emptied) or "a" (append, created). Returns the stream (the caller
// fcloses it), or null with errno as T0openNamed (EINVAL for another mode).
FILE *T0fopenNamed(const char *path, const char *mode);

// The refusal hook: called with the path each time a name is refused as not a regular file.
// Null (the start) means no hook. Returns the previous hook.
using T0NamedRefusalHook = void (*)(const char *path);
T0NamedRefusalHook T0setNamedRefusalHook(T0NamedRefusalHook hook);

#endif

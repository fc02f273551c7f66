// ordawrite.h - the reply writer with what it learns about its descriptor kept by the caller
// (private to lib/): the service spine writes every piece of a reply to descriptor 1, whose
// kind does not change while a server runs, so it asks the system once, not per write.
#ifndef TV_LIB_ORDAWRITE_H
#define TV_LIB_ORDAWRITE_H

// What is known of a descriptor. Start from kOrdaUnknown; T0ordawriteKnown fills it in.
enum T0OrdaKind : int {
  kOrdaUnknown = 0,   // not looked at yet
  kOrdaPlain = 1,     // a pipe or file: plain writes, SIGPIPE ignored around each
  kOrdaSocket = 2,    // a socket, made non-blocking: timed sends that never raise SIGPIPE
  kOrdaPlainQuiet = 3 // a pipe or file while the caller keeps SIGPIPE ignored: plain writes
                      // (set by the caller, never by T0ordawriteKnown)
};

// T0ordawrite with *kind as its memory of fd: the kind is asked of the system (fstat, and
// for a socket the switch to non-blocking) only while *kind is kOrdaUnknown, and kept there
// when that succeeded. The caller must reset *kind to kOrdaUnknown when fd may have come to
// name another file (closed, dup2'ed over, another process after fork).
int T0ordawriteKnown(int fd, const void *data, int n, T0OrdaKind *kind);

#endif

// serverdoc.h - the documentation of the two servers (progdoc.h) and what a server does when
// it is started by hand instead of by a launcher.
#ifndef SERVER_COMMON_SERVERDOC_H
#define SERVER_COMMON_SERVERDOC_H

#include "progdoc.h"

namespace manuals {

extern const progdoc::ProgramDoc kKorvanix;
extern const progdoc::ProgramDoc kPelixond;

} // namespace manuals

// A server started by hand. With --help (or -h) or --version as its only argument: the --help
// text or the version line on descriptor 1, returns 0. Otherwise as T0drvbyhand (tv/driver.h):
// -1 when the server should answer the request (the launcher's eight entries, no terminal on
// descriptor 1), else a short usage on descriptor 2 and 2. A launcher's vector always has
// eight entries, so no request is ever taken for --help or --version.
int ServerByHand(const progdoc::ProgramDoc &doc, int argc, char *const argv[]);

#endif

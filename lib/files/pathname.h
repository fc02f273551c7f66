// pathname.h - the private side of named-file resolution (tv/pathname.h): how a name would be
// resolved, as a cause on the notes channel says it.
#ifndef TV_LIB_PATHNAME_H
#define TV_LIB_PATHNAME_H

#include <string>

// Where the resolution of a bare name looks: "TVPATH=<value>" or "TVPATH unset", then "; " and
// what the redirection table does with the name ("LWPATH.NAM sends it to <dir>", "no
// LWPATH.NAM line names it", "LWPATH.NAM redirects nothing"). Throws std::bad_alloc.
std::string T0resolutionText(const char *name);

#endif

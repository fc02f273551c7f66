// A unit of the base layer that reaches up to the named-file layer's public header: it must
// not compile (tests/layers, layers.upward_public).
#include "tv/buf.h"
#include "tv/pathname.h"

const char *T0probeUpwardPublic() { return Tvpathname("X"); }

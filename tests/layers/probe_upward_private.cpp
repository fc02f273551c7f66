// A unit of the named-file layer that reaches up to a private header of the parse layer: it
// must not compile (tests/layers, layers.upward_private).
#include "argstore.h"
#include "report.h"

bool T0probeUpwardPrivate() { return T0isPlaceholder("x"); }

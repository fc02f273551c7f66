// A unit of the parse layer with public and private headers of its own and every lower layer:
// it compiles (tests/layers, layers.legal_include), so the failures of the upward probes are
// their includes'.
#include "argstore.h"
#include "fatal.h"
#include "report.h"
#include "tv/argparse.h"
#include "tv/buf.h"
#include "tv/daytime.h"
#include "tv/message.h"
#include "tv/pathname.h"
#include "tv/transport.h"

bool T0probeLegalInclude() { return T0isPlaceholder("x"); }

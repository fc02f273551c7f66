// argcmd.cpp - the current command: the parse that the library reads through handle 0.
//
// Exports T0cmdput, T0cmdget and their twins; T0cmdclear (private) forgets the current
// command when its parse is freed, so handle 0 never names a released parse.
#include "tv/argparse.h"

#include "argstore.h"
#include "report.h"

namespace {

constexpr const char *kUnit = "argcmd";

// The current command's handle, 0 when there is none. Set by T0cmdput (start-up makes the
// request current), cleared when that parse is freed.
struct CurrentCommand {
  int handle = 0;
};

CurrentCommand &current() {
  static CurrentCommand c;
  return c;
}

} // namespace

void T0cmdclear() { current().handle = 0; }

extern "C" int T0cmdput(int handle) {
  if (handle == 0)
    return 0;
  if (handle < 0 || Tvargnam(handle, 0, nullptr) == kArgNoParse) {
    T0_REPORT_PARAM(kUnit, "can't set arg-fetching to illegal arg_handle parm =%d", handle);
    return kBadParameter;
  }
  current().handle = handle;
  return 0;
}

extern "C" int T0cmdget(void) { return current().handle; }

extern "C" int t0cmdput_(const int *handle) {
  if (handle == nullptr)
    return kBadParameter;
  return T0cmdput(*handle);
}

extern "C" int t0cmdget_(void) { return T0cmdget(); }

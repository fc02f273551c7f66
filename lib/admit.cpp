// admit.cpp - admission and accounting (placeholder: admits every request, keeps no log).
#include "tv/admit.h"

extern "C" {

int t0vserv_(AccountingBlock *block) { return block ? 0 : kBadParameter; }
int t0sxlogi_(AccountingBlock *block) { return block ? 0 : kBadParameter; }
int t0sxlog_(AccountingBlock *block) { return block ? 0 : kBadParameter; }

} // extern "C"

// admit.cpp - admission and accounting (placeholder: admits every request, keeps no log).
#include "tv/admit.h"

extern "C" {

int t0vserv_(int32_t *block) { return block ? 0 : kBadParameter; }
int t0sxlogi_(int32_t *block) { return block ? 0 : kBadParameter; }
int t0sxlog_(int32_t *block) { return block ? 0 : kBadParameter; }

} // extern "C"

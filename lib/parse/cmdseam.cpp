// cmdseam.cpp - the current command's word for the message prefixes: positional argument 0
// of the current command, or null when there is none (or it has no command word).
#include "cmdseam.h"

#include "tv/argparse.h"

const char *T0currentCommandWord() {
  const TvArgList *list = T0argptr(0);
  if (list == nullptr || list->ngroups < 1 || list->groups[0].count < 1)
    return nullptr;
  return list->groups[0].values[0];
}

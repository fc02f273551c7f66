// cmdseam.cpp - the current command's word for the message prefixes. Until a command is
// parsed there is none.
#include "cmdseam.h"

const char *T0currentCommandWord() { return nullptr; }

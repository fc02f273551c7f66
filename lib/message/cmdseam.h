// cmdseam.h - where the message prefixes learn the current command's word (private).
//
// The current command belongs to the parse layer above; the message layer never names it.
// The parse store registers its lookup when a command is made current (start-up does so).
#ifndef TV_LIB_CMDSEAM_H
#define TV_LIB_CMDSEAM_H

// Returns positional argument 0 of the current command, or null when there is none. The text
// stays valid until the current command changes.
using T0CommandWordLookup = const char *(*)();

// Sets the lookup (a null lookup: no command word).
void T0setCommandWordLookup(T0CommandWordLookup lookup);

// The current command's word through the registered lookup; null when none is registered or
// there is no current command.
const char *T0currentCommandWord();

#endif

// cmdseam.h - the one place the message sinks learn the current command's word (private).
#ifndef TV_LIB_CMDSEAM_H
#define TV_LIB_CMDSEAM_H

// Positional argument 0 of the current command, or null when there is no current command.
// The text stays valid until the current command changes.
const char *T0currentCommandWord();

#endif

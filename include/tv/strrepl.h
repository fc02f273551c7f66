/* strrepl.h - "#" reference substitution in command text.
 *
 * References: "##" is one "#"; "#UC(k)" user-common word k (-101..8192); "#SYS(n)" system
 * key n; "#NAME" the string-table entry NAME (one visible character followed by upper-case
 * letters and digits), itself expanded, up to a nesting depth of 6. */
#ifndef TV_STRREPL_H
#define TV_STRREPL_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Expands the references of text; *out points to the result in a buffer of this family
 * that the next call reuses. 0 complete; -1 a reference cannot be resolved (for a word out
 * of range or a missing entry the result holds only the offending text); -2 nesting too
 * deep; TV_BAD_PARAMETER for a null text or out; TV_OUT_OF_MEMORY. */
int Tvstrrepl(const char *text, const char **out);

/* Blank-padded form: -3 unless marker is exactly the one character "#"; else Tvstrrepl of
 * text, result copied blank-padded (cut at the field length) into dst, and its code. */
int lbrepl_(const char *marker, const char *text, char *dst, long lmarker, long ltext, long ldst);

TV_END_DECLS

#endif

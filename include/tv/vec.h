/* vec.h - the string vector: a null-terminated array of owned, NUL-terminated strings.
 *
 * A vector is handed around as the pointer to its first slot, like a program's argument
 * vector. Each string is its own malloc'ed copy owned by the vector, and the array holds
 * exactly (number of strings + 1) slots. The empty vector holds only the terminating null;
 * a null vector pointer means no vector at all (an error), which is not the same thing.
 * Every vector handed out is released with VecOld. */
#ifndef TV_VEC_H
#define TV_VEC_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* New empty vector; null when memory runs out. Release with VecOld. */
char **VecNew(void);

/* Number of strings in vec; -1 for a null vector. */
int VecLen(char *const *vec);

/* Appends a copy of str, growing the array by one slot (it may move): use the returned
 * vector from then on. Null when vec or str is null or memory runs out; on every failure
 * the vector passed in is released (the caller must not touch it again). */
char **VecAdd(char **vec, const char *str);

/* Frees every string and the array: 0, or -1 for a null vector. */
int VecOld(char **vec);

TV_END_DECLS

#endif

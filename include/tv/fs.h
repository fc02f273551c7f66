/* fs.h - conversions between terminated strings and fixed-length strings (character fields
 * padded on the right with blanks, no terminator; a NUL inside also ends the value), single
 * and in arrays. Copies made here are malloc'ed and owned by the caller. */
#ifndef TV_FS_H
#define TV_FS_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* New terminated copy of the field without trailing blanks (empty for len <= 0); the caller
 * frees it. Null when memory runs out (no report). */
char *fsalloc(const char *fs, long len);

/* Length of the field without trailing blanks (0 when all blank or len <= 0). */
int fslen(const char *fs, long len);

/* Copies str (null counts as empty) into the field dst of len characters and blank-pads it.
 * Returns 0; -1 when str was cut (two debug lines report it); -22222 for len < 0 or a null
 * dst (reported). */
int Tvstrtofs(char *dst, const char *str, int len);

/* Copies and blank-pads like Tvstrtofs without any check or report. */
void strtofs(char *dst, const char *str, int len);

/* Copies the first min(n, m) of the n strings strs into consecutive fields of len characters
 * at dst and blank-fills the remaining fields up to m. Returns 0 when all fit, else
 * (m - n when n > m) plus -1 per cut string; -22222 for a null strs with n > 0 or a bad
 * field (reported). */
int Tvarrtofs(char *const *strs, int n, int m, int len, char *dst);

/* New array of n terminated copies (each as fsalloc; an element that cannot be copied is
 * null) of the n fields of len characters at src; free it with Tvfreearr. Null for a null
 * src or n <= 0, len < 0 (reported), or exhausted memory (reported). */
char **Tvfstoarr(const char *src, int n, int len);

/* Frees the n strings of strs and sets each entry to null. */
void Tvfreestrs(char **strs, int n);

/* Tvfreestrs, then frees the array itself. */
void Tvfreearr(char **strs, int n);

TV_END_DECLS

#endif

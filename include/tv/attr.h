/* attr.h - the attribute table: named text attributes kept in plain text files, one
 * "key=value" line per attribute.
 *
 * Reads merge the files of TVTABLE_READ (names separated by ";", default "TVTABLE.TXT;"),
 * the first file's entry winning; writes go to the one file TVTABLE_WRITE (default
 * "TVTABLE.TXT"). Every name is resolved with Tvpathname. Unreadable files are skipped.
 * Returned texts live in buffers of this unit until the next call of the same family. */
#ifndef TV_ATTR_H
#define TV_ATTR_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* The value of the first entry with exactly that key, without its newline; "" when there is
 * none (also for a null name or exhausted memory). Valid until the next call. */
const char *Tvatrget(const char *name);
/* Rewrites the write file without any entry of that key and, when value is not empty, with
 * "name=value" appended as the last line: 0; -1 the write file cannot be opened for writing,
 * or is there but cannot be read whole (it is then left as it was); -2 a write fails;
 * TV_BAD_PARAMETER for a null name, a name holding "=" or a newline, or a value holding a
 * newline (a null value counts as empty); TV_OUT_OF_MEMORY. */
int Tvatrput(const char *name, const char *value);
/* Iteration in ascending key order. *cursor "" starts over and gives the smallest key;
 * *cursor holding a key gives the next larger one. Sets *cursor to the key (valid until the
 * next call) and returns its value with the line's newline; at the end (or on exhausted
 * memory) sets *cursor to null and returns null. A null cursor gives null; an entry with an
 * empty key is left out (it would read as a new start). */
const char *Tvatrnxt(const char **cursor);

/* ---- Blank-padded twins: fixed fields with their lengths last ---- */

/* Value blank-filled into the field: 0; -1 the value is longer than the field;
 * TV_OUT_OF_MEMORY. */
int tvatrget_(const char *name, char *value, long name_len, long value_len);
/* Tvatrput of the fields without trailing blanks: its codes. */
int tvatrput_(const char *name, const char *value, long name_len, long value_len);
/* The key field is the cursor (blank to start) and receives the next key (blank at the end);
 * the value field receives the value without its newline: 0; -1 the value, -2 the key does
 * not fit its field; TV_OUT_OF_MEMORY. */
int tvatrnxt_(char *key, char *value, long key_len, long value_len);

TV_END_DECLS

#endif

/* flist.h - the file list: a directory-listing facility that records where each name was
 * found and lets earlier directories shadow later ones.
 *
 * A file entry records a method name, a directory and a file name in one allocation, with a
 * sequence number in the order entries were made. Texts returned by the entry accessors
 * point into the entry and stay valid while it lives; T0flentdir and T0flentpath/
 * T0flentfile switch the entry between its directory view and its path view, so use the
 * result of one before calling the other. Nothing here prints. */
#ifndef TV_FLIST_H
#define TV_FLIST_H

#include <stdint.h>

#include "tv/base.h"

TV_BEGIN_DECLS

typedef struct T0flist T0flist; /* list of file entries */
typedef struct T0flent T0flent; /* one file entry */

/* New empty list, or null when memory runs out. Release with T0flistfree. */
T0flist *T0flistmake(void);
/* Frees every entry, the array and the list (null is ignored). */
void T0flistfree(T0flist *list);
/* Appends entry (the list takes it over); the array grows by 256 slots when full.
 * 0; -1 when memory runs out or list or entry is null (the entry stays the caller's). */
int T0flistadd(T0flist *list, T0flent *entry);
/* Adds an entry (method, dirname, name) for every name of directory dirname other than
 * "." and ".." for which filter(name) is non-zero (a null filter takes every name).
 * 0 at the end of the directory; -1 when it cannot be opened or an entry cannot be made or
 * appended (entries added before stay in the list). */
int T0flistdiradd(T0flist *list, const char *method, const char *dirname,
                  int (*filter)(const char *name));
/* Number of entries; 0 for a null list. */
int T0flistcount(const T0flist *list);
/* Entry i, or null when i is negative or not below the count. */
T0flent *T0flistent(const T0flist *list, int i);
/* Sorts by file name (byte order), equal names by sequence number, and marks visible every
 * entry whose name differs from the one before it (the first made of each name). */
void T0flistsort(T0flist *list);

/* New file entry, or null when memory runs out or the texts are too long for the entry's
 * 16-bit offsets. A null argument stops the process (programming error). */
T0flent *T0flentmake(const char *method, const char *dirname, const char *filename);
/* Frees the entry (null is ignored). */
void T0flentfree(T0flent *entry);
/* The directory as given, without a trailing "/" (the root stays "/"). */
char *T0flentdir(T0flent *entry);
/* Directory, "/" and file name (the file name alone for an empty directory). */
char *T0flentpath(T0flent *entry);
/* The file name. */
char *T0flentfile(T0flent *entry);
/* The method name. */
char *T0flentmeth(T0flent *entry);
/* Sequence number: the order in which entries were made in this process, from 0. */
uint32_t T0flentnum(const T0flent *entry);
/* Visible flag (0 or 1). */
int T0flentvis(const T0flent *entry);
/* Sets the visible flag (non-zero = visible). */
void T0flentsetvis(T0flent *entry, int vis);

#ifdef TV_TEST_HOOKS
/* Restarts the entry sequence numbers at 0. */
void T0flistResetForTest(void);
#endif

TV_END_DECLS

#endif

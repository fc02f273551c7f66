/* cache.h - the cache of open named files and the random-access read of a named file.
 *
 * Logical names are resolved with Tvpathname. The cache keeps at most 15 descriptors, in
 * the order they were opened; when a sixteenth name is opened the oldest is closed (and its
 * file deleted when it is empty). The locks of tv/shared.h use descriptors of their own. */
#ifndef TV_CACHE_H
#define TV_CACHE_H

#include "tv/base.h"

TV_BEGIN_DECLS

enum {
  TV_CACHE_MAX_FILES = 15 /* descriptors held by the file cache */
#ifdef __cplusplus        /* the unprefixed spellings, for C++ only */
  ,
  kCacheMaxFiles = TV_CACHE_MAX_FILES
#endif
};

/* Descriptor for a logical name, opened (read-write, created with mode 0666 if missing,
 * else read-only; close-on-exec) on first use; -1 on failure, also for a null name. The
 * descriptor belongs to the cache: do not close it. */
int T0cacheopen(const char *name);

/* Closes every cached descriptor, deleting files left empty, and empties the cache. */
void T0cacheflush(void);

/* Deletes the file of a logical name, dropping it from the cache first: the result of the
 * system's remove (0 or -1); -1 for a null name or one that resolves to no path. */
int Tvremove(const char *name);

/* Reads n bytes at byte offset of the named file into buf: 0 all read; -1 fewer bytes
 * were available (the rest of buf is filled with 0x80); -2 negative offset, n <= 0, null
 * name or null buf; -3 the file cannot be opened; -4 short read; -5 seek failed. */
int Tvread(const char *name, int64_t offset, int n, void *buf);

/* ---- Blank-padded twins and by-reference forms ---- */

/* T0cacheopen of a blank-padded name; -1 also for an empty name. */
int t0cacheopen_(const char *name, long lname);

/* T0cacheflush. */
void lwmop_(void);

/* Tvremove of a blank-padded name; -1 also when the name is empty. */
int lwd_(const char *name, long lname);

/* Tvread with a blank-padded name (1-1023 characters) and byte offset and count:
 * 0, or -1 for a bad argument or any failure of Tvread. */
int lbi_(const char *name, const int *offset, const int *n, void *buf, long lname);

/* As lbi_, with offset and count in 4-byte words. */
int lwi_(const char *name, const int *word, const int *nwords, void *buf, long lname);

TV_END_DECLS

#endif

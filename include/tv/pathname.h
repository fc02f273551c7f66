/* pathname.h - named-file resolution: the site redirection table, the TVPATH search, the
 * default directory for files about to be created, and the string table "STRTABLE".
 *
 * A bare name is one without "/". Texts returned here live in process-wide buffers of
 * this family (the join buffer of pathcat in tv/pathvec.h, the directory buffer of T0redirect) or
 * are the caller's own string; they stay valid until the next call of the same kind. Callers that
 * keep a path copy it. */
#ifndef TV_PATHNAME_H
#define TV_PATHNAME_H

#include "tv/base.h"
#include "tv/pathvec.h" /* the search paths and the join (pathcat) */

TV_BEGIN_DECLS

/* Limits of the redirection table "LWPATH.NAM" and of its area. */
enum {
  TV_REDIR_MAX_ENTRIES = 300,  /* entries kept; further lines are read but not stored */
  TV_REDIR_ENTRY_SIZE = 100,   /* bytes per entry in the redirection area */
  TV_REDIR_AREA_SIZE = 30004,  /* 4-byte count + 300 entries */
  TV_REDIR_MAX_PATTERN = 12,   /* characters of a pattern's base (before its period) */
  TV_REDIR_MAX_DIRECTORY = 60, /* characters of a directory as written in the table */
  TV_STR_TABLE_ENTRIES = 256,  /* entries of the string table */
  TV_STR_TABLE_VALUE = 160     /* characters of a string-table value */
#ifdef __cplusplus             /* the unprefixed spellings, for C++ only */
  ,
  kRedirMaxEntries = TV_REDIR_MAX_ENTRIES,
  kRedirEntrySize = TV_REDIR_ENTRY_SIZE,
  kRedirAreaSize = TV_REDIR_AREA_SIZE,
  kRedirMaxPattern = TV_REDIR_MAX_PATTERN,
  kRedirMaxDirectory = TV_REDIR_MAX_DIRECTORY,
  kStrTableEntries = TV_STR_TABLE_ENTRIES,
  kStrTableValue = TV_STR_TABLE_VALUE
#endif
};

/* One entry of the resolved redirection list (pattern, directory, next). */
typedef struct T0RedirEntry T0RedirEntry;

/* Path for a logical file name: the site redirection, else the first TVPATH directory that
 * holds it, else its place in the first writable TVPATH directory. Null for a null or empty
 * name or when no rule yields a path. */
const char *Tvpathname(const char *name);

/* Directory of the first redirection whose pattern matches the bare name, in a buffer of
 * 1024 bytes valid until the next call; null when none matches, for a null or empty name
 * or a name holding "/". */
const char *T0redirect(const char *name);

/* First entry from list onwards whose pattern matches name; null when none does. */
const T0RedirEntry *T0redirect_match(const T0RedirEntry *list, const char *name);

/* The resolved redirection list, refreshed from the redirection area; null when the table
 * is empty or memory is short. The list belongs to this family (do not free it). */
const T0RedirEntry *T0getredirects(void);

/* An entry's pattern (at most 16 characters), directory (at most 72) and successor. */
const char *T0getredpat(const T0RedirEntry *entry);
const char *T0getreddir(const T0RedirEntry *entry);
const T0RedirEntry *T0getrednext(const T0RedirEntry *entry);

/* Releases a list of entries (null is allowed). Used on the kept list when it is rebuilt. */
void freeredirects(T0RedirEntry *list);

/* A name holding "/" is returned as it is; a bare name is joined to the default directory.
 * Null for a null or empty name or when there is no default directory. */
const char *T0defpath(const char *name);

/* The default directory, or null when there is none or it is empty. */
const char *T0defpathdir(void);

/* The default directory: the first writable, searchable TVPATH directory, determined once
 * per process; null when there is none. */
const char *getdefdir(void);

/* First directory of a string vector that exists and grants write and search access; null
 * for a null or empty vector or when none does. Returns one of the vector's own strings. */
const char *firstwritable(char *const *vec);

/* ---- Blank-padded twins and by-reference forms ---- */

/* Loads the redirection table from the named file into the redirection area; a missing
 * file gives an empty table. Returns nothing. */
void t0getred_(const char *file, long lfile);

/* Non-zero when the blank-padded name resolves to a path and that path exists, else 0. */
int lwfile_(const char *name, long lname);

/* Resolves a blank-padded name and copies the path blank-padded into field:
 * 1 done; -1 no memory; -2 no path; -3 the path is longer than the field. */
int volnam_(const char *name, char *field, long lname, long lfield);

/* String-table entry of that name (cut or blank-padded to 12 characters): its value is
 * copied into field (cut or blank-padded; nothing for lfield <= 0) and its length is
 * returned; -1 when no entry in use has that name. Entries 1 and 2 are the built-in H
 * (current time "hh:mm:ss") and Y (current date as a seven-digit CYD). */
int lbget_(const char *name, char *field, long lname, long lfield);

/* Reloads the string table's lengths and names and rebuilds the built-in entries. */
void lbchek_(void);

#ifdef TV_TEST_HOOKS
/* Test builds only: forget the kept redirection list, the default directory and the
 * string-table state, as in a fresh process. */
void T0pathnameResetForTest(void);
/* Test builds only: forget the string-table names, values and change stamp. */
void T0strtableResetForTest(void);
#endif

TV_END_DECLS

#endif

/* pathvec.h - colon-separated search paths, path search along them and the effective-access
 * test.
 *
 * A path vector is a string vector (tv/vec.h) of directory names made from a variable such
 * as PATH or TVPATH: entries in the order written, an empty entry (leading colon, two colons
 * in a row, trailing colon) replaced by ".", an unset or empty variable read as ".".
 *
 * Nothing here prints. Failures are null results, or -1 with errno set. The vectors cached
 * by PATHvec and TVPATHvec are built on first use and kept for the process (later changes of
 * the environment are not seen); they must not be released. Paths returned by pathvecsearch
 * and T0tvpath for a bare name live in the shared join buffer of pathcat and
 * are overwritten by the next join: a caller that keeps one copies it. */
#ifndef TV_PATHVEC_H
#define TV_PATHVEC_H

#include <sys/stat.h>
#include <sys/types.h>

#include "tv/base.h"

TV_BEGIN_DECLS

/* Joins directory and name with one "/" (none added when dir already ends in "/") in the
 * process-wide join buffer, valid until the next join. An empty (or null) dir gives name,
 * an empty (or null) name gives dir; null when the buffer cannot grow. */
const char *pathcat(const char *dir, const char *name);

/* File-type values of the stat mode accepted as ftype by the access tests. */
enum {
  TV_FTYPE_ANY = 0,            /* any type */
  TV_FTYPE_REGULAR = 0x8000,   /* regular file */
  TV_FTYPE_DIRECTORY = 0x4000, /* directory */
  TV_FTYPE_SYMLINK = 0xA000    /* symbolic link: the link itself is tested */
#ifdef __cplusplus             /* the unprefixed spellings, for C++ only */
  ,
  kFtypeAny = TV_FTYPE_ANY,
  kFtypeRegular = TV_FTYPE_REGULAR,
  kFtypeDirectory = TV_FTYPE_DIRECTORY,
  kFtypeSymlink = TV_FTYPE_SYMLINK
#endif
};

/* Access bits accepted as amode: any sum of these, or 0 for existence only. */
enum {
  TV_ACCESS_READ = 4,
  TV_ACCESS_WRITE = 2,
  TV_ACCESS_EXEC = 1,
  TV_ACCESS_EXISTS = 0
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kAccessRead = TV_ACCESS_READ,
  kAccessWrite = TV_ACCESS_WRITE,
  kAccessExec = TV_ACCESS_EXEC,
  kAccessExists = TV_ACCESS_EXISTS
#endif
};

/* Next colon-separated token. A non-null str starts a new string, which is modified in
 * place (each ":" becomes a NUL); null continues the last one. Returns the token (possibly
 * empty), or null when no token remains. "a::b" gives "a", "", "b"; "a:" gives "a", "". */
char *pathtok(char *str);

/* String vector of every token of str (str itself is not modified); null for a null or
 * empty str or when memory runs out. Release with VecOld. */
char **pathvec(const char *str);

/* New vector with each empty entry of vec replaced by "."; a null or empty vec gives the
 * vector holding "." alone; null when memory runs out. Release with VecOld. */
char **dirpathvec(char *const *vec);

/* Path vector of the environment variable name (unset or empty reads as "."); null for a
 * null or empty name or when memory runs out. Release with VecOld. */
char **envdirpathvec(const char *name);

/* Cached path vector of PATH (built on first use; null only when memory ran out). */
char **PATHvec(void);

/* Cached path vector of TVPATH (built on first use; null only when memory ran out). */
char **TVPATHvec(void);

/* For a bare name (no "/"): the first join of a directory of vec and name that passes
 * tveaccess(join, amode, ftype). For a name with a "/": name itself when it passes, and vec
 * is not looked at. Null otherwise, and for a null or empty name. */
const char *pathvecsearch(char *const *vec, const char *name, int amode, int ftype);

/* pathvecsearch(TVPATHvec(), name, existence, regular file); null for a null or empty name
 * or when the vector cannot be built. */
const char *T0tvpath(const char *name);

/* 1 when an executable regular file of that name is found along PATH (or name, when it
 * holds a "/", is one); else 0. */
int canexec(const char *name);

/* 0 when path exists, has file type ftype (kFtype*; 0 = any) and grants the effective user
 * every access in amode; else -1 with errno: the system's from stat/lstat, EACCES for a
 * wrong type or a missing permission, EINVAL for a null path. */
int tveaccess(const char *path, int amode, int ftype);

/* The permission decision of tveaccess on an already obtained stat record: 0, or -1 with
 * errno EACCES (EINVAL for a null record). The effective user and group are read on the
 * first call and kept. */
int T0eaccess0(const struct stat *st, int amode);

/* 1 when gid is one of the process's supplementary groups (read on the first call and
 * kept), else 0. */
int ingroupset(gid_t gid);

/* ---- Blank-padded twins (every argument by pointer, field lengths last) ---- */

/* Copies the value of the environment variable named by the field name into the field
 * value (blank-padded, cut to the field): 0; -1 when the variable is unset, TV_OUT_OF_MEMORY
 * when the name cannot be copied (value then all blanks). */
int t0getenv_(const char *name, char *value, long name_len, long value_len);

#ifdef TV_TEST_HOOKS
/* Forgets the cached PATH and TVPATH vectors, credentials, group set and tokenizer. */
void T0pathvecResetForTest(void);
/* Makes the access test decide as if the effective user and group were uid and gid. */
void T0eaccessSetIdsForTest(uid_t uid, gid_t gid);
/* Forgets the credentials and the group set only (part of T0pathvecResetForTest). */
void T0eaccessResetForTest(void);
#endif

TV_END_DECLS

#endif

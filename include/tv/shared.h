/* shared.h - shared attachment of the user common (tv/shm.h), the redirection area, the system-key
 * table "SYSKEY.TAB" and advisory whole-file locks on named files. */
#ifndef TV_SHARED_H
#define TV_SHARED_H

#include "tv/base.h"
#include "tv/shm.h" /* the shared attachment (T0shmat) */

TV_BEGIN_DECLS

/* ---- Redirection area ---- */

/* Copies *len bytes at byte *offset of the redirection area into dst; zeros when no area
 * exists or the range lies outside the area (nothing is read there). */
void t0volrd_(const int *len, const int *offset, void *dst);

/* Copies *len bytes from src into the area at *offset, creating the private area (room
 * for the full redirection table) when needed; a range outside the area is not written. */
void t0volwr_(const int *len, const int *offset, const void *src);

/* ---- System keys ---- */

/* Byte order of SYSKEY.TAB: 0 native, 1 reversed; the negative code of Tvread when word 0
 * cannot be read; -99 when word 0 is 0x80808080. A 0 or 1 is kept for the process. */
int T0SysKeyFlipped(void);

/* Key n into *word: 0; -99 n negative; the negative code of Tvread (-1 when the table is
 * too short: *word is then 0x80808080); -98 the byte order cannot be determined;
 * TV_BAD_PARAMETER for a null word. Keys of four printable characters are never reversed. */
int T0GetSysKey(int n, int32_t *word);

/* T0GetSysKey by reference. */
int t0getsyskey_(const int *n, int32_t *word);

/* ---- Locks (each on a descriptor of its own, opened for the name and closed on unlock:
 * closing another descriptor of the file, the file cache's included, keeps the lock) ---- */

/* Waits for an exclusive lock on the first byte of the named file: 0, or -1. */
int T0lock(const char *name);
/* Takes the same lock without waiting: 0, or -1 (also when another process holds it). */
int T0lockit(const char *name);
/* Releases it: 0, or -1. */
int T0unlock(const char *name);

/* The same for blank-padded names; lockit_ returns -1 also for an empty name. */
void lock_(const char *name, long lname);
int lockit_(const char *name, long lname);
void unlock_(const char *name, long lname);

#ifdef TV_TEST_HOOKS
/* Test builds only: forget the redirection area (freeing a private one) / the byte-order
 * answer of the system-key table, as in a fresh process. */
void T0redirAreaResetForTest(void);
void T0syskeyResetForTest(void);
#endif

TV_END_DECLS

#endif

/* shm.h - shared attachment of memory: System V segments and mapped files. */
#ifndef TV_SHM_H
#define TV_SHM_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Attaches shared memory; kind 0: the positive user common (System V segment id, or the
 * file "/tmp/TVIMEM<n>" when T0ENV_MEMMAP=<n> is set); 1: maps the open descriptor id;
 * 2: maps descriptor id, or "/tmp/TVGMEM<n>" under T0ENV_MEMMAP; 3: System V segment id,
 * or "/tmp/TVGMEM<n>" under T0ENV_MEMMAP. Returns the address, or (void *)-1 on failure
 * (also when T0ENV_MEMMAP is set but not a positive number). */
void *T0shmat(int id, int kind);

TV_END_DECLS

#endif

/* dataset.h - the dataset table "RESOLV.SRV": a request's group and descriptor turned into
 * the dataset's type, format, file mask, info, comment, position limits and real-time flag,
 * with the request's DAY written into the date tokens "(YYYY)", "(yyyy)", "(DDD)", "(ddd)"
 * of the mask and the info when the table line's RT value holds "A". */
#ifndef TV_DATASET_H
#define TV_DATASET_H

#include <stdint.h>
#include <stdio.h>

#include "tv/base.h"

TV_BEGIN_DECLS

/* Result codes of T0sxdatasetinfo. */
enum {
  TV_DS_FOUND = 0,
  TV_DS_NO_REQUEST = -100,  /* request text absent or empty */
  TV_DS_BAD_REQUEST = -1,   /* the request text could not be parsed */
  TV_DS_NO_GROUP = -2,      /* the group word could not be fetched */
  TV_DS_NO_DESCRIPTOR = -3, /* the descriptor word could not be fetched */
  TV_DS_NO_MATCH = -5,      /* no line matches the group and descriptor */
  TV_DS_BAD_LINE = -6,      /* a table line could not be parsed (the search stops there) */
  TV_DS_BAD_N1 = -7,        /* N1 of a line could not be fetched */
  TV_DS_BAD_N2 = -8,        /* N2 of a line could not be fetched */
  TV_DS_BAD_K = -9,         /* K could not be fetched */
  TV_DS_BAD_TYPE = -10,     /* TYPE could not be fetched */
  TV_DS_BAD_C = -11,        /* C could not be fetched */
  TV_DS_BAD_Q = -12,        /* Q could not be fetched */
  TV_DS_BAD_R1 = -13,       /* R1 is not a valid integer */
  TV_DS_BAD_R2 = -14,       /* R2 is not a valid integer */
  TV_DS_BAD_RT = -15,       /* RT could not be fetched */
  TV_DS_NO_MEMORY = -16,    /* out of memory while copying a value */
  TV_DS_NO_TABLE = -17,     /* RESOLV.SRV could not be located */
  TV_DS_CANNOT_OPEN = -18,  /* RESOLV.SRV could not be opened */
  TV_DS_BAD_MASK = -20,     /* MASK could not be fetched */
  TV_DS_NEEDS_DAY = -50     /* date substitution needs a DAY the request does not give */
#ifdef __cplusplus          /* the unprefixed spellings, for C++ only */
  ,
  kDsFound = TV_DS_FOUND,
  kDsNoRequest = TV_DS_NO_REQUEST,
  kDsBadRequest = TV_DS_BAD_REQUEST,
  kDsNoGroup = TV_DS_NO_GROUP,
  kDsNoDescriptor = TV_DS_NO_DESCRIPTOR,
  kDsNoMatch = TV_DS_NO_MATCH,
  kDsBadLine = TV_DS_BAD_LINE,
  kDsBadN1 = TV_DS_BAD_N1,
  kDsBadN2 = TV_DS_BAD_N2,
  kDsBadK = TV_DS_BAD_K,
  kDsBadType = TV_DS_BAD_TYPE,
  kDsBadC = TV_DS_BAD_C,
  kDsBadQ = TV_DS_BAD_Q,
  kDsBadR1 = TV_DS_BAD_R1,
  kDsBadR2 = TV_DS_BAD_R2,
  kDsBadRT = TV_DS_BAD_RT,
  kDsNoMemory = TV_DS_NO_MEMORY,
  kDsNoTable = TV_DS_NO_TABLE,
  kDsCannotOpen = TV_DS_CANNOT_OPEN,
  kDsBadMask = TV_DS_BAD_MASK,
  kDsNeedsDay = TV_DS_NEEDS_DAY
#endif
};

/* Looks up the dataset named by the first two words of request in "RESOLV.SRV" (first
 * matching line wins). Text outputs are malloc'ed, terminated, owned by the caller (free);
 * first and last start as TV_MISSING; realtime is 1 when RT begins with "Y". Outputs set
 * before a failure stay set. Returns 0, -100, -1, -2, -3, -5, -6, -7, -8, -9, -10, -11, -12,
 * -13, -14, -15, -16, -17, -18, -20, -50 (see the enum above); -11111 when memory ran out
 * (parser, copies, date replacement); -22222 for a null output pointer. A table that is not
 * a regular file is not opened (-18). */
int T0sxdatasetinfo(const char *request, char **group, char **descriptor, char **type,
                    char **format, char **mask, char **info, char **comment, int32_t *first,
                    int32_t *last, int *realtime);

/* One line of the table as the lookup reads it. Texts are malloc'ed and terminated ("" for
 * a key the line does not give), null when the reading stopped before that key; first and
 * last are kMissing unless R1 / R2 were read. handle is the line's parse (Tvargparse with
 * the table's syntax: "," between entries, "=" the only keyword marker), kept for callers
 * that look at the line further; 0 when the line did not parse. Everything is released by
 * T0dsentryfree. */
typedef struct T0DsEntry {
  char *group;      /* N1 */
  char *descriptor; /* N2 */
  char *format;     /* K */
  char *type;       /* TYPE */
  char *comment;    /* C */
  char *info;       /* Q */
  char *mask;       /* MASK */
  char *rt;         /* RT ("N" when absent) */
  int32_t first;    /* R1 */
  int32_t last;     /* R2 */
  int handle;
  int parsed; /* characters of the line the parse took: all of them unless a ";" (the
                 command separator) ended it early */
} T0DsEntry;

/* Reads one table line (without its line end) into *entry, the keys in the lookup's order
 * (N1, N2, K, TYPE, C, Q, MASK, R1, R2, RT), stopping at the first fault; whatever was read
 * before a fault stays in *entry. Returns 0, -6 the line does not parse, -7 .. -15 the key
 * that could not be fetched (see the enum above), -16 out of memory while copying,
 * -22222 for a null line or entry (nothing set). Release *entry with T0dsentryfree in every
 * case. */
int T0dsentry(const char *line, T0DsEntry *entry);

/* Reads the next line of an open table as the lookup does: at most kDsLineChars characters
 * into line (kDsLineChars + 1 bytes), its line end (LF or CR LF) removed. *whole (may be
 * null) gets 1 when the line ended there, 0 when it was longer and its rest is the next
 * line. Returns the number of characters kept, -1 at the end of the table (or for a null
 * table or line). */
int T0dsreadline(FILE *table, char *line, int *whole);

/* Frees the texts and the parse of *entry and clears it (null is ignored). */
void T0dsentryfree(T0DsEntry *entry);

/* 1 when key (upper case, as the parse stores it) is one of the keys the lookup reads,
 * else 0. */
int T0dskey(const char *key);

/* Longest table line the lookup reads as one line; the rest of a longer line is read as a
 * further line. */
enum { kDsLineChars = 999 };

/* Writes the DAY date cyd (fetched with status; given when status > 300) into the first
 * "(YYYY)" (else "(yyyy)"), the first "(DDD)" and the first "(ddd)" of text, in place (the
 * text never grows). Returns the number of tokens replaced (0 to 3), -50 when a token needs
 * a DAY that was not given, -11111 when memory ran out (reported; the tokens replaced
 * before stay replaced), -22222 for a null text. */
int T0CheckMaskReplace(int cyd, int status, char *text);

/* out = source with the first occurrence of pattern replaced by replacement. out must hold
 * strlen(source) - strlen(pattern) + strlen(replacement) + 1 bytes. Returns 0; -1 source
 * null or pattern null or empty; -2 replacement null or pattern not found; -3 source longer
 * than 2048 characters; -22222 null out. */
int T0insertstring(const char *source, const char *pattern, const char *replacement, char *out);

/* The real-time flag of the request's dataset: 1 or 0 when the lookup succeeds, else the
 * negative code of T0sxdatasetinfo. */
int T0isrtdataset(const char *request);

TV_END_DECLS

#endif

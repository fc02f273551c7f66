/* filemask.h - file-mask expansion and shell-style name patterns.
 *
 * T0GetMaskFileList turns a dataset's file mask into the sorted list of data files the
 * servers walk. T0sh_match is the pattern matcher of the redirection table. Nothing here
 * prints; failures are null results. */
#ifndef TV_FILEMASK_H
#define TV_FILEMASK_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Expands mask into a new string vector (tv/vec.h) of full path names of the files (not
 * directories) it matches; unreadable directories are skipped. A mask with a "/" is expanded
 * as written; null when it matches nothing. A mask without one is looked for in each TVPATH
 * directory in turn (an empty entry is the root directory, a trailing colon ends the walk):
 * names in TVPATH order, sorted within a directory; an empty vector when nothing matched.
 * Null also for a null mask, an unset TVPATH, or exhausted memory. Release with VecOld. */
char **T0GetMaskFileList(const char *mask);

/* 1 when the whole name matches the whole pattern, else 0 (also when either is null).
 * "*" any run (also "/"), "?" any one character, "[a-z]" / "[!a-z]" / "[^a-z]" sets,
 * "\" quotes the next character; case-sensitive. */
int T0sh_match(const char *pattern, const char *name);

/* 1 when str would be read as a pattern (its first "*", "?", "[" or "\" is one of the
 * first three, or a "\" with a character after it), else 0; 0 for null. */
int T0sh_pattern(const char *str);

/* The matcher behind T0sh_match: 1 match, 0 mismatch, 2 abandon (text used up while the
 * pattern goes on, or a malformed set). Only 1 counts as a match. Neither may be null. */
int regex_match(const char *pattern, const char *text);
/* The same with pattern pointing at a "*": tries the rest at each position of text. */
int regex_match_after_star(const char *pattern, const char *text);

/* ---- Blank-padded twins (every argument by pointer, field lengths last) ---- */

/* Expands the mask field, stores the number of names found in *count (even when above
 * *max), copies at most *max names into names (consecutive fields of names_len) and blanks
 * the unused fields. 0; -1 no list (*count is 0); -2 the mask cannot be copied; -3 a name
 * did not fit (more names than fields, or a name longer than a field). */
int t0getmaskfilelist_(const char *mask, const int *max, char *names, int *count, long mask_len,
                       long names_len);

TV_END_DECLS

#endif

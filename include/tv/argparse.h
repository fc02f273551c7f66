/* argparse.h - command text: the tokenizer, the parse store addressed by handles, the
 * current command and the rebuilt command text.
 *
 * A command text is a command word, positional arguments, keyword groups «KEY=v1 v2 ...»
 * and optional group fields ("free text" or {braced text}). A parse is a list of keyword
 * groups; group 0 holds the command word (values[0]) and the positional arguments. Parse
 * handles are 1, 2, 3, ...; handle 0 stands for the current command. The parse owns every
 * string in it (malloc'ed) until Tvargfree. */
#ifndef TV_ARGPARSE_H
#define TV_ARGPARSE_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Token kinds returned by T0argtok (0 or more is the end of a command: the offset of the
 * first character after its separator). */
enum {
  TV_TOK_VALUE = -1,   /* an unquoted word, or a quoted string not followed by a marker */
  TV_TOK_KEYWORD = -2, /* a word or quoted string followed by a keyword marker (upper-cased) */
  TV_TOK_GROUP = -3,   /* the text of a group field, without its opener and closer */
  TV_MISMATCHED_QUOTES = -12345 /* a quoted string runs to the end of the text */
#ifdef __cplusplus              /* the unprefixed spellings, for C++ only */
  ,
  kTokValue = TV_TOK_VALUE,
  kTokKeyword = TV_TOK_KEYWORD,
  kTokGroup = TV_TOK_GROUP,
  kMismatchedQuotes = TV_MISMATCHED_QUOTES
#endif
};

/* Store lookup faults. */
enum {
  TV_NO_SUCH_PARSE = -1,        /* T0argaddkw, T0argadd, Tvargfree: the handle names no parse */
  TV_ARG_NAMES_TOO_MANY = -905, /* Tvargnam: more named groups than the caller's array holds */
  TV_ARG_NO_PARSE = -909        /* Tvargnam: the handle names no parse */
#ifdef __cplusplus              /* the unprefixed spellings, for C++ only */
  ,
  kNoSuchParse = TV_NO_SUCH_PARSE,
  kArgNamesTooMany = TV_ARG_NAMES_TOO_MANY,
  kArgNoParse = TV_ARG_NO_PARSE
#endif
};

/* Number of entries of a syntax table. */
enum {
  TV_ARG_SYNTAX_SIZE = 10
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kArgSyntaxSize = TV_ARG_SYNTAX_SIZE
#endif
};

/* The slots of a syntax table, in order: each holds the characters of its kind (the last two
 * a word). */
enum {
  TV_SYNTAX_BLANKS = 0,        /* separators between words (default " ") */
  TV_SYNTAX_KEY_MARKERS = 1,   /* end a keyword (default "=,") */
  TV_SYNTAX_SEPARATORS = 2,    /* end a command (default ";") */
  TV_SYNTAX_GROUP_OPENERS = 3, /* open a group field (default "{\"") */
  TV_SYNTAX_GROUP_CLOSERS = 4, /* close it, paired by position (default "}") */
  TV_SYNTAX_QUOTE_OPENERS = 5, /* open a quoted string (default "'") */
  TV_SYNTAX_QUOTE_CLOSERS = 6, /* close it, paired by position (default "'") */
  TV_SYNTAX_ESCAPES = 7,       /* escape character inside quotes (default none) */
  TV_SYNTAX_PLACEHOLDER = 8,   /* the word that stands for a value not given (default "X") */
  TV_SYNTAX_REPLACEMENT = 9    /* what the placeholder is stored as (default "x") */
#ifdef __cplusplus             /* the unprefixed spellings, for C++ only */
  ,
  kSyntaxBlanks = TV_SYNTAX_BLANKS,
  kSyntaxKeyMarkers = TV_SYNTAX_KEY_MARKERS,
  kSyntaxSeparators = TV_SYNTAX_SEPARATORS,
  kSyntaxGroupOpeners = TV_SYNTAX_GROUP_OPENERS,
  kSyntaxGroupClosers = TV_SYNTAX_GROUP_CLOSERS,
  kSyntaxQuoteOpeners = TV_SYNTAX_QUOTE_OPENERS,
  kSyntaxQuoteClosers = TV_SYNTAX_QUOTE_CLOSERS,
  kSyntaxEscapes = TV_SYNTAX_ESCAPES,
  kSyntaxPlaceholder = TV_SYNTAX_PLACEHOLDER,
  kSyntaxReplacement = TV_SYNTAX_REPLACEMENT
#endif
};

/* One keyword group: values[0] is the name as written (upper-cased), values[1..] the values
 * in order; count counts values[0] too. Group 0 has no name: values[0] is the command word
 * and count is 0 when the command has none. */
typedef struct TvKwArg {
  char **values;
  int count;
} TvKwArg;

/* One parse: ngroups groups in order of appearance; groups[0] always exists. */
typedef struct TvArgList {
  int ngroups;
  TvKwArg *groups;
} TvArgList;

/* ---- Tokenizer ---- */

/* The effective syntax table: the ten defaults with every non-null entry of table (may be
 * null) put in their place. Returns a process-wide array of ten entries, valid until the
 * next call. */
const char *const *T0argsyntax(const char *const *table);

/* Next token of text (null: continue the pending text). *token gets a malloc'ed string
 * (caller frees) or null at an end of command. Returns -1, -2, -3 (kinds), an end-of-command
 * offset >= 0, -12345 mismatched quotes, -11111 out of memory, -22222 null token. */
int T0argtok(const char *text, const char *const *table, char **token);

/* ---- Parse store ---- */

/* Parses one command of text (null: the command after the last separator reached) with the
 * syntax table (may be null); *offset (may be null) gets the offset of the next command.
 * Returns a handle >= 1, or -12345, -11111, -22222 and no parse. */
int Tvargparse(const char *text, const char *const *table, int *offset);

/* Tvargparse with the default syntax table. Same returns. */
int T0cmdparse(const char *text, int *offset);

/* A new empty parse (group 0 only, count 0). Returns its handle, or -11111. */
int T0argalloc(void);

/* Appends a group named name (ownership taken, malloc'ed; may be null for the first group).
 * Returns the new group count, -1 no such parse, -11111. On failure the name is not taken. */
int T0argaddkw(int handle, char *name);

/* Appends value (ownership taken, malloc'ed) to the last group named exactly name (null,
 * empty or blank-led name: group 0). Returns the group's new count, -1 no such parse or
 * group, -11111. On failure the value is not taken. */
int T0argadd(int handle, const char *name, char *value);

/* Sets value number position of keyword (pattern, see T0keycmp) to a copy of text (null:
 * empty), appending the group or placeholder values "x" as needed. Returns the group's
 * count, -1 no such parse, -22222 negative position, -11111. */
int T0argput(int handle, const char *keyword, int position, const char *text);

/* The parse record of handle (0: the current command), or null. Borrowed. */
TvArgList *T0argptr(int handle);

/* Frees the parse and its slot; freeing the current command clears it. Returns 0, -1 no
 * such parse. */
int Tvargfree(int handle);

/* Counts the named keyword groups (no quote-field group, no empty group); fills names[0..n)
 * with borrowed pointers to their names. Returns the count, -905 more than n, -909 no such
 * parse, -22222 null names with n > 0. */
int Tvargnam(int handle, int n, char **names);

/* ---- Current command ---- */

/* Makes handle current (0 changes nothing). Returns 0, -22222 the handle names no parse. */
int T0cmdput(int handle);

/* The current command's handle, 0 when there is none. */
int T0cmdget(void);

/* ---- Rebuilt command text ---- */

/* The text of group index of the parse: malloc'ed, caller frees; null when the parse or
 * group does not exist or memory ran out (reported). */
char *T0keytxt(int handle, int index);

/* The whole command rebuilt from the parse (the quote-field group last): malloc'ed, caller
 * frees; null when the handle names no parse or memory ran out (reported). */
char *Tvargcmd(int handle);

/* Writes the parse to the debug stream. */
void Tvargdump(int handle);

/* ---- Handle table (slot index = handle - 1) ---- */

/* A free slot index (reused or appended), or -11111. */
int T0handalloc(void);

/* Releases a slot (shrinking the table's free tail). Returns 0, -22222 bad slot, -11111. */
int T0handfree(int slot);

/* *out gets the slot's pointer (null for a released slot). Returns 0, -22222 bad slot or
 * null out (*out null). */
int T0handget(int slot, void **out);

/* Stores p in the slot. Returns 0, -1 the slot is released (stored all the same), -22222
 * outside the table. */
int T0handput(int slot, void *p);

/* ---- Blank-padded twins: numbers by reference, fixed fields with their lengths last. A
 * text field of length 0 stands for "no text" (continue the pending text). A syntax table
 * is ten consecutive elements of length ltable; a blank element keeps its default, ltable 0
 * (or a first element starting with NUL) means no table. Each returns -11111 when a copy
 * cannot be made. ---- */

int tvargparse_(const char *text, const char *table, int *offset, long ltext, long ltable);
int t0cmdparse_(const char *text, int *offset, long ltext);
/* The token is copied blank-padded into token (cut to ltoken). */
int t0argtok_(const char *text, const char *table, char *token, long ltext, long ltable,
              long ltoken);
int t0cmdput_(const int *handle);
int t0cmdget_(void);
int tvargfree_(const int *handle);
int t0argput_(const int *handle, const char *keyword, const int *position, const char *text,
              long lkeyword, long ltext);
/* names: *n elements of length lname, filled blank-padded (unused elements blank). Returns
 * the count of Tvargnam, or -1 per name cut to the element length. */
int tvargnam_(const int *handle, const int *n, char *names, long lname);
/* Copies the rebuilt text blank-padded. Returns 0, -1 cut to fit, -909 no such parse (text
 * blank), -11111. */
int tvargcmd_(const int *handle, char *text, long ltext);
int tvargdump_(const int *handle);
int t0handalloc_(void);
int t0handfree_(const int *slot);

#ifdef TV_TEST_HOOKS
/* Test builds: frees every parse (the string-table cache of argfetch.h included), empties
 * the handle table, the tokenizer and the current command. */
void T0argparseResetForTest(void);
#endif

TV_END_DECLS

#endif

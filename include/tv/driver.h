/* driver.h - what the directory servers' drivers share: the request frame around their own
 * walk (start-up, banner, admission, dataset lookup, file list, completion), the formatted
 * trace line, the decimal value of an argument text, the option fetches (BAND, positions,
 * TIME, DAY, SS, AUX), the range filter and the position walk.
 *
 * Every fetch reads the current command (handle 0). Nothing here writes on descriptor 1
 * except through T0sxdone and the images the driver's own walk sends. */
#ifndef TV_DRIVER_H
#define TV_DRIVER_H

#include <stdint.h>

#include "tv/base.h"
#include "tv/service.h"

TV_BEGIN_DECLS

/* Status code of the servers' position and selection failures, of a bad BAND value, and of a
 * request that ran past its deadline ("Request took too long"). */
enum {
  TV_DRV_STATUS_NO_IMAGES = -30,
  TV_DRV_STATUS_BAD_BAND = -34,
  TV_DRV_STATUS_TOO_LONG = -40
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kDrvStatusNoImages = TV_DRV_STATUS_NO_IMAGES,
  kDrvStatusBadBand = TV_DRV_STATUS_BAD_BAND,
  kDrvStatusTooLong = TV_DRV_STATUS_TOO_LONG
#endif
};

/* Bounds of the beginning and ending positions, and of the TIME values. */
enum {
  TV_DRV_MIN_POSITION = -99999,
  TV_DRV_MAX_POSITION = 99999,
  TV_DRV_MIN_TIME = -1,
  TV_DRV_MAX_TIME = 240000
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kDrvMinPosition = TV_DRV_MIN_POSITION,
  kDrvMaxPosition = TV_DRV_MAX_POSITION,
  kDrvMinTime = TV_DRV_MIN_TIME,
  kDrvMaxTime = TV_DRV_MAX_TIME
#endif
};

/* What the frame hands the driver's walk. Every pointer is owned by the frame and stays
 * valid until the walk returns. */
typedef struct T0DrvRequest {
  const char *self;       /* the server's 8-character self-name */
  AccountingBlock *block; /* the request's accounting block */
  const char *request;    /* the request text */
  const char *group;      /* dataset lookup texts ("" when the lookup did not produce one) */
  const char *descriptor;
  const char *type;
  const char *format;
  const char *mask;
  const char *info;
  const char *comment;
  const char *const *kept; /* the kept names of the file list, in list order */
  int nkept;               /* number of kept names (N of the position range) */
} T0DrvRequest;

/* The driver's walk. Returns the number of images sent (0 or more); TV_DRV_FAILED when it has
 * put its status into the block; TV_OUT_OF_MEMORY when memory ran out. It must not throw. */
typedef int (*T0DrvWalkFn)(void *ctx, T0DrvRequest *req);
enum {
  TV_DRV_FAILED = -1
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kDrvFailed = TV_DRV_FAILED
#endif
};

/* Runs one request of a directory server and returns 0 (the process exit status):
 * start-up with self and the 8 argv entries (a failure completes at once), the trace line
 * "<self>   <banner> Trace Level = <level>", the request words, words 8 and 3 from argv[5]
 * and argv[3] (admission ran once, in start-up), the dataset lookup and its ten trace lines, the
 * file list (none: -30 "No images satisfy selection criteria"), the names that keep(name) accepts
 * (a null keep takes every name) traced as "Number of file found" and "file <i> = <name>", then
 * walk(ctx, req). Completion: exactly one T0sxdone; a walk that sent nothing gets -30 "No images
 * satisfy the selection criteria" (NUL-padded), one that sent images is followed by the trace line
 * "<self>   exit"; TV_OUT_OF_MEMORY gives -11111 "Out of memory". Deadline: the request has
 * TVDEADLINE seconds (a decimal number 1 .. 86400; default 300) from the call. Once they have
 * passed, the frame stops at its next step (the walk at its next T0drvnext), traces "<self>
 * DEADLINE OF <n> SECONDS PASSED" and completes with -40 "Request took too long" after the images
 * already sent. An alarm (SIGALRM, handled for the length of the call) at the deadline interrupts a
 * call blocked in the system, which then fails with EINTR; if the request has not completed 60
 * seconds later, the handler sends the end marker and the trailer with -40 itself (no trace line,
 * no accounting record) and ends the process with status 0. A named file refused as not a regular
 * file is traced as
 * "<self>   NOT A REGULAR FILE, NOT OPENED: <path>".
 * Null self, banner or walk: TV_BAD_PARAMETER without any reply. */
int T0drvserve(const char *self, const char *banner, int argc, char **argv,
               int (*keep)(const char *name), T0DrvWalkFn walk, void *ctx);

/* Formats one trace line (printf style) and hands it to T0sxtrce; nothing is formatted
 * while the trace flag is off. Lines of any length are kept whole. */
void T0drvtrace(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Formats one comment card (printf style; a longer text keeps its first 80 characters) and
 * stores it as card *count of area, which holds maxCards cards of 80 characters (at most
 * TV_MAX_CARDS of reply.h), then raises *count. Returns 0; -1 when the area is full (nothing
 * stored, *count unchanged); TV_BAD_PARAMETER for a null area, count or format. */
int T0drvcard(char *area, int maxCards, int *count, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* Decimal value of an argument text as the dispatcher writes them: 0 for null or no
 * number; values outside 32 bits are held at the nearest end. */
int32_t T0drvdecimal(const char *text);

/* A DAY value (year * 1000 + day of year) in IYD form: above 1999999 it becomes
 * (year mod 1900) * 1000 + day (2005123 -> 105123); otherwise value mod 100000. */
int T0drvreduceday(int value);

/* A two-value range option (TIME, DAY, SS): count is the number of values given (0: the
 * option selects everything); first and last default to -1 and first. */
typedef struct T0DrvRange {
  int count;
  int first;
  int last;
} T0DrvRange;

/* 1 when the option is active (count > 0) and value lies outside first..last, else 0
 * (also for a null range). */
int T0drvrejects(const T0DrvRange *range, int value);

/* Option fetches: each sets *range to {Tvargnum, -1, -1} and, when the count is not 0,
 * fetches value 1 (default -1) and value 2 (default value 1); fetch failures are not
 * reported. TIME: HMS with Tvargihr, range -1 .. 240000. DAY: with Tvargiyd, no range,
 * both values then reduced with T0drvreduceday. SS: with Tvargint, no range.
 * Return the count; TV_BAD_PARAMETER for a null range. */
int T0drvtimeopt(T0DrvRange *range);
int T0drvdayopt(T0DrvRange *range);
int T0drvssopt(T0DrvRange *range);

/* AUX: 1 when the first three characters of value 1 (default "NO") are "YES", else 0. */
int T0drvauxopt(void);

/* Outcomes of T0drvbands. */
enum {
  TV_DRV_BANDS_ABSENT = 0,
  TV_DRV_BANDS_ALL = 1,
  TV_DRV_BANDS_GIVEN = 2
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kDrvBandsAbsent = TV_DRV_BANDS_ABSENT,
  kDrvBandsAll = TV_DRV_BANDS_ALL,
  kDrvBandsGiven = TV_DRV_BANDS_GIVEN
#endif
};

/* BAND: with no value, or value 1 beginning with "ALL", *first <- 1 and *last <- maxBand.
 * Otherwise value 1 is fetched as an integer (default 0, range 1 .. maxBand) and value 2
 * (default the first, range 1 .. maxBand, or first .. maxBand when lastFromFirst is set).
 * Returns TV_DRV_BANDS_ABSENT, TV_DRV_BANDS_ALL, TV_DRV_BANDS_GIVEN; TV_DRV_STATUS_BAD_BAND (-34)
 * when a value fails its fetch; TV_BAD_PARAMETER for a null output. */
int T0drvbands(int maxBand, int lastFromFirst, int *first, int *last);

/* What T0drvcheck found: kind is "keyword" or "value", text a sentence naming the keyword,
 * the value and what was probably meant or what a valid value looks like (both valid only
 * during the call). A non-zero return stops the check. */
typedef int (*T0DrvFindingFn)(void *ctx, const char *kind, const char *text);

/* The keywords the servers read (start-up's TRACE and the option fetches above: DAY, TIME, SS,
 * BAND, AUX), ", "-separated, for messages. */
const char *T0drvkeywords(void);

/* Checks the keyword groups of the parse handle (0: the current command) as the servers would
 * read them: a keyword none of the option fetches reads ("keyword", with the known keyword it
 * is nearest to when that is close), and every value of DAY, TIME, SS, BAND and TRACE that
 * the fetch's conversion (and TIME's range) rejects ("value"); placeholder values are not
 * checked. found is called once per finding, in the order of the request. Returns the number
 * of findings, TV_BAD_PARAMETER when the handle names no parse or found is null, or
 * TV_OUT_OF_MEMORY. The request is not changed. */
int T0drvcheck(int handle, T0DrvFindingFn found, void *ctx);

/* The walk over positions 1 .. N: first to last by step (+1 or -1); once: stop after the
 * first image sent. cursor is T0drvnext's. */
typedef struct T0DrvWalk {
  int first;
  int last;
  int step;
  int once;
  int64_t cursor;
} T0DrvWalk;

/* Positions from the current command for n names: positional 2 (default 0, range
 * -99999 .. n) and, for a positive beginning, positional 3 (default the beginning, range
 * beginning .. 99999, an end above n becomes n). ALL: 1 .. n ascending. 0 or negative b:
 * from n down to max(1, b + n); b = 0 walks once, down to 1.
 * Returns 0; -30 with "Invalid Beginning Position" or "Invalid Ending Position" in block
 * (T0sxSetStatus); TV_BAD_PARAMETER for a null walk or block. */
int T0drvpositions(int n, AccountingBlock *block, T0DrvWalk *walk);

/* Next position of the walk: 1 with *position set, 0 when the walk is over, when the
 * request's deadline has passed (see T0drvserve), or for null pointers. The first call gives
 * walk->first. */
int T0drvnext(T0DrvWalk *walk, int *position);

/* 1 when the deadline of the request T0drvserve is running has passed, else 0 (also outside
 * a request). */
int T0drvexpired(void);

#ifdef TV_TEST_HOOKS
/* Test builds: seconds from the deadline to the backstop (0: the default of 60). */
void T0drvSetGraceForTest(unsigned seconds);
#endif

/* A server started by hand instead of by a launcher. name is the program's name, version
 * the text --version prints. With argc 2 and argv[1] "--version": the line "<name>
 * <version>" on descriptor 1, returns 0. Otherwise, when argc is not 8 (the launcher's
 * vector), argv[1] is "--help" or "--version", or descriptor 1 is a terminal: a short usage
 * naming "orda-list --exec" on descriptor 2, returns 2. Returns -1 (nothing written) when
 * the server should answer the request. The caller exits with a status of 0 or more. */
int T0drvbyhand(const char *name, const char *version, int argc, char *const argv[]);

TV_END_DECLS

#endif

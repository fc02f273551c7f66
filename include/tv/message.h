/* message.h - message output routing: the standard, error and debug streams and their sinks.
 *
 * Each stream formats like printf, keeps text until a line is complete and hands every
 * complete line to its sink. The sink reads the user-common routing words (descriptor -35,
 * -36, -37; type -31, -32, -33; window -45; colour -46) when the line is written and writes
 * it in the form of the type: 0, negative or above 5 writes nothing; 1 console text packet
 * (bytes 2, window, 3, colour, the line, "\n") when text mode is on, else as 2; 2 and 3 the
 * line and "\n"; 4 exactly 80 bytes; 5 the line and "\r\n". Trailing blanks of a line are
 * removed first. Error and debug lines carry the current command's word as a prefix
 * ("Unknown command" when there is none). Write errors are ignored. */
#ifndef TV_MESSAGE_H
#define TV_MESSAGE_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Output types of a stream's type word. */
enum {
  TV_OUT_NONE = 0,    /* nothing is written (also negative and above 5) */
  TV_OUT_CONSOLE = 1, /* console text packet in text mode, else as TV_OUT_LINE */
  TV_OUT_LINE = 2,    /* the line and "\n" */
  TV_OUT_LINE3 = 3,   /* the same as TV_OUT_LINE */
  TV_OUT_CARD = 4,    /* exactly 80 bytes, blank-padded or cut */
  TV_OUT_CR_LF = 5    /* the line and "\r\n" */
#ifdef __cplusplus    /* the unprefixed spellings, for C++ only */
  ,
  kOutNone = TV_OUT_NONE,
  kOutConsole = TV_OUT_CONSOLE,
  kOutLine = TV_OUT_LINE,
  kOutLine3 = TV_OUT_LINE3,
  kOutCard = TV_OUT_CARD,
  kOutCrLf = TV_OUT_CR_LF
#endif
};

/* Width of a card line (type 4). */
enum {
  TV_OUT_CARD_WIDTH = 80
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kOutCardWidth = TV_OUT_CARD_WIDTH
#endif
};

/* Standard stream: formats like printf; complete lines go to T0sspout. */
void Tvprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Error stream: complete lines go to T0espout. */
void Tveprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Debug stream: complete lines go to T0dspout. */
void Tvdprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Standard stream in bold: colour word -46 becomes its bold form (0-7 -> 8-15, others kept)
 * while printing, then gets its previous value back. */
void Tvprintfb(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Standard sink: one line (no newline) of length bytes, routed by words -35/-31/-45/-46. */
void T0sspout(const char *line, int length);

/* Error sink: prefixes "<command>: " and passes the line on to T0espout0. */
void T0espout(const char *line, int length);

/* Error sink without prefix: words -36/-32/-45; colour 7 when the line holds "DONE", "Done"
 * or "done", else 14. */
void T0espout0(const char *line, int length);

/* Debug sink: prefixes "<command>* ", drops the message's trailing blanks, passes it on to
 * T0dspout0. */
void T0dspout(const char *line, int length);

/* Debug sink without prefix: words -37/-33/-45, colour 14. */
void T0dspout0(const char *line, int length);

/* Writes one line (trailing blanks removed) to fd in the form of type with the given window
 * and colour bytes. Nothing for a null line, a negative length or a type outside 1-5. */
void T0spout(int fd, const char *line, int length, int type, int window, int colour);

/* ---- Blank-padded twins (hidden lengths last) ---- */

/* T0sspout of the blank-padded line. */
void spout_(const char *line, long lline);

/* Blank-padded line to the standard, error or debug sink; when *n is not 0, a blank and *n
 * are appended first. */
void sdest_(const char *line, const int *n, long lline);
void edest_(const char *line, const int *n, long lline);
void ddest_(const char *line, const int *n, long lline);

#ifdef TV_TEST_HOOKS
/* Test builds only: forgets the partial lines kept by the three streams. */
void T0messageResetForTest(void);
#endif

TV_END_DECLS

#endif

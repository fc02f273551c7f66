/* diag.h - the notes channel and the causes said on it.
 *
 * A launcher that wants to hear from the server it starts hands it one end of a local stream
 * socket pair and names its descriptor in ORDA_NOTES_FD. The channel is used only when that
 * value is a decimal descriptor above 2 that is an open AF_UNIX stream socket and not the
 * file of descriptor 0, 1 or 2 (the client's connection): any other value is ignored, so
 * nothing written here can reach a client. The check is made once, on first use; the
 * descriptor is then made close-on-exec. Writes never raise SIGPIPE; a channel whose write
 * fails is given up for the rest of the process.
 *
 * A cause is one line "diag KIND TEXT": KIND one word of [a-z-] (table, dataset, mask,
 * keyword, value, accounting, other), TEXT a sentence of at most 2048 bytes with every byte
 * outside 0x20..0x7E and every '%' written as %XX. A process writes at most 16 such lines. */
#ifndef TV_DIAG_H
#define TV_DIAG_H

#include <stddef.h>

#include "tv/base.h"

TV_BEGIN_DECLS

/* The name of the variable that names the channel's descriptor. */
#define TV_NOTES_VARIABLE "ORDA_NOTES_FD"

/* Bytes of a cause's text before encoding, and lines of causes per process. */
enum {
  TV_DIAG_TEXT_MAX = 2048,
  TV_DIAG_LINES_MAX = 16
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kDiagTextMax = TV_DIAG_TEXT_MAX,
  kDiagLinesMax = TV_DIAG_LINES_MAX
#endif
};

/* The channel's descriptor, or -1 when there is none (not named, not one that may be used, or
 * given up after a failed write). */
int T0notesFd(void);

/* Writes the n bytes of line (whole lines, each ending in a line feed) to the channel.
 * Returns 0 when written, -1 when there is no channel or the write failed (the channel is
 * then given up). */
int T0notesWrite(const char *line, size_t n);

/* 1 while a cause would still be heard (fewer than TV_DIAG_LINES_MAX were said, and there is a
 * channel or a hook, see the library's private diag.h), else 0. A caller spares the work of
 * finding a cause or its details (nearest names, ...) when this is 0. */
int T0diagOn(void);

/* Says a cause: formats the text (cut to TV_DIAG_TEXT_MAX bytes), hands it to the hook (when
 * one is registered, see the library's private diag.h) and writes "diag KIND TEXT" with the
 * text encoded to the channel. Nothing for a null or malformed kind, without a channel, or
 * after TV_DIAG_LINES_MAX lines. Returns 1 when the line was written, else 0. errno is left as
 * the caller had it. */
int T0diag(const char *kind, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

TV_END_DECLS

#endif

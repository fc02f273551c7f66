/* reply.h - the image directory, its comment cards and the per-image block of the reply.
 *
 * Per image the client receives: byte count C = 80 k + 260 (big-endian), the image number
 * 9999 (host order), the 256-byte directory (numeric words big-endian, character words in
 * memory order) and k 80-character cards. After the last image T0sxdone (service.h) sends the
 * end marker and the trailer. */
#ifndef TV_REPLY_H
#define TV_REPLY_H

#include <stdint.h>

#include "tv/base.h"
#include "tv/service.h"

TV_BEGIN_DECLS

/* 64 signed 32-bit words (256 bytes), built in host order and cleared before each image.
 * Words 24-31, 51-52 and 55-57 hold characters; word 20 holds characters when all four of its
 * bytes are printable; every other word is a number. Word 63 counts the cards. */
typedef struct ImageDirectory {
  int32_t word[64];
} ImageDirectory;

enum {
  TV_DIR_WORDS = 64,
  TV_DIR_TEXT = 24,        /* words 24-31: 32 characters of description */
  TV_DIR_SOURCE_TYPE = 51, /* four characters, e.g. "MODS" */
  TV_DIR_CAL_TYPE = 52,    /* four characters, e.g. "RAW " */
  TV_DIR_WORD_1280 = 59,   /* word 59 holds the constant TV_DIR_VALUE_1280 */
  TV_DIR_VALUE_1280 = 1280,
  TV_DIR_WORD_768 = 62, /* word 62 holds the constant TV_DIR_VALUE_768 */
  TV_DIR_VALUE_768 = 768,
  TV_DIR_CARD_COUNT = 63,    /* number of cards that follow */
  TV_CARD_LENGTH = 80,       /* characters per comment card */
  TV_MAX_CARDS = 300,        /* cards per image at most */
  TV_IMAGE_NUMBER = 9999,    /* sent before each directory, host order */
  TV_IMAGE_FIXED_BYTES = 260 /* image number + directory: C = 80 k + 260 */
#ifdef __cplusplus           /* the unprefixed spellings, for C++ only */
  ,
  kDirWords = TV_DIR_WORDS,
  kDirText = TV_DIR_TEXT,
  kDirSourceType = TV_DIR_SOURCE_TYPE,
  kDirCalType = TV_DIR_CAL_TYPE,
  kDirWord1280 = TV_DIR_WORD_1280,
  kDirValue1280 = TV_DIR_VALUE_1280,
  kDirWord768 = TV_DIR_WORD_768,
  kDirValue768 = TV_DIR_VALUE_768,
  kDirCardCount = TV_DIR_CARD_COUNT,
  kCardLength = TV_CARD_LENGTH,
  kMaxCards = TV_MAX_CARDS,
  kImageNumber = TV_IMAGE_NUMBER,
  kImageFixedBytes = TV_IMAGE_FIXED_BYTES
#endif
};

/* Stores text as card index of the card area: its first len characters, blank-padded to len
 * (the text is not modified). Returns 0; -1 when index lies outside 0..TV_MAX_CARDS-1 (nothing
 * stored); TV_BAD_PARAMETER for a null text or area or len <= 0. */
int AddCard(const char *text, char *area, int len, int index);

/* Sends one image block: adds C to word 40 of the block, sends C big-endian, 9999, the
 * directory converted to the wire order (the caller's directory stays in host order) and the
 * cards. k is word 63, taken as 0 below 0 and as TV_MAX_CARDS above it. When self is not null,
 * traces "<self>   Dir Size = 64  Num Cards = <k>" and "<self>   Send Byte Total = <C>"
 * first (a null self sends without those lines). A failed send ends the process. Nothing
 * happens for a null directory or block, or a null card area with k > 0. */
void SendImageReply(const char *self, const ImageDirectory *dir, const char *cards,
                    AccountingBlock *block);

/* 1 when all four bytes of the word (memory order) are printable (32-126), else 0 (also for
 * a null pointer). */
int ischar_(const void *word);

/* Converts a directory between host order and the wire order in place: words 0-19, 21-23,
 * 32-50, 53-54 and 58-63, and word 20 unless its bytes are all printable. Applying it to the
 * wire form gives the host form back. Returns 0; TV_BAD_PARAMETER for a null directory. */
int T0dirswap(ImageDirectory *dir);

TV_END_DECLS

#endif

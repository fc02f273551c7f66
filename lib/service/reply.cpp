// reply.cpp - the image directory's wire order, comment cards and the per-image block (see
// tv/reply.h).
//
// Exports AddCard, SendImageReply, ischar_ and T0dirswap. No state of its own. The one place
// where a directory changes byte order is T0dirswap; SendImageReply applies it to a copy.
#include "tv/reply.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fixedfield.h"
#include "tv/trace.h"

static_assert(sizeof(ImageDirectory) == 256, "the image directory is 64 words");

namespace {

// True for the words that always travel as characters: 24-31, 51-52, 55-57.
bool isTextWord(int w) {
  return (w >= 24 && w <= 31) || w == 51 || w == 52 || (w >= 55 && w <= 57);
}

constexpr int kWordMaybeText = 20; // converted unless its four bytes are all printable

} // namespace

int ischar_(const void *word) {
  if (word == nullptr)
    return 0;
  const unsigned char *p = static_cast<const unsigned char *>(word);
  for (int i = 0; i < 4; ++i)
    if (p[i] < 32 || p[i] > 126)
      return 0;
  return 1;
}

int T0dirswap(ImageDirectory *dir) {
  if (dir == nullptr)
    return kBadParameter;
  for (int w = 0; w < kDirWords; ++w) {
    if (isTextWord(w))
      continue;
    if (w == kWordMaybeText && ischar_(&dir->word[w]))
      continue;
    (void)T0swbyt4(&dir->word[w], 1);
  }
  return 0;
}

int AddCard(const char *text, char *area, int len, int index) {
  if (text == nullptr || area == nullptr || len <= 0)
    return kBadParameter;
  if (index < 0 || index >= kMaxCards)
    return -1;
  char *card = area + static_cast<size_t>(len) * static_cast<size_t>(index);
  (void)T0fsput(card, len, std::string_view(text, ::strnlen(text, static_cast<size_t>(len))));
  return 0;
}

void SendImageReply(const char *self, const ImageDirectory *dir, const char *cards,
                    AccountingBlock *block) {
  if (dir == nullptr || block == nullptr)
    return;
  int32_t k = dir->word[kDirCardCount];
  if (k < 0)
    k = 0;
  if (k > kMaxCards)
    k = kMaxCards;
  if (cards == nullptr && k > 0)
    return;
  int32_t count = kCardLength * k + kImageFixedBytes;

  if (self != nullptr && T0GetTraceFlag() != 0) {
    char line[160];
    std::snprintf(line, sizeof line, "%s   Dir Size = %d  Num Cards = %d", self, kDirWords, k);
    (void)T0sxtrce(line);
    std::snprintf(line, sizeof line, "%s   Send Byte Total = %d", self, count);
    (void)T0sxtrce(line);
  }

  // Bytes sent: kept within 32 bits (it stops at the largest value instead of wrapping).
  int64_t sent = static_cast<int64_t>(block->word[kAcctBytesSent]) + count;
  block->word[kAcctBytesSent] = sent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sent);

  int32_t wireCount = count;
  (void)T0swbyt4(&wireCount, 1);
  const int32_t number = kImageNumber; // host order, not converted
  ImageDirectory wire = *dir;
  wire.word[kDirCardCount] = k;
  (void)T0dirswap(&wire);
  const size_t cardBytes = static_cast<size_t>(kCardLength) * static_cast<size_t>(k);

  // The image goes out in one send (one write for the client).
  static_assert(kImageFixedBytes == sizeof number + sizeof wire, "image number and directory");
  char image[sizeof wireCount + kImageFixedBytes + kCardLength * kMaxCards];
  char *p = image;
  std::memcpy(p, &wireCount, sizeof wireCount);
  p += sizeof wireCount;
  std::memcpy(p, &number, sizeof number);
  p += sizeof number;
  std::memcpy(p, wire.word, sizeof wire);
  p += sizeof wire;
  if (cardBytes > 0)
    std::memcpy(p, cards, cardBytes);
  p += cardBytes;
  (void)T0sxsend(static_cast<int>(p - image), image);
}

// service.cpp - the accounting block's status and text fields, sending and completion (see
// tv/service.h; start-up is startup.cpp, the word swap base/byteorder.cpp).
//
// Exports the service spine of every server and its twins. The AccountingBlock is the
// driver's; this unit keeps no state of its own (the trace flag is trace.cpp's).
#include "tv/service.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "shortxfer.h"
#include "tv/admit.h"
#include "tv/trace.h"
#include "tv/transport.h"

static_assert(sizeof(AccountingBlock) == 256, "the accounting block is 64 words");
static_assert(sizeof(int32_t) == 4, "words are four bytes");

namespace {

// Copies message into the status field; after it either one NUL byte (rest untouched) or NUL
// bytes to the end of the field.
void putMessage(AccountingBlock *block, const char *message, bool nulPadded) {
  char *field = T0acctText(block, kAcctMessage);
  size_t len = message ? ::strnlen(message, kAcctMessageLength) : 0;
  if (len > 0)
    std::memcpy(field, message, len);
  if (len < kAcctMessageLength) {
    if (nulPadded)
      std::memset(field + len, 0, kAcctMessageLength - len);
    else
      field[len] = '\0';
  }
}

} // namespace

int T0sxsend(int n, const void *data) {
  if (n < 0 || (data == nullptr && n > 0))
    return -1;
  if (n == 0)
    return 0;
  (void)t0sxsend_(&n, data);
  return 0;
}

int t0sxsend_(const int *n, const void *data) {
  if (n == nullptr)
    return -1;
  int got = T0ordawrite(1, data, *n);
  if (got != *n) // a short write to the client: reported, and no trailer
    T0shortTransfer("sxsend", "t0ordawrite", *n, got);
  return got;
}

void t0sxdone_(AccountingBlock *block) {
  if (block == nullptr)
    return;
  int32_t code = block->word[kAcctStatus];
  (void)T0swbyt4(&block->word[kAcctStatus], 1);
  if (code != 0 && T0GetTraceFlag() != 0)
    t0sxtrce_(T0acctText(block, kAcctMessage), kAcctMessageLength);
  static const unsigned char kEndMarker[4] = {0, 0, 0, 0};
  (void)T0sxsend(4, kEndMarker);
  (void)T0sxsend(kAcctTrailerBytes, &block->word[kAcctTrailerFirst]);
  (void)t0sxlog_(block);
}

int T0sxdone(AccountingBlock *block) {
  if (block == nullptr)
    return -1;
  t0sxdone_(block);
  return 0;
}

int T0sxSetStatus(AccountingBlock *block, int code, const char *message) {
  if (block == nullptr)
    return kBadParameter;
  block->word[kAcctStatus] = code;
  putMessage(block, message, false);
  return 0;
}

int T0sxSetStatusNulPadded(AccountingBlock *block, int code, const char *message) {
  if (block == nullptr)
    return kBadParameter;
  block->word[kAcctStatus] = code;
  putMessage(block, message, true);
  return 0;
}

int T0sxSetRequestWords(AccountingBlock *block, const char *text) {
  if (block == nullptr)
    return kBadParameter;
  char *field = T0acctText(block, kAcctRequest);
  size_t len = text ? ::strnlen(text, kAcctRequestLength) : 0;
  std::memset(field, 0, kAcctRequestLength);
  if (len > 0)
    std::memcpy(field, text, len);
  return 0;
}

char *T0acctText(AccountingBlock *block, int word) {
  if (block == nullptr || word < 0 || word >= kAcctWords)
    return nullptr;
  return reinterpret_cast<char *>(&block->word[word]);
}

// request.cpp - the request read side (see tv/service.h): the request header and text a
// server reads from descriptor 0 with the client stream's reader.
//
// Exports T0sxread, t0sxread_ and T0sxGetClientRequest. A short read reports on descriptor 2
// and ends the process (T0shortTransfer). No state.
#include "tv/service.h"

#include "shortxfer.h"
#include "tv/transport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

int t0sxread_(const int *n, void *buffer) {
  if (n == nullptr)
    return -1;
  int got = T0ordaread(0, buffer, *n);
  if (got != *n)
    T0shortTransfer("t0sxread", "t0ordaread", *n, got);
  return got;
}

int T0sxread(int n, void *buffer) {
  if (n < 0 || (buffer == nullptr && n > 0))
    return -1;
  (void)t0sxread_(&n, buffer);
  return 0;
}

int T0sxGetClientRequest(AccountingBlock *block, char **text) {
  if (block == nullptr || text == nullptr)
    return kBadParameter;
  *text = nullptr;
  (void)T0sxread(kAcctRequest * 4 + kAcctRequestLength, block->word);
  (void)T0swbyt4(&block->word[kAcctClientBytes], 1);
  char *field = T0acctText(block, kAcctRequest);
  if (block->word[kAcctRequest + 1] != 0) {
    size_t len = ::strnlen(field, kAcctRequestLength);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr)
      return -1;
    std::memcpy(copy, field, len);
    copy[len] = '\0';
    *text = copy;
    return 0;
  }
  int32_t length = block->word[kAcctRequest];
  (void)T0swbyt4(&length, 1);
  // A client's claim is not allowed to size an allocation beyond 1 MiB.
  if (length < 0 || length > kMaxLongRequest)
    return -1;
  char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr)
    return -1;
  (void)T0sxread(length, copy);
  copy[length] = '\0';
  // Word 9 is the client's own claim: the subtraction wraps like the 32-bit word it is.
  block->word[kAcctClientBytes] = static_cast<int32_t>(
      static_cast<uint32_t>(block->word[kAcctClientBytes]) - static_cast<uint32_t>(length));
  (void)T0sxSetRequestWords(block, copy); // words 10-39 keep the text's start
  *text = copy;
  return 0;
}

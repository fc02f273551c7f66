// client.cpp - the reply reader (see tv/client.h).
//
// Exports T0replydecode, T0replyread and T0replyfree (whole replies), and the incremental
// reader T0replyreadernew, T0replyfeed, T0replynext, T0replyreaderend, T0replyreaderfree and
// T0replyimagefree. Both take the stream apart with one item reader (takeItem). Decoded images
// and cards are malloc'ed and belong to the T0Reply until T0replyfree, or to the caller of
// T0replynext until T0replyimagefree. No process-wide state.
#include "tv/client.h"

#include "fixedfield.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// The largest block a server sends: the image number, the directory and kMaxCards cards.
constexpr long kMaxBlockBytes = kImageFixedBytes + long{kCardLength} * kMaxCards;

int32_t bigEndianAt(const unsigned char *p) {
  uint32_t v =
      (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return static_cast<int32_t>(v);
}

// Appends one image to the reply; false when memory ran out (nothing appended).
bool appendImage(T0Reply *reply, const T0ReplyImage &image) {
  size_t n = static_cast<size_t>(reply->nimages) + 1;
  void *grown = std::realloc(reply->images, n * sizeof(T0ReplyImage));
  if (grown == nullptr)
    return false;
  reply->images = static_cast<T0ReplyImage *>(grown);
  reply->images[reply->nimages] = image;
  reply->nimages += 1;
  return true;
}

// Decodes the trailer at p (92 bytes).
void takeTrailer(T0Reply *reply, const unsigned char *p) {
  std::memcpy(reply->trailer, p, kAcctTrailerBytes);
  reply->status = bigEndianAt(p + 4);
  const std::string_view message =
      T0fsview(reinterpret_cast<const char *>(p + 8), kAcctMessageLength);
  std::memcpy(reply->message, message.data(), message.size());
  reply->message[message.size()] = '\0';
  reply->has_trailer = 1;
}

// Takes the item that starts at p, of which avail bytes are at hand. Returns kReplyImage
// (*image filled, cards malloc'ed), kReplyTrailer (the trailer stored in *end), kReplyMore
// (the item is not complete; nothing taken) or a fault (kReplyCountMismatch, kOutOfMemory;
// nothing handed out). *used is the number of bytes the item took.
int takeItem(const unsigned char *p, long avail, long *used, T0ReplyImage *image, T0Reply *end) {
  *used = 0;
  if (avail < 4)
    return kReplyMore;
  const int32_t count = bigEndianAt(p);
  if (count == 0) {
    if (avail - 4 < kAcctTrailerBytes)
      return kReplyMore;
    takeTrailer(end, p + 4);
    *used = 4 + kAcctTrailerBytes;
    return kReplyTrailer;
  }
  if (count < kImageFixedBytes || count > kMaxBlockBytes ||
      (count - kImageFixedBytes) % kCardLength != 0)
    return kReplyCountMismatch;
  if (avail - 4 < count)
    return kReplyMore;
  T0ReplyImage got{};
  got.byte_count = count;
  std::memcpy(&got.image_number, p + 4, 4);
  std::memcpy(got.directory.word, p + 8, sizeof got.directory);
  (void)T0dirswap(&got.directory);
  got.ncards = (count - kImageFixedBytes) / kCardLength;
  if (got.directory.word[kDirCardCount] != got.ncards)
    return kReplyCountMismatch;
  if (got.ncards > 0) {
    size_t size = static_cast<size_t>(got.ncards) * kCardLength;
    got.cards = static_cast<char *>(std::malloc(size));
    if (got.cards == nullptr)
      return kOutOfMemory;
    std::memcpy(got.cards, p + 4 + kImageFixedBytes, size);
  }
  *image = got;
  *used = 4 + count;
  return kReplyImage;
}

} // namespace

// The incremental reader's state: the bytes of the unfinished item, the first fault, the
// trailer once read. Built by T0replyreadernew, owned by its caller.
struct T0ReplyReader {
  std::vector<unsigned char> pending; // bytes fed and not yet taken, from offset start
  size_t start = 0;
  int fault = 0;      // the first fault, sticky
  bool ended = false; // the trailer has been read
  T0Reply end{};      // its fields (images stay null)
  long handedOut = 0; // images handed out
};

int T0replydecode(const void *bytes, long n, T0Reply *reply) {
  if (reply == nullptr || n < 0 || (bytes == nullptr && n > 0))
    return kBadParameter;
  std::memset(reply, 0, sizeof *reply);
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  long pos = 0;
  for (;;) {
    long used = 0;
    T0ReplyImage image{};
    int rc = takeItem(p + pos, n - pos, &used, &image, reply);
    pos += used;
    if (rc == kReplyMore)
      return kReplyShort;
    if (rc == kReplyTrailer) {
      reply->extra_bytes = n - pos;
      return reply->extra_bytes > 0 ? kReplyExtraBytes : 0;
    }
    if (rc != kReplyImage)
      return rc;
    if (!appendImage(reply, image)) {
      std::free(image.cards);
      return kOutOfMemory;
    }
  }
}

int T0replyread(int fd, T0Reply *reply) {
  if (reply == nullptr)
    return kBadParameter;
  std::memset(reply, 0, sizeof *reply);
  try {
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (;;) {
      ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0)
        return kReplyReadError;
      if (r == 0)
        break;
      bytes.insert(bytes.end(), chunk, chunk + r);
    }
    return T0replydecode(bytes.data(), static_cast<long>(bytes.size()), reply);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

void T0replyfree(T0Reply *reply) {
  if (reply == nullptr)
    return;
  for (int i = 0; i < reply->nimages; ++i)
    std::free(reply->images[i].cards);
  std::free(reply->images);
  std::memset(reply, 0, sizeof *reply);
}

T0ReplyReader *T0replyreadernew(void) { return new (std::nothrow) T0ReplyReader(); }

void T0replyreaderfree(T0ReplyReader *reader) { delete reader; }

int T0replyfeed(T0ReplyReader *reader, const void *bytes, long n) {
  if (reader == nullptr || n < 0 || (bytes == nullptr && n > 0))
    return kBadParameter;
  if (reader->fault != 0 || n == 0)
    return 0;
  const auto *p = static_cast<const unsigned char *>(bytes);
  if (reader->ended) { // nothing after the trailer is kept, only counted
    reader->end.extra_bytes += n;
    return 0;
  }
  try {
    // Taken bytes are dropped before the buffer grows: a caller that takes the items after each
    // feed keeps at most one unfinished item and the bytes of one feed here.
    if (reader->start > 0) {
      reader->pending.erase(reader->pending.begin(),
                            reader->pending.begin() + static_cast<long>(reader->start));
      reader->start = 0;
    }
    reader->pending.insert(reader->pending.end(), p, p + n);
  } catch (const std::bad_alloc &) {
    reader->fault = kOutOfMemory;
    return kOutOfMemory;
  }
  return 0;
}

int T0replynext(T0ReplyReader *reader, T0ReplyImage *image) {
  if (reader == nullptr || image == nullptr)
    return kBadParameter;
  std::memset(image, 0, sizeof *image);
  if (reader->fault != 0)
    return reader->fault;
  if (reader->ended)
    return kReplyTrailer;
  long used = 0;
  const long avail = static_cast<long>(reader->pending.size() - reader->start);
  int rc = takeItem(reader->pending.data() + reader->start, avail, &used, image, &reader->end);
  reader->start += static_cast<size_t>(used);
  if (rc == kReplyImage)
    ++reader->handedOut;
  if (rc == kReplyTrailer) {
    reader->ended = true;
    reader->end.extra_bytes = static_cast<long>(reader->pending.size() - reader->start);
    std::vector<unsigned char>().swap(reader->pending);
    reader->start = 0;
  }
  if (rc < 0)
    reader->fault = rc;
  return rc;
}

int T0replyreaderend(const T0ReplyReader *reader, T0Reply *reply) {
  if (reader == nullptr || reply == nullptr)
    return kBadParameter;
  *reply = reader->end;
  reply->images = nullptr;
  reply->nimages = static_cast<int>(reader->handedOut);
  if (reader->fault != 0)
    return reader->fault;
  if (!reader->ended)
    return kReplyShort;
  return reply->extra_bytes > 0 ? kReplyExtraBytes : 0;
}

void T0replyimagefree(T0ReplyImage *image) {
  if (image == nullptr)
    return;
  std::free(image->cards);
  std::memset(image, 0, sizeof *image);
}

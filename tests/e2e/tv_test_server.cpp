// tv_test_server.cpp - a small server built only from the service spine, for end-to-end
// tests of the reply stream.
//
// Request: any command word, then options:
//   IMAGES=n     images to send (default 0)
//   CARDS=k      comment cards per image (default 6)
//   WORD20=text  word 20 of every directory: four characters, or a number when it converts
//   STATUS=code  status code of the completion (default 0)
//   MESSAGE=text its message (default "Test failure")
//   NULPAD=1     the message field after the message is NUL-filled (default: one NUL byte)
//   SLEEP=s      seconds to wait after the images, before the completion (default 0): a
//                server that stalls in the middle of its reply
//   DIAGS=n      causes ("diag" lines) to write on the notes channel (ORDA_NOTES_FD) before
//                the images (default 0): "diag KIND cause I FILLER", KIND from DIAGKIND
//                (default "other"), FILLER DIAGLEN bytes (default 0) of 'x'
//   DIAGCTRL=1   each cause's text also holds control bytes, written as %XX (ESC, CR, LF, BEL,
//                DEL and the C1 control CSI), and each cause is followed by a line with the
//                same bytes raw (not a cause a launcher may keep)
//   DIAGCLOSE=1  the notes channel is closed before the images
//   DIAGHOLD=s   a process of the server's own keeps the notes channel open after the server
//                ended, until the launcher closes its end or s seconds passed
// The DIAG options not in the request may come from the environment: TVTEST_DIAGS=n, ...
// When the request does not say IMAGES, the environment may: TVTEST_IMAGES=n. TVTEST_CARD=text
// (at most 80 bytes) replaces card 1 of every image: a card as any file could give it.
// Image i (from 1) has word 0 = i, word 1 = 4, word 2 = 101, word 3 = 105123 + i, word 4 =
// 120000 + i, words 24-31 "SPINE TEST DIRECTORY", word 51 "TEST", word 52 "RAW ", and cards
// "IMAGE <i> CARD <c>". Start-up failures complete at once with their own code and message.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/reply.h"
#include "tv/service.h"
#include "tv/trace.h"

namespace {

const char kSelf[] = "TVTESTSV";

void putText(ImageDirectory &dir, int word, const char *text, size_t room) {
  std::memcpy(&dir.word[word], text, std::strlen(text) < room ? std::strlen(text) : room);
}

// The notes channel's descriptor, -1 when there is none.
int NotesFd() {
  const char *named = std::getenv("ORDA_NOTES_FD");
  if (named == nullptr)
    return -1;
  const int fd = std::atoi(named);
  return fd > 2 && ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

// Writes text whole on fd (blocking: a launcher that does not read holds the server here).
void WriteAll(int fd, const std::string &text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    off += static_cast<size_t>(n);
  }
}

// A whole-number option of the request, its default from the environment's TVTEST_<NAME>.
int Option(const char *name, int low, int high) {
  const char *env = std::getenv((std::string("TVTEST_") + name).c_str());
  int value = 0;
  (void)Tvargint(0, name, 1, env != nullptr ? std::atoi(env) : 0, low, high, &value, nullptr);
  return value;
}

// The causes the request (or the environment: TVTEST_DIAGS, ...) asks for, written on the notes
// channel.
void WriteDiags() {
  const int count = Option("DIAGS", 0, 1000000);
  const int length = Option("DIAGLEN", 0, 1 << 20);
  const int control = Option("DIAGCTRL", 0, 1);
  const int close = Option("DIAGCLOSE", 0, 1);
  const int hold = Option("DIAGHOLD", 0, 60);
  const char *envKind = std::getenv("TVTEST_DIAGKIND");
  const char *kind = nullptr;
  (void)Tvargstr(0, "DIAGKIND", 1, envKind != nullptr ? envKind : "other", &kind);
  const int fd = NotesFd();
  if (fd < 0)
    return;
  const std::string filler(static_cast<size_t>(length), 'x');
  for (int i = 1; i <= count; ++i) {
    std::string line = std::string("diag ") + kind + " cause " + std::to_string(i) + " " + filler;
    if (control) {
      line += " %1B[31m%0D%0Aforged line%07%7F%C2%9B2J";
      line += "\ndiag other raw \x1b[31m\rforged\x07";
    }
    WriteAll(fd, line + "\n");
  }
  if (hold > 0 && ::fork() == 0) {
    // Only the notes channel stays open here: the reply ends with the server.
    for (int other = 0; other < 3; ++other)
      ::close(other);
    pollfd p{fd, 0, 0}; // POLLHUP: the launcher closed its end
    (void)::poll(&p, 1, hold * 1000);
    ::_exit(0);
  }
  if (close)
    ::close(fd);
}

int run(AccountingBlock &block) {
  WriteDiags();
  int images = 0, cards = 6, status = 0, nulpad = 0, sleep = 0;
  const char *envImages = std::getenv("TVTEST_IMAGES");
  (void)Tvargint(0, "IMAGES", 1, envImages != nullptr ? std::atoi(envImages) : 0, 0, 100000,
                 &images, nullptr);
  const char *envCard = std::getenv("TVTEST_CARD");
  (void)Tvargint(0, "CARDS", 1, 6, 0, kMaxCards, &cards, nullptr);
  (void)Tvargint(0, "STATUS", 1, 0, 1, 0, &status, nullptr);
  (void)Tvargint(0, "NULPAD", 1, 0, 1, 0, &nulpad, nullptr);
  (void)Tvargint(0, "SLEEP", 1, 0, 0, 3600, &sleep, nullptr);
  const char *word20 = nullptr;
  (void)Tvargstr(0, "WORD20", 1, nullptr, &word20);
  const char *message = nullptr;
  (void)Tvargstr(0, "MESSAGE", 1, "Test failure", &message);

  char line[128];
  std::snprintf(line, sizeof line, "%s   images=%d cards=%d", kSelf, images, cards);
  (void)T0sxtrce(line);

  std::vector<char> area(static_cast<size_t>(kMaxCards) * kCardLength);
  for (int i = 1; i <= images; ++i) {
    ImageDirectory dir{};
    dir.word[0] = i;
    dir.word[1] = 4;
    dir.word[2] = 101;
    dir.word[3] = 105123 + i;
    dir.word[4] = 120000 + i;
    if (word20 != nullptr) {
      int value = 0;
      const char *text = nullptr;
      if (Tvargint(0, "WORD20", 1, 0, 1, 0, &value, &text) >= 0)
        dir.word[20] = value;
      else
        putText(dir, 20, word20, 4);
    }
    putText(dir, kDirText, "SPINE TEST DIRECTORY", 32);
    putText(dir, kDirSourceType, "TEST", 4);
    putText(dir, kDirCalType, "RAW ", 4);
    for (int c = 0; c < cards; ++c) {
      char card[96];
      if (c == 0 && envCard != nullptr)
        std::snprintf(card, sizeof card, "%.80s", envCard);
      else
        std::snprintf(card, sizeof card, "IMAGE %d CARD %d", i, c + 1);
      (void)AddCard(card, area.data(), kCardLength, c);
    }
    dir.word[kDirCardCount] = cards;
    SendImageReply(kSelf, &dir, area.data(), &block);
  }
  timespec rest{sleep, 0};
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
  if (status != 0) {
    if (nulpad)
      (void)T0sxSetStatusNulPadded(&block, status, message);
    else
      (void)T0sxSetStatus(&block, status, message);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  AccountingBlock block{};
  char *request = nullptr;
  if (T0InitLocalServer(kSelf, argc, argv, &block, &request) == 0)
    (void)run(block);
  (void)T0sxdone(&block);
  (void)Tvargfree(0);
  std::free(request);
  return 0;
}

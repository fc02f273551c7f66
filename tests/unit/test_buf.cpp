// The byte buffer: allocation, growth in 128-byte steps, splicing and its guard.
#include "tv/buf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Frees the buffer through T0buffree even when a failed ASSERT returns early from a test.
struct BufFree {
  void operator()(T0buf *b) const { T0buffree(b); }
};
using BufPtr = std::unique_ptr<T0buf, BufFree>;

// Takes the length from the buffer, so zero bytes inside the content are compared too.
std::string content(const T0buf *b) { return std::string(T0bufptr(b), T0buflen(b)); }

} // namespace

TEST(Buf, NewBufferIsEmpty) {
  BufPtr b(T0bufalloc());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(T0buflen(b.get()), 0u);
  EXPECT_EQ(b->alloc, 128u);
  EXPECT_STREQ(T0bufptr(b.get()), "");
  T0buffree(nullptr);
}

TEST(Buf, ReallocGrowsInSteps) {
  BufPtr b(T0bufalloc());
  ASSERT_NE(b, nullptr);
  // Rows run in order on one buffer. A terminator needs a byte beyond n, so 127 fits in 128 but
  // 128 takes 256; the rows with 10 and 0 keep 384 because shrinking releases nothing.
  struct Case {
    size_t n;
    size_t alloc;
  } cases[] = {{127, 128}, {128, 256}, {255, 256},   {256, 384},
               {10, 384},  {0, 384},   {1000, 1024}, {1023, 1024}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    ASSERT_EQ(T0bufrealloc(b.get(), c.n), 0) << "row " << i;
    EXPECT_EQ(b->count, c.n) << "row " << i;
    EXPECT_EQ(b->alloc, c.alloc) << "row " << i << " n " << c.n;
    EXPECT_EQ(b->data[c.n], '\0') << "row " << i;
  }
}

TEST(Buf, ReallocZeroFillsBytesGained) {
  BufPtr b(T0bufalloc());
  ASSERT_EQ(T0bufcat(b.get(), "abcdef", 6), 0);
  // Cutting to 2 drops "cdef" from the content; growing again must show zeros there, not the old
  // letters.
  ASSERT_EQ(T0bufrealloc(b.get(), 2), 0);
  ASSERT_EQ(T0bufrealloc(b.get(), 300), 0);
  EXPECT_EQ(content(b.get()), std::string("ab") + std::string(298, '\0'));
  // For the largest size_t, adding one byte for the terminator would wrap to 0, so the request has
  // to be refused.
  EXPECT_EQ(T0bufrealloc(b.get(), static_cast<size_t>(-1)), -1);
  EXPECT_EQ(T0buflen(b.get()), 300u); // a failed growth leaves the buffer as it was
  EXPECT_EQ(T0bufrealloc(nullptr, 1), -1);
}

TEST(Buf, SpliceCopyAndAppend) {
  BufPtr b(T0bufalloc());
  struct Case {
    // Each row works on the result of the one before. For example, splicing "-" over 2 bytes at
    // offset 1 turns "YZc!" into "Y-!". Copy and append ignore off and len.
    char op; // 's' splice, 'c' copy, 'a' append
    size_t off, len;
    const char *src; // null: zeros
    size_t srclen;
    std::string result;
  } cases[] = {
      {'a', 0, 0, "abc", 3, "abc"},     {'s', 1, 1, "XYZ", 3, "aXYZc"},
      {'s', 0, 2, "", 0, "YZc"},        {'s', 3, 0, "!", 1, "YZc!"},
      {'s', 1, 2, "-", 1, "Y-!"},       {'s', 1, 0, nullptr, 2, std::string("Y\0\0-!", 5)},
      {'c', 0, 0, "fresh", 5, "fresh"}, {'c', 0, 0, "", 0, ""},
      {'a', 0, 0, "x", 1, "x"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int rc = c.op == 's'   ? T0bufsplice(b.get(), c.off, c.len, c.src, c.srclen)
             : c.op == 'c' ? T0bufcpy(b.get(), c.src, c.srclen)
                           : T0bufcat(b.get(), c.src, c.srclen);
    EXPECT_EQ(rc, 0) << "row " << i;
    EXPECT_EQ(content(b.get()), c.result) << "row " << i;
    EXPECT_EQ(T0bufptr(b.get())[T0buflen(b.get())], '\0') << "row " << i;
  }
}

TEST(Buf, LongAppendsCrossSteps) {
  BufPtr b(T0bufalloc());
  std::string expect;
  // Ten pieces of 8 bytes and forty of 9 make 440, so the appends cross the steps at 128, 256 and
  // 384.
  for (int i = 0; i < 50; ++i) {
    // 'a' + i % 26 is a lower-case letter, so the narrowing to char keeps its value.
    std::string piece = std::to_string(i) + std::string(7, static_cast<char>('a' + i % 26));
    ASSERT_EQ(T0bufcat(b.get(), piece.data(), piece.size()), 0);
    expect += piece;
  }
  EXPECT_EQ(content(b.get()), expect);
  EXPECT_EQ(b->alloc % 128, 0u);
  // Strictly greater, since the terminator needs a byte after the content.
  EXPECT_GT(b->alloc, b->count);
}

TEST(Buf, SourceInsideTheBuffer) {
  BufPtr b(T0bufalloc());
  // These 124 bytes fit the first 128-byte step, so doubling them to 248 forces the growth.
  std::string text(120, 'q');
  text += "tail";
  ASSERT_EQ(T0bufcpy(b.get(), text.data(), text.size()), 0);
  // Appending the buffer to itself grows the block, which may move it.
  ASSERT_EQ(T0bufcat(b.get(), T0bufptr(b.get()), T0buflen(b.get())), 0);
  EXPECT_EQ(content(b.get()), text + text);
  // The result, 252 bytes, still fits in 256, so the block need not grow, but opening a gap at 0
  // shifts the very bytes being inserted.
  ASSERT_EQ(T0bufsplice(b.get(), 0, 0, T0bufptr(b.get()) + 120, 4), 0);
  EXPECT_EQ(content(b.get()).substr(0, 8), "tailqqqq");
}

TEST(BufDeath, SpliceBeyondCountStops) {
  // This style runs each death test in a freshly started process; the parent's buffer still holds
  // "abc" for the next check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BufPtr b(T0bufalloc());
  ASSERT_EQ(T0bufcat(b.get(), "abc", 3), 0);
  EXPECT_DEATH(T0bufsplice(b.get(), 2, 2, "x", 1), "t0buf");
  // Offset 4 is past the count of 3, so it stops even with nothing to remove.
  EXPECT_DEATH(T0bufsplice(b.get(), 4, 0, "x", 1), "t0buf");
  // Offset plus length wraps to 0 here, so a guard that compared only the sum with the count would
  // let it through.
  EXPECT_DEATH(T0bufsplice(b.get(), 1, static_cast<size_t>(-1), "x", 1), "t0buf");
}

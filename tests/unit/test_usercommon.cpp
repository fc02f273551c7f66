// The user common: the two word areas and their bounds, the window and colour words, the
// return code and the process exit.
#include "tv/usercommon.h"

#include "usercommon.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Checks a process-wide table of integer words, stored with Tvpuc and read with Tvluc, whose valid
// indexes run from -199 to 16383. The words lie in two areas, t0posuc and t0neguc, which stay null
// until a store needs them. The window and colour calls are views of words in that table, so the
// tests set through one route and read through another. Because the state outlives a test, the
// fixture resets it before and after each one.
class UserCommon : public ::testing::Test {
protected:
  void SetUp() override { T0usercommonResetForTest(); }
  void TearDown() override { T0usercommonResetForTest(); }
};

} // namespace

TEST_F(UserCommon, FreshProcessReadsZero) {
  const int words[] = {kUcErrFd, kUcStdFd, 0, 1, kUcRedirOffset, 16383, -199, 20000, INT_MIN};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
    EXPECT_EQ(Tvluc(words[i]), 0) << "word " << words[i];
  // The reads above, out-of-range ones included, must not have created either area.
  EXPECT_EQ(t0posuc, nullptr);
  EXPECT_EQ(t0neguc, nullptr);
}

TEST_F(UserCommon, StoresCreateOnlyTheirArea) {
  EXPECT_EQ(Tvpuc(4, kUcErrFd), 0);
  EXPECT_EQ(Tvluc(kUcErrFd), 4);
  EXPECT_EQ(Tvluc(kUcStdFd), 0);
  EXPECT_NE(t0neguc, nullptr);
  EXPECT_EQ(t0posuc, nullptr); // the positive area is not made by a negative store
  EXPECT_EQ(Tvluc(1), 0);

  EXPECT_EQ(Tvpuc(7, 1), 0);
  ASSERT_NE(t0posuc, nullptr);
  EXPECT_EQ(Tvluc(1), 7);
  EXPECT_EQ(t0posuc[1], 7);
  // The first store is still in place after the positive area was created.
  EXPECT_EQ(t0neguc[36], 4);
  EXPECT_EQ(Tvluc(2), 0);
}

TEST_F(UserCommon, BoundsOfTheAreas) {
  struct Case {
    int k;
    int stored; // Tvpuc's result
  } cases[] = {
      {1, 0},    {16383, 0}, {16384, -1},   {INT_MAX, -1}, {0, 0},
      {-199, 0}, {-200, -1}, {INT_MIN, -1}, {145, 0},      {-46, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // Every row stores a distinct value: row 1 puts 1001 in word 16383 and row 5 puts 1005 in word
    // -199. A rejected neighbour that wrote anyway would change them.
    int value = 1000 + static_cast<int>(i);
    EXPECT_EQ(Tvpuc(value, c.k), c.stored) << "row " << i << " k " << c.k;
    EXPECT_EQ(Tvluc(c.k), c.stored == 0 ? value : 0) << "row " << i << " k " << c.k;
  }
  // Words next to an out-of-range store stay untouched.
  EXPECT_EQ(Tvluc(16383), 1001);
  EXPECT_EQ(Tvluc(-199), 1005);
}

TEST_F(UserCommon, AttachedPositiveAreaIsUsed) {
  // Static storage starts at zero and outlives the test body.
  static int32_t attached[kUcPosWords];
  attached[145] = 3000;
  t0posuc = attached;
  EXPECT_EQ(Tvluc(kUcRedirOffset), 3000);
  EXPECT_EQ(Tvpuc(5, 2), 0);
  EXPECT_EQ(attached[2], 5);
  // Detached before TearDown, so the reset does not meet an array the library did not make.
  t0posuc = nullptr;
}

TEST_F(UserCommon, TwinsByReference) {
  int value = -9, k = -31;
  puc_(&value, &k);
  EXPECT_EQ(luc_(&k), -9);
  EXPECT_EQ(Tvluc(-31), -9);
  k = 99;
  value = 12;
  puc_(&value, &k);
  EXPECT_EQ(luc_(&k), 12);
  // The result of puc_ is not looked at here, so the rejected store shows only in the word reading
  // 0.
  k = 20000;
  puc_(&value, &k);
  EXPECT_EQ(luc_(&k), 0);
}

TEST_F(UserCommon, WindowAndColour) {
  // Setters return the value they replace, so each row's previous is the value of the row before:
  // 0, 3, 15, -1.
  struct Case {
    int value;
    int previous;
  } cases[] = {{3, 0}, {15, 3}, {-1, 15}, {0, -1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(T0tcolset(c.value), c.previous) << "row " << i;
    EXPECT_EQ(T0tcolget(), c.value) << "row " << i;
    EXPECT_EQ(Tvluc(kUcColour), c.value) << "row " << i;
    EXPECT_EQ(t0twinset_(&c.value), c.previous) << "row " << i;
    EXPECT_EQ(t0twinget_(), c.value) << "row " << i;
    EXPECT_EQ(Tvluc(kUcWindow), c.value) << "row " << i;
  }
  int c = 6;
  EXPECT_EQ(t0tcolset_(&c), 0);
  EXPECT_EQ(t0tcolget_(), 6);
  // The window still reads 0 while the colour is 6, so the two words are separate.
  EXPECT_EQ(T0twinget(), 0);
  EXPECT_EQ(T0twinset(2), 0);
  EXPECT_EQ(T0twinget(), 2);
}

TEST_F(UserCommon, ReturnCode) {
  EXPECT_EQ(Tvcodeget(), 0);
  const int codes[] = {5, -30, 0, INT_MIN};
  for (int code : codes) {
    // Unlike the window and colour setters, this one returns the new value, not the old.
    EXPECT_EQ(Tvcodeset(code), code);
    EXPECT_EQ(Tvcodeget(), code);
    EXPECT_EQ(tvcodeset_(&code), code);
    EXPECT_EQ(tvcodeget_(), code);
  }
}

TEST(UserCommonExit, ExitEndsWithTheCode) {
  // This style runs the test binary afresh for each death test instead of continuing in a forked
  // copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit statuses carry only 8 bits, so 255 is the largest code that comes back unchanged.
  const int codes[] = {0, 7, 255};
  for (int code : codes)
    EXPECT_EXIT(t0exit_(&code), ::testing::ExitedWithCode(code), "") << "code " << code;
}

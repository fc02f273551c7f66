// The string vector: counts, growth, copies and the null-vector convention.
#include "tv/vec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises a vector of C strings laid out as an array ended by a null pointer, which this helper
// walks to compare contents. VecNew makes an empty vector and VecAdd appends a copy, returning the
// pointer to use from then on; the tests therefore always replace their own. VecOld is the last
// call on a vector that is still held.
std::vector<std::string> contents(char *const *vec) {
  std::vector<std::string> out;
  for (char *const *p = vec; *p != nullptr; ++p)
    out.emplace_back(*p);
  return out;
}

} // namespace

TEST(Vec, NewVectorIsEmptyAndNotNull) {
  char **v = VecNew();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], nullptr);
  EXPECT_EQ(VecLen(v), 0);
  EXPECT_EQ(VecOld(v), 0);
}

TEST(Vec, NullVectorIsAnError) {
  EXPECT_EQ(VecLen(nullptr), -1);
  EXPECT_EQ(VecOld(nullptr), -1);
  EXPECT_EQ(VecAdd(nullptr, "x"), nullptr);
}

TEST(Vec, AddKeepsOrderAndOwnsCopies) {
  // Empty and repeated strings each keep a slot of their own, so {"", "b", ""} must give a length
  // of 3.
  struct Case {
    std::vector<std::string> adds;
  } cases[] = {
      {{"a"}},
      {{"", "b", ""}},
      {{"/d1/MOD_a", "/d2/MOD_a", "/d1/MOD_a"}},
      {{std::string(5000, 'x'), "y"}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char **v = VecNew();
    ASSERT_NE(v, nullptr) << "row " << i;
    for (size_t k = 0; k < cases[i].adds.size(); ++k) {
      // A separate copy is handed over, so overwriting it below leaves the expected strings in the
      // table intact.
      std::string source = cases[i].adds[k];
      v = VecAdd(v, source.c_str());
      ASSERT_NE(v, nullptr) << "row " << i << " add " << k;
      EXPECT_NE(v[k], source.c_str()) << "row " << i << ": the vector keeps its own copy";
      source.assign(source.size(), '#'); // changing the source must not change the copy
      EXPECT_EQ(VecLen(v), static_cast<int>(k + 1)) << "row " << i;
      EXPECT_EQ(v[k + 1], nullptr) << "row " << i;
    }
    EXPECT_EQ(contents(v), cases[i].adds) << "row " << i;
    EXPECT_EQ(VecOld(v), 0) << "row " << i;
  }
}

TEST(Vec, AddOfNullStringReleasesTheVector) {
  // The partial vector is released (the leak checker of the test build would see it
  // otherwise) and null is returned.
  char **v = VecAdd(VecAdd(VecNew(), "kept"), "also");
  ASSERT_EQ(VecLen(v), 2);
  // After this call v is gone and must not be read or passed to VecOld.
  EXPECT_EQ(VecAdd(v, nullptr), nullptr);
}

TEST(Vec, ManyAddsGrowOneSlotAtATime) {
  char **v = VecNew();
  // The temporary string dies at the end of each statement, so the later comparison also depends
  // on the vector holding copies.
  for (int i = 0; i < 1000 && v != nullptr; ++i)
    v = VecAdd(v, std::to_string(i).c_str());
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(VecLen(v), 1000);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(std::string(v[i]), std::to_string(i)) << "index " << i;
  EXPECT_EQ(VecOld(v), 0);
}

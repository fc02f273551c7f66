// The fixed-field adapter under every blank-padded twin.
#include "fixedfield.h"

#include <gtest/gtest.h>

#include <string>

// One table drives both twins, so the view and the string must agree on every row. Leading blanks
// stay, a NUL ends the value before the length does, and a null field or a length of 0 or less
// gives an empty value.
TEST(FixedField, ViewTrimsBlanksAndStopsAtNul) {
  struct Case {
    const char *field;
    long len;
    const char *value;
  } cases[] = {
      {"AB    ", 6, "AB"},   {"      ", 6, ""},     {"  AB  ", 6, "  AB"},
      {"A B  ", 5, "A B"},   {"AB\0CD ", 6, "AB"},  {"ABCDEF", 3, "ABC"},
      {"ABC", 0, ""},        {"ABC", -4, ""},       {nullptr, 5, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(T0fsview(c.field, c.len), c.value) << "row " << i;
    EXPECT_EQ(T0fsstring(c.field, c.len), c.value) << "row " << i;
  }
}

TEST(FixedField, PutPadsOrCuts) {
  char f[8];
  EXPECT_EQ(T0fsput(f, 8, "HELLO"), 0);
  EXPECT_EQ(std::string(f, 8), "HELLO   ");
  // The x fill shows that a cut put into 3 bytes leaves bytes 3 to 7 alone.
  std::string(8, 'x').copy(f, 8);
  EXPECT_EQ(T0fsput(f, 3, "HELLO"), -1);
  EXPECT_EQ(std::string(f, 8), "HELxxxxx");
  EXPECT_EQ(T0fsput(f, 8, ""), 0);
  EXPECT_EQ(std::string(f, 8), "        ");
  // A null field returns 0, as a fit does, not the -1 of a cut.
  EXPECT_EQ(T0fsput(nullptr, 8, "x"), 0);
}

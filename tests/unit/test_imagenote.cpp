// Tests of the launcher's end of the notes channel: the note of an image from its line, and
// the cutting of the channel's bytes into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagenote.h"

namespace {

TEST(ImageNote, LinesThatParse) {
  notes::ImageNote n;
  ASSERT_TRUE(notes::ParseImageNote("image 3 /store/2005123/MOD021KM.A2005123.0010.hdf 0", &n));
  EXPECT_EQ(3, n.position);
  EXPECT_EQ("/store/2005123/MOD021KM.A2005123.0010.hdf", n.path);
  EXPECT_TRUE(n.outline.empty());

  ASSERT_TRUE(notes::ParseImageNote("image 12 /a%20b%25c%0A%FF 3 -180 -90 179.5 10.25 0 90", &n));
  EXPECT_EQ(12, n.position);
  EXPECT_EQ(std::string("/a b%c\n\xff"), n.path);
  ASSERT_EQ(3u, n.outline.size());
  EXPECT_DOUBLE_EQ(-180, n.outline[0][0]);
  EXPECT_DOUBLE_EQ(-90, n.outline[0][1]);
  EXPECT_DOUBLE_EQ(179.5, n.outline[1][0]);
  EXPECT_DOUBLE_EQ(10.25, n.outline[1][1]);
  EXPECT_DOUBLE_EQ(90, n.outline[2][1]);
}

TEST(ImageNote, LinesThatDoNot) {
  std::string tooMany = "image 1 /f 65";
  for (int i = 0; i < 65; ++i)
    tooMany += " 1 1";
  const std::vector<std::string> bad = {
      "",
      "image",
      "image 1 /f",            // no count
      "picture 1 /f 0",        // another kind of line
      "image 0 /f 0",          // positions start at 1
      "image -2 /f 0",         //
      "image 1x /f 0",         //
      "image 1 /f 1 10",       // a point without its latitude
      "image 1 /f 1 10 20 30", // more than the count says
      "image 1 /f -1",         //
      "image 1 /f 1 181 0",    // longitude out of range
      "image 1 /f 1 0 -90.5",  // latitude out of range
      "image 1 /f 1 nan 0",    //
      "image 1 /f 1 inf 0",    //
      "image 1 /f 1 1e999 0",  //
      "image 1 /a%2 0",        // a cut escape
      "image 1 /a%zz 0",       // not hexadecimal
      "image 1 /a%00b 0",      // a NUL in the path
      "image 1  0",            // no path
      "image  1 /f 0",         // two blanks
      tooMany,                 //
      "image 99999999999999999999 /f 0",
  };
  for (const std::string &line : bad) {
    notes::ImageNote n;
    n.position = 77;
    EXPECT_FALSE(notes::ParseImageNote(line, &n)) << line;
    EXPECT_EQ(77, n.position) << line; // untouched
  }
}

TEST(ImageNote, LineCutter) {
  std::vector<std::string> lines;
  notes::LineCutter cut([&](std::string_view l) { lines.emplace_back(l); });
  const std::string text = "image 1 /a 0\nimage 2 /b 0\n\nimage 3";
  for (char c : text) // a byte at a time: lines across pieces
    cut.Feed(&c, 1);
  EXPECT_EQ((std::vector<std::string>{"image 1 /a 0", "image 2 /b 0", ""}), lines);
  cut.Feed(" /c 0\n", 6);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("image 3 /c 0", lines[3]);

  // A line over the bound is dropped whole, however it arrives; the next one is kept.
  lines.clear();
  const std::string longLine(notes::kMaxNoteLine + 10, 'x');
  cut.Feed(longLine.data(), 100);
  cut.Feed(longLine.data() + 100, longLine.size() - 100);
  cut.Feed("\nimage 4 /d 0\n", 14);
  EXPECT_EQ((std::vector<std::string>{"image 4 /d 0"}), lines);
}

} // namespace

// Tests of the launcher's end of the notes channel: the note of an image from its line, the
// cause of a request from a "diag" line, and the cutting of the channel's bytes into lines.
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

// The causes of "diag" lines: what parses gives the kind and the decoded text with every
// control byte made '?'; everything else is refused and leaves the note as it was.
TEST(DiagNote, Lines) {
  const std::string most(notes::kMaxDiagText, 'a');
  const std::string longest = "diag other " + most;
  const std::string over = "diag other " + most + "b";
  const std::string encodedLongest =
      "diag other " + std::string(notes::kMaxDiagText / 2, 'c') + [] {
        std::string e;
        for (size_t i = 0; i < notes::kMaxDiagText / 2; ++i)
          e += "%25";
        return e;
      }();
  struct Row {
    std::string line;
    bool parses;
    const char *kind;
    std::string text;
  } rows[] = {
      // Good lines.
      {"diag dataset \"MODIS 1KMX\" is not in /etc/orda/RESOLV.SRV; nearest: MODIS 1KM", true,
       "dataset", "\"MODIS 1KMX\" is not in /etc/orda/RESOLV.SRV; nearest: MODIS 1KM"},
      {"diag table RESOLV.SRV not found along TVPATH /a:/b", true, "table",
       "RESOLV.SRV not found along TVPATH /a:/b"},
      {"diag value DAY=banana does not convert: 100%25 wrong", true, "value",
       "DAY=banana does not convert: 100% wrong"},
      {"diag mask /st%C3%B6re/%2A does not exist", true, "mask", "/st\xc3\xb6re/* does not exist"},
      {"diag a-new-kind  leading blank kept", true, "a-new-kind", " leading blank kept"},
      {"diag x y", true, "x", "y"},
      {"diag abcdefghijklmnop sixteen letters", true, "abcdefghijklmnop", "sixteen letters"},
      {longest, true, "other", most},
      {encodedLongest, true, "other",
       std::string(notes::kMaxDiagText / 2, 'c') + std::string(notes::kMaxDiagText / 2, '%')},
      // Control bytes, sent encoded, come back as '?'.
      {"diag keyword FOO%0Aforged line%1B[31m%7F%00end", true, "keyword",
       "FOO?forged line?[31m??end"},
      {"diag other %0d%0A%09", true, "other", "???"},
      // Bad kinds.
      {"diag  two blanks", false, "", ""},
      {"diag Dataset upper case", false, "", ""},
      {"diag data_set underscore", false, "", ""},
      {"diag dataset1 digit", false, "", ""},
      {"diag abcdefghijklmnopq seventeen letters", false, "", ""},
      {"diag dataset", false, "", ""},  // no text
      {"diag dataset ", false, "", ""}, // empty text
      {"diag", false, "", ""},
      {"diag ", false, "", ""},
      {"diagnosis dataset x", false, "", ""},
      {"DIAG dataset x", false, "", ""},
      {" diag dataset x", false, "", ""},
      {"image 1 /f 0", false, "", ""},
      {"", false, "", ""},
      // Bad escapes.
      {"diag value 100%", false, "", ""},
      {"diag value 100%2", false, "", ""},
      {"diag value 100%zz", false, "", ""},
      {"diag value %G0", false, "", ""},
      {"diag value %-1", false, "", ""},
      // Raw bytes the server must have encoded.
      {std::string("diag value tab\there"), false, "", ""},
      {std::string("diag value esc\x1b[31m"), false, "", ""},
      {std::string("diag value del\x7f"), false, "", ""},
      {std::string("diag value byte\xc3\xa9"), false, "", ""},
      {std::string("diag value nul\0x", 16), false, "", ""},
      {std::string("diag value cr\r"), false, "", ""},
      // Overlong.
      {over, false, "", ""},
      {encodedLongest + "%41", false, "", ""},
  };
  for (const Row &r : rows) {
    notes::DiagNote n{"untouched", "untouched"};
    EXPECT_EQ(r.parses, notes::ParseDiagNote(r.line, &n)) << r.line.substr(0, 80);
    if (r.parses) {
      EXPECT_EQ(r.kind, n.kind) << r.line.substr(0, 80);
      EXPECT_EQ(r.text, n.text) << r.line.substr(0, 80);
      for (char c : n.text)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << r.line.substr(0, 80);
    } else {
      EXPECT_EQ("untouched", n.kind) << r.line.substr(0, 80);
      EXPECT_EQ("untouched", n.text) << r.line.substr(0, 80);
    }
  }
}

// A front keeps the first kMaxDiags causes and nothing but causes.
TEST(DiagNote, KeepsTheFirstSixteen) {
  std::vector<notes::DiagNote> kept;
  EXPECT_FALSE(notes::KeepDiag("image 1 /f 0", &kept));
  EXPECT_FALSE(notes::KeepDiag("diag Bad x", &kept));
  for (size_t i = 0; i < notes::kMaxDiags + 5; ++i)
    EXPECT_EQ(i < notes::kMaxDiags, notes::KeepDiag("diag other cause " + std::to_string(i), &kept))
        << i;
  ASSERT_EQ(notes::kMaxDiags, kept.size());
  EXPECT_EQ("other: cause 0", notes::DiagText(kept.front()));
  EXPECT_EQ("other: cause 15", notes::DiagText(kept.back()));
}

// The text a front prints has no control byte, whatever a note holds.
TEST(DiagNote, TextIsPrintable) {
  struct Row {
    notes::DiagNote note;
    std::string text;
  } rows[] = {
      {{"mask", "plain"}, "mask: plain"},
      {{"mask", "a\nb\x1b"
                "[2J\x7f"},
       "mask: a?b?[2J?"},
      {{"value", "c1 \xc2\x9b"
                 "31m, \xc2\x85 kept: \xc2\xa0 \xc3\xb6"},
       "value: c1 ?31m, ? kept: \xc2\xa0 \xc3\xb6"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.text, notes::DiagText(r.note));
}

} // namespace

// directory.h - the image directory both servers fill the same way. Each server gathers the
// values of its image in an ImageFacts (how it counts its bands, sets its band maps and works
// out word 33 stays its own); FillImageDirectory clears the 64 words and places the facts and
// the constant words every directory holds.
#ifndef SERVER_COMMON_DIRECTORY_H
#define SERVER_COMMON_DIRECTORY_H

#include <cstdint>

// The values of one image directory that are not the same in every directory.
struct ImageFacts {
  int position = 0;                 // word 0: the walk position of the image
  int satellite = 0;                // word 2
  int iyd = 0;                      // words 3 and 16: image date, IYD
  int hms = 0;                      // words 4 and 17: image time, HMS
  int lines = 0;                    // word 8
  int elements = 0;                 // word 9
  int bytesPerValue = 0;            // word 10
  int lineResolution = 0;           // word 11: line resolution factor
  int elementResolution = 0;        // word 12: element resolution factor
  int bands = 0;                    // word 13; words 14 and 50 get it rounded up to a multiple of 4
  int32_t bandMapLow = 0;           // word 18: bands 1-32
  int32_t bandMapHigh = 0;          // word 19: bands 33-64
  int32_t word33 = 0;               // word 33: the server's offset value
  const char *sourceType = nullptr; // word 51: four characters ("MODS", "TMI ")
  int smallConstant = 0;            // word 60: 3 for MODIS, 2 for TMI
};

// Fills the 64 words of an image directory in host order: all cleared, then the facts, the
// constants 4 (word 1), 1 (words 5, 6), 256 (word 34), "RAW " (word 52), TV_DIR_VALUE_1280
// (word 59) and TV_DIR_VALUE_768 (word 62). Word 63 is left 0 for the card writer, words
// 24-31 (the description) 0 for the server.
void FillImageDirectory(int32_t *words, const ImageFacts &facts);

#endif

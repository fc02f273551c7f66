// directory.cpp - the image directory as both servers fill it (directory.h). Exports
// FillImageDirectory.
#include "directory.h"

#include <cstring>

#include "tv/reply.h"

// Clears the whole array first, so any word not assigned here reads 0, then places the facts
// unchecked; words needs room for kDirWords entries.
void FillImageDirectory(int32_t *words, const ImageFacts &facts) {
  std::memset(words, 0, kDirWords * sizeof(int32_t));
  // Integer division drops the remainder: 5 bands give 8 / 4 * 4 = 8, 4 give 4, and 0 stays 0.
  const int rounded = (facts.bands + 3) / 4 * 4;
  words[0] = facts.position;
  words[1] = 4;
  words[2] = facts.satellite;
  words[3] = facts.iyd;
  words[4] = facts.hms;
  words[5] = 1;
  words[6] = 1;
  words[8] = facts.lines;
  words[9] = facts.elements;
  words[10] = facts.bytesPerValue;
  words[11] = facts.lineResolution;
  words[12] = facts.elementResolution;
  words[13] = facts.bands;
  words[14] = rounded;
  words[16] = facts.iyd;
  words[17] = facts.hms;
  words[18] = facts.bandMapLow;
  words[19] = facts.bandMapHigh;
  words[33] = facts.word33;
  words[34] = 256;
  words[50] = rounded;
  if (facts.sourceType != nullptr)
    std::memcpy(&words[kDirSourceType], facts.sourceType, 4);
  // Copies four bytes without the terminating NUL, which would spill into the next word.
  std::memcpy(&words[kDirCalType], "RAW ", 4);
  words[kDirWord1280] = kDirValue1280;
  words[60] = facts.smallConstant;
  words[kDirWord768] = kDirValue768;
}

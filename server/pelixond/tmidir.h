// tmidir.h - the image directory and the comment cards pelixond sends for one TMI file.
//
// The netCDF side (tmiscan.h) gathers a TmiImage from the open file; this unit turns it and
// the file's table entry into the 64 directory words (through the directory both servers fill,
// directory.h) and gives the style of its cards (cards.h). No netCDF type appears.
#ifndef PELIXOND_TMIDIR_H
#define PELIXOND_TMIDIR_H

#include <cstdint>

#include "../common/footprint.h"
#include "cards.h"
#include "tmitable.h"

// The nine channels of a TMI file, in the order they are tested: channel i is band i + 1 and
// bit i of word 18.
constexpr int kTmiChannels = 9;
extern const char *const kTmiChannelVariables[kTmiChannels]; // "tmi_10v" ... "tmi_85h"

// Satellite number of every TMI file.
constexpr int kTmiSatellite = 220;
// Characters per card, and the most cards an image gets: six fixed cards, and with AUX three
// more per channel.
constexpr int kTmiCardLen = 80;
constexpr int kTmiMaxCards = 6 + 3 * kTmiChannels;
// Computed resolutions (km) the cards report.
constexpr float kTmiLatResKm = 6.0f;
constexpr float kTmiLonResKm = 3.0f;

// What the second pass reads from one file. Everything is reset per file: a value the file
// does not provide stays 0.
struct TmiImage {
  int bands[kTmiChannels] = {}; // band numbers of the channels present, in table order
  int nbands = 0;
  float centreLat = 0.0f; // lat_hi at the centre, in degrees
  float centreLon = 0.0f; // lon_hi at the centre, in degrees
  // Lines, elements and bytes per value of the last coordinate variable read successfully;
  // all 0 when neither could be read.
  int coordLines = 0;
  int coordElements = 0;
  int coordValueSize = 0;
  // The swath's outline from the whole lat_hi and lon_hi grids (lines x elements of the first
  // pass); count 0 when either is missing, holds another number of values, is too large or
  // gives no usable outline. Last, so the values before it keep their places in the record.
  Outline outline = {};
};

// Word 33: 1280 + 2 x lines x elements x valueSize + 52 (4826932 for 2900 x 208 x 4), or
// 1332 without a coordinate read. 0 when the value would not fit 32 bits.
int32_t TmiWord33(const TmiImage &image);

// Fills the 64 words of an image directory (host order, cleared first) for the file of
// entry at position p, and traces "DIRECTORY[i]=v" for every word. Word 63 is left 0 for
// the card builder.
void FillTmiDirectory(int32_t *words, int position, const TmiEntry &entry, const TmiImage &image);

// pelixond's cards for the card writer both servers share (cards.h): kTmiMaxCards in the
// area, up to kTmiChannels bands, the resolution of cards 5 and 6 in whole kilometres, and
// three units (RAW, TEMP, BRIT) for every band.
extern const CardStyle kTmiCardStyle;

#endif

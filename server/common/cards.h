// cards.h - the comment cards both servers send after each image directory: six navigation
// cards (centre and resolution) and, with the auxiliary option, the calibration units each band
// offers. What the servers do differently is data in a CardStyle: the size of the card area and
// of the band list, how cards 5 and 6 write the resolution, and which units a band offers.
#ifndef SERVER_COMMON_CARDS_H
#define SERVER_COMMON_CARDS_H

#include <cstdint>

// One calibration unit: a four-character code and its name.
struct CardUnit {
  const char *code;
  const char *name;
};

// The calibration units one band offers, in card order.
struct CardUnits {
  const CardUnit *unit;
  int count;
};

// How cards 5 and 6 ("Latitude resolution (km) = ...") write the resolution.
enum class CardResolution {
  kDecimals, // printf %f of the value, as cards 2 and 4 write it
  kWholeKm   // the value truncated to a whole number (%d); values past the int range are held
             // at its nearest end, a NaN gives 0
};

// What one server's cards look like.
struct CardStyle {
  int maxCards;                // cards the area holds (at most TV_MAX_CARDS of tv/reply.h)
  int maxBands;                // entries of the band list; a larger word 13 reads no further
  CardResolution resolution;   // cards 5 and 6
  CardUnits (*unitsOf)(int b); // the calibration units band b offers
};

// Writes the six navigation cards and, when aux is set, the calibration-unit cards of the
// first n bands (n = word 13 of the directory, at most style.maxBands) into cards, from card
// 0, and adds the number written to word 63 of the directory. cards holds style.maxCards cards
// of 80 characters; writing stops there. Returns 0.
int WriteImageCards(const CardStyle &style, int32_t *words, const int *bands, float centreLat,
                    float centreLon, float latResKm, float lonResKm, char *cards, int aux);

#endif

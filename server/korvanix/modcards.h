// modcards.h - the comment cards korvanix sends after each MODIS image directory, written by
// the card writer both servers share (cards.h) in korvanix's style.
#ifndef KORVANIX_MODCARDS_H
#define KORVANIX_MODCARDS_H

#include <cstdint>

#include "cards.h"

// Cards the card area holds; no image ever gets more.
constexpr int kModsMaxCards = 300;
// Characters per card.
constexpr int kModsCardLen = 80;

// korvanix's cards: 300 in the area, up to 38 bands, the resolution of cards 5 and 6 with
// decimals, and per band the units of its class (reflective bands 1-19, 26, 37 and 38: RAW,
// REF, RERA, BRIT; emissive bands: RAW, RAD, RADN, TEMP, BRIT).
extern const CardStyle kModsCardStyle;

// Writes the six navigation cards and, when aux is set, the calibration-unit cards of the
// first n bands (n = word 13 of the directory, at most 38) into cards, from card 0, and adds
// the number written to word 63 of the directory. cards holds kModsMaxCards cards of 80
// characters; writing stops there. Returns 0.
int GetModsCards(int32_t *words, const int *bands, float centreLat, float centreLon, float latResKm,
                 float lonResKm, char *cards, int aux);

#endif

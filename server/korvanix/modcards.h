// modcards.h - the comment cards korvanix sends after each MODIS image directory.
#ifndef KORVANIX_MODCARDS_H
#define KORVANIX_MODCARDS_H

#include <cstdint>

// Cards the card area holds; no image ever gets more.
constexpr int kModsMaxCards = 300;
// Characters per card.
constexpr int kModsCardLen = 80;

// Writes the six navigation cards and, when aux is set, the calibration-unit cards of the
// first n bands (n = word 13 of the directory, at most 38) into cards, from card 0, and adds
// the number written to word 63 of the directory. cards holds kModsMaxCards cards of 80
// characters; writing stops there. Returns 0.
int GetModsCards(int32_t *words, const int *bands, float centreLat, float centreLon, float latResKm,
                 float lonResKm, char *cards, int aux);

#endif

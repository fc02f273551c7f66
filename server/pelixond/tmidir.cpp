// tmidir.cpp - the directory words and comment cards of a TMI image. Exports the channel
// table, TmiWord33, FillTmiDirectory and GetModsCards; the card writer is file-local.
#include "tmidir.h"

#include <cstring>
#include <limits>

#include "tv/daytime.h"
#include "tv/driver.h"
#include "tv/reply.h"

const char *const kTmiChannelVariables[kTmiChannels] = {"tmi_10v", "tmi_10h", "tmi_19v",
                                                        "tmi_19h", "tmi_22v", "tmi_37v",
                                                        "tmi_37h", "tmi_85v", "tmi_85h"};

namespace {

// Words 24-31: the description, 25 characters and seven NUL bytes.
constexpr char kDescription[] = "TRMM MICROWAVE INSTRUMENT";
static_assert(sizeof kDescription <= 32);

struct Unit {
  const char *code; // four characters
  const char *name;
};
constexpr Unit kUnits[] = {
    {"RAW ", "SCALED INTEGERS"}, {"TEMP", "TEMPERATURE"}, {"BRIT", "BRIGHTNESS"}};

void PutText(int32_t *words, int word, const char *text, size_t n) {
  std::memcpy(reinterpret_cast<char *>(words + word), text, n);
}

} // namespace

int32_t TmiWord33(const TmiImage &image) {
  // Two dimensions of up to 2^31 times 2 and the value size can pass 2^63: such a grid gives
  // 0 like any other that does not fit, never a wrapped product.
  int64_t v = 0;
  if (__builtin_mul_overflow(2 * static_cast<int64_t>(image.coordLines) * image.coordElements,
                             image.coordValueSize, &v) ||
      __builtin_add_overflow(v, 1280 + 52, &v) || v > std::numeric_limits<int32_t>::max() ||
      v < std::numeric_limits<int32_t>::min())
    return 0;
  return static_cast<int32_t>(v);
}

void FillTmiDirectory(int32_t *words, int position, const TmiEntry &entry, const TmiImage &image) {
  std::memset(words, 0, kDirWords * sizeof(int32_t));
  int iyd = 0;
  (void)Tvcydtoiyd(entry.date, &iyd); // always written; the date need not be a valid one
  int nbands = image.nbands < 0 ? 0 : image.nbands > kTmiChannels ? kTmiChannels : image.nbands;
  int32_t map = 0;
  for (int i = 0; i < nbands; ++i)
    if (image.bands[i] >= 1 && image.bands[i] <= 32)
      map |= static_cast<int32_t>(1u << (image.bands[i] - 1));

  words[0] = position;
  words[1] = 4;
  words[2] = kTmiSatellite;
  words[3] = iyd;
  words[4] = entry.time;
  words[5] = 1;
  words[6] = 1;
  words[8] = entry.lines;
  words[9] = entry.elements;
  words[10] = 2;
  words[11] = 1;
  words[12] = 1;
  words[13] = nbands;
  words[14] = (nbands + 3) / 4 * 4;
  words[16] = iyd;
  words[17] = entry.time;
  words[18] = map;
  PutText(words, kDirText, kDescription, sizeof kDescription - 1);
  words[33] = TmiWord33(image);
  words[34] = 256;
  words[50] = words[14];
  PutText(words, kDirSourceType, "TMI ", 4);
  PutText(words, kDirCalType, "RAW ", 4);
  words[59] = 1280;
  words[60] = 2;
  words[62] = 768;
  for (int i = 0; i < kDirWords; ++i)
    T0drvtrace("%s   DIRECTORY[%d]=%d", kTmiSelf, i, words[i]);
}

int GetModsCards(int32_t *words, const int *bands, float centreLat, float centreLon, float latResKm,
                 float lonResKm, char *cards, int aux) {
  int count = 0;
  T0drvcard(cards, kTmiMaxCards, &count, "Center latitude = %f", static_cast<double>(centreLat));
  T0drvcard(cards, kTmiMaxCards, &count, "Computed Latitude resolution (km) = %f",
            static_cast<double>(latResKm));
  T0drvcard(cards, kTmiMaxCards, &count, "Center longitude = %f", static_cast<double>(centreLon));
  T0drvcard(cards, kTmiMaxCards, &count, "Computed Longitude resolution (km) = %f",
            static_cast<double>(lonResKm));
  T0drvcard(cards, kTmiMaxCards, &count, "Latitude resolution (km) = %d",
            static_cast<int>(latResKm));
  T0drvcard(cards, kTmiMaxCards, &count, "Longitude resolution (km) = %d",
            static_cast<int>(lonResKm));
  if (aux != 0) {
    int n = words[13];
    if (n > kTmiChannels)
      n = kTmiChannels;
    for (int i = 0; i < n; ++i)
      for (const Unit &u : kUnits)
        T0drvcard(cards, kTmiMaxCards, &count, "Valid calibration unit for band %d = %s \"%s\"",
                  bands[i], u.code, u.name);
  }
  words[kDirCardCount] += count;
  return 0;
}

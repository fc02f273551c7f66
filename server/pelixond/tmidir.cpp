// tmidir.cpp - the directory words and the card style of a TMI image. Exports the channel
// table, TmiWord33, FillTmiDirectory and kTmiCardStyle.
#include "tmidir.h"

#include <cstring>
#include <iterator>
#include <limits>

#include "directory.h"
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

constexpr CardUnit kUnits[] = {
    {"RAW ", "SCALED INTEGERS"}, {"TEMP", "TEMPERATURE"}, {"BRIT", "BRIGHTNESS"}};

// Every channel offers the same units.
CardUnits UnitsOf(int) { return {kUnits, static_cast<int>(std::size(kUnits))}; }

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
  int iyd = 0;
  (void)Tvcydtoiyd(entry.date, &iyd); // always written; the date need not be a valid one
  int nbands = image.nbands < 0 ? 0 : image.nbands > kTmiChannels ? kTmiChannels : image.nbands;
  int32_t map = 0;
  for (int i = 0; i < nbands; ++i)
    if (image.bands[i] >= 1 && image.bands[i] <= 32)
      map |= static_cast<int32_t>(1u << (image.bands[i] - 1));

  ImageFacts facts;
  facts.position = position;
  facts.satellite = kTmiSatellite;
  facts.iyd = iyd;
  facts.hms = entry.time;
  facts.lines = entry.lines;
  facts.elements = entry.elements;
  facts.bytesPerValue = 2;
  facts.lineResolution = 1;
  facts.elementResolution = 1;
  facts.bands = nbands;
  facts.bandMapLow = map;
  facts.word33 = TmiWord33(image);
  facts.sourceType = "TMI ";
  facts.smallConstant = 2;
  FillImageDirectory(words, facts);
  PutText(words, kDirText, kDescription, sizeof kDescription - 1);
  for (int i = 0; i < kDirWords; ++i)
    T0drvtrace("%s   DIRECTORY[%d]=%d", kTmiSelf, i, words[i]);
}

const CardStyle kTmiCardStyle = {kTmiMaxCards, kTmiChannels, CardResolution::kWholeKm, UnitsOf};

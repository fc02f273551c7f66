// options.h - the request options both directory servers read from the current command:
// BAND (validated and traced only), the positions, TIME, DAY, SS and AUX, each traced as it
// is read. What the servers do differently is data in OptionRules: the highest band number,
// how the last band defaults, and which trace lines appear.
#ifndef SERVER_COMMON_OPTIONS_H
#define SERVER_COMMON_OPTIONS_H

#include "tv/driver.h"

// The BAND trace line.
enum class BandTrace {
  kAlways,    // "bband=<b>  eband=<e>" on every request (1 and the highest band without BAND)
  kAllOrGiven // "Looking for ALL bands" for ALL, "bband=<b>  eband=<e>" for given bands,
              // nothing without BAND
};

// How one server reads and traces its options.
struct OptionRules {
  int maxBand;                // the highest band number BAND accepts
  int lastBandFromFirst;      // 1: the last band ranges from the first band, not from 1
  BandTrace bandTrace;        // the BAND trace line
  bool rangesTracedWhenGiven; // TIME, DAY and SS traced only when given (else always, with
                              // the -1 defaults when absent)
};

// The options of one request.
struct RequestOptions {
  T0DrvWalk walk{};
  T0DrvRange time{};
  T0DrvRange day{};
  T0DrvRange ss{};
  int aux = 0;
};

// Reads and traces the options of req's current command into *out, for self's trace lines
// ("<self>   bPos: <b>, ePos: <e>", "<self>   value for AUX flag: <a>", ...). Returns 0;
// kDrvFailed with the status in req's block when BAND (-34 "Invalid band number specified")
// or a position (-30) is invalid.
[[nodiscard]] int ReadRequestOptions(const char *self, const OptionRules &rules, T0DrvRequest *req,
                                     RequestOptions *out);

#endif

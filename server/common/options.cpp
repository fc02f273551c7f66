// options.cpp - the request options as both servers read and trace them (options.h). Exports
// ReadRequestOptions.
#include "options.h"

#include "tv/service.h"

int ReadRequestOptions(const char *self, const OptionRules &rules, T0DrvRequest *req,
                       RequestOptions *out) {
  // BAND: validated and traced; every directory reports the bands its file holds.
  int bband = 0, eband = 0;
  const int bands = T0drvbands(rules.maxBand, rules.lastBandFromFirst, &bband, &eband);
  if (bands < 0) {
    T0sxSetStatus(req->block, kDrvStatusBadBand, "Invalid band number specified");
    return kDrvFailed;
  }
  if (rules.bandTrace == BandTrace::kAllOrGiven && bands == kDrvBandsAll)
    T0drvtrace("%s   Looking for ALL bands", self);
  else if (rules.bandTrace == BandTrace::kAlways || bands == kDrvBandsGiven)
    T0drvtrace("%s   bband=%d  eband=%d", self, bband, eband);

  // Positions: ALL, a range counting up from the beginning, or counting back from the last.
  if (T0drvpositions(req->nkept, req->block, &out->walk) != 0)
    return kDrvFailed;
  T0drvtrace("%s   bPos: %d, ePos: %d", self, out->walk.first, out->walk.last);

  const bool always = !rules.rangesTracedWhenGiven;
  if (T0drvtimeopt(&out->time) != 0 || always)
    T0drvtrace("%s   bTime: %d, eTime: %d", self, out->time.first, out->time.last);
  if (T0drvdayopt(&out->day) != 0 || always)
    T0drvtrace("%s   bDate: %d, eDate: %d", self, out->day.first, out->day.last);
  if (T0drvssopt(&out->ss) != 0 || always)
    T0drvtrace("%s   bSS: %d, eSS: %d", self, out->ss.first, out->ss.last);
  out->aux = T0drvauxopt();
  T0drvtrace("%s   value for AUX flag: %d", self, out->aux);
  return 0;
}

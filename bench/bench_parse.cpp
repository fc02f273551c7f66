// What one request costs in the command-text layer: parse a typical request, make it the
// current command and fetch its options the way the MODIS server does.
#include "tv/argfetch.h"
#include "tv/argparse.h"

#include <benchmark/benchmark.h>

namespace {

// Entries 0 to 3 of the positional group are MODIS, L1B, 1 and 5. SS is absent, so its fetch takes
// the default.
constexpr const char *kRequest =
    "MODIS L1B 1 5 DAY=2005123 TIME=12:00 13:00 BAND=ALL AUX=YES TRACE=0";

// Freeing is timed along with parsing, so no handle outlives its pass.
void BM_ParseRequest(benchmark::State &state) {
  for (auto _ : state) {
    int h = T0cmdparse(kRequest, nullptr);
    benchmark::DoNotOptimize(h);
    (void)Tvargfree(h);
  }
}
BENCHMARK(BM_ParseRequest);

void BM_ParseAndFetchOptions(benchmark::State &state) {
  for (auto _ : state) {
    int h = T0cmdparse(kRequest, nullptr);
    // The fetches below read handle 0, so the parse must become the current command first.
    if (h < 0 || T0cmdput(h) < 0) {
      state.SkipWithError("request did not parse");
      break;
    }
    const char *group = nullptr, *descr = nullptr, *band = nullptr, *aux = nullptr;
    // The begin fetch precedes end because it supplies its default. A minimum of 1 with maximum 0
    // switches the range test off.
    int begin = 0, end = 0, day = 0, t0 = 0, t1 = 0, trace = 0, ss = 0;
    (void)Tvargstr(0, "", 0, "", &group);
    (void)Tvargstr(0, "", 1, "", &descr);
    (void)Tvargint(0, "", 2, 1, 1, 0, &begin, nullptr);
    (void)Tvargint(0, "", 3, begin, 1, 0, &end, nullptr);
    (void)Tvargiyd(0, "DAY", 1, 0, 1, 0, &day, nullptr);
    (void)Tvargihr(0, "TIM.E", 1, 0, 0, 235959, &t0, nullptr);
    (void)Tvargihr(0, "TIM.E", 2, 235959, 0, 235959, &t1, nullptr);
    (void)Tvargstr(0, "BAN.D", 1, "ALL", &band);
    (void)Tvargstr(0, "AUX", 1, "NO", &aux);
    (void)Tvargint(0, "SS", 1, 0, 1, 0, &ss, nullptr);
    (void)Tvargint(0, "TRACE", 1, 0, 1, 0, &trace, nullptr);
    // Here the sum is 2005123 + 120000 + 130000 + 5 = 2255128.
    benchmark::DoNotOptimize(day + t0 + t1 + end + trace + ss);
    // The text is borrowed, so it is used before the free.
    benchmark::DoNotOptimize(band);
    (void)Tvargfree(0);
  }
}
BENCHMARK(BM_ParseAndFetchOptions);

} // namespace

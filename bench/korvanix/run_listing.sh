#!/usr/bin/env bash
# Times a full korvanix listing ("MODIS L1B ALL") over a store of fixture granules against
# korvanix-hdf-baseline, which makes only the HDF4 calls the listing needs, on the same files.
#
#   bench/korvanix/run_listing.sh [BUILD_DIR] [GRANULES] [ROUNDS]
#
# BUILD_DIR (default build/bench-korvanix) is configured as a Release build without
# sanitizers when it does not exist yet; only the three programs needed are built.
# Prints the best wall time of each side over ROUNDS runs (default 5) and their ratio.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench-korvanix}
granules=${2:-300}
rounds=${3:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target korvanix modis-fixture korvanix-hdf-baseline >/dev/null
bin=$build/bin

site=$(mktemp -d "${TMPDIR:-/tmp}/korvanix-bench-XXXXXX")
trap 'rm -rf "$site"' EXIT
mkdir "$site/store"
"$bin/modis-fixture" store "$site/store" "$granules"
printf 'N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,MASK=%s/store/*.hdf\n' "$site" >"$site/RESOLV.SRV"

# Best of ROUNDS wall times, in seconds, of the command given.
best() {
  local best_t="" t0 t1 t
  for ((i = 0; i < rounds; i++)); do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best_t" ] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then
      best_t=$t
    fi
  done
  echo "$best_t"
}

listing() {
  (cd "$site" && env -i PATH="$PATH" TVPATH="$site" \
    "$bin/korvanix" 16777343 0 0 0 0 0 "MODIS L1B ALL")
}
baseline() {
  "$bin/korvanix-hdf-baseline" "$site"/store/*.hdf
}

# The listing must send every granule before its time means anything.
bytes=$(listing | wc -c)
expect=$((granules * 744 + 96)) # per granule: count, image number, directory, 6 cards
if [ "$bytes" -ne "$expect" ]; then
  echo "run_listing: the listing sent $bytes bytes, expected $expect" >&2
  exit 1
fi

t_list=$(best listing)
t_base=$(best baseline)
awk -v n="$granules" -v l="$t_list" -v b="$t_base" \
  'BEGIN { printf "granules %d  listing %.4f s  hdf-only %.4f s  ratio %.2f\n", n, l, b, l / b }'

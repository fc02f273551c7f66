#!/usr/bin/env bash
# Times a full pelixond listing ("TMI STORE ALL") over a store of fixture files against
# pelixond-nc-baseline, which makes only the netCDF calls the listing needs, on the same files.
#
#   bench/pelixond/run_listing.sh [BUILD_DIR] [FILES] [ROUNDS]
#
# BUILD_DIR (default build/bench-pelixond) is configured as a Release build without
# sanitizers when it does not exist yet; only the three programs needed are built.
# Prints the best wall time of each side over ROUNDS runs (default 5) and their ratio.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench-pelixond}
files=${2:-300}
rounds=${3:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target pelixond tmi-fixture pelixond-nc-baseline >/dev/null
bin=$build/bin

site=$(mktemp -d "${TMPDIR:-/tmp}/pelixond-bench-XXXXXX")
trap 'rm -rf "$site"' EXIT
mkdir "$site/store"
"$bin/tmi-fixture" store "$site/store" "$files"
printf 'N1=TMI,N2=STORE,TYPE=IMAGE,K=TMI,MASK=%s/store/*.nc\n' "$site" >"$site/RESOLV.SRV"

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
    "$bin/pelixond" 16777343 0 0 0 0 0 "TMI STORE ALL")
}
baseline() {
  "$bin/pelixond-nc-baseline" "$site"/store/*.nc
}

# The listing must send every file before its time means anything.
bytes=$(listing | wc -c)
expect=$((files * 744 + 96)) # per file: count, image number, directory, 6 cards
if [ "$bytes" -ne "$expect" ]; then
  echo "run_listing: the listing sent $bytes bytes, expected $expect" >&2
  exit 1
fi

t_list=$(best listing)
t_base=$(best baseline)
awk -v n="$files" -v l="$t_list" -v b="$t_base" \
  'BEGIN { printf "files %d  listing %.4f s  netcdf-only %.4f s  ratio %.2f\n", n, l, b, l / b }'

#!/usr/bin/env bash
# Times a full listing ("<GROUP> <DESCRIPTOR> ALL") of one directory server over a store of
# fixture files against a baseline program that makes only the data-library calls the listing
# needs, on the same files. Called by bench/korvanix/run_listing.sh and
# bench/pelixond/run_listing.sh, which name the server through these variables:
#
#   LISTING_SERVER      server program (korvanix, pelixond)
#   LISTING_FIXTURE     fixture writer that makes the store ("<fixture> store <dir> <count>")
#   LISTING_BASELINE    baseline program, given the store's files
#   LISTING_EXT         file name ending of the store's files (hdf, nc)
#   LISTING_TABLE       RESOLV.SRV line without its mask ("N1=...,N2=...,TYPE=...,K=...")
#   LISTING_REQUEST     request text of the listing
#   LISTING_UNIT        what the store holds, for the report (granules, files)
#   LISTING_BASE_LABEL  the baseline's name in the report (hdf-only, netcdf-only)
#
#   <caller> [BUILD_DIR] [COUNT] [ROUNDS]
#
# BUILD_DIR (default build/bench-<server>) is configured as a Release build without
# sanitizers when it does not exist yet; only the three programs needed are built.
# Prints the best wall time of each side over ROUNDS runs (default 5) and their ratio.
set -euo pipefail
for v in LISTING_SERVER LISTING_FIXTURE LISTING_BASELINE LISTING_EXT LISTING_TABLE \
  LISTING_REQUEST LISTING_UNIT LISTING_BASE_LABEL; do
  if [ -z "${!v:-}" ]; then
    echo "listing.sh: $v is not set (run bench/<server>/run_listing.sh)" >&2
    exit 2
  fi
done
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench-$LISTING_SERVER}
count=${2:-300}
rounds=${3:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target "$LISTING_SERVER" "$LISTING_FIXTURE" "$LISTING_BASELINE" \
  >/dev/null
bin=$(cd "$build/bin" && pwd) # absolute: the listing runs in the site directory

site=$(mktemp -d "${TMPDIR:-/tmp}/$LISTING_SERVER-bench-XXXXXX")
trap 'rm -rf "$site"' EXIT
mkdir "$site/store"
"$bin/$LISTING_FIXTURE" store "$site/store" "$count"
printf '%s,MASK=%s/store/*.%s\n' "$LISTING_TABLE" "$site" "$LISTING_EXT" >"$site/RESOLV.SRV"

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
    "$bin/$LISTING_SERVER" 16777343 0 0 0 0 0 "$LISTING_REQUEST")
}
baseline() {
  "$bin/$LISTING_BASELINE" "$site"/store/*."$LISTING_EXT"
}

# The listing must send every file before its time means anything.
bytes=$(listing | wc -c)
expect=$((count * 744 + 96)) # per file: count, image number, directory, 6 cards
if [ "$bytes" -ne "$expect" ]; then
  echo "run_listing: the listing sent $bytes bytes, expected $expect" >&2
  exit 1
fi

t_list=$(best listing)
t_base=$(best baseline)
awk -v n="$count" -v l="$t_list" -v b="$t_base" -v u="$LISTING_UNIT" \
  -v bl="$LISTING_BASE_LABEL" \
  'BEGIN { printf "%s %d  listing %.4f s  %s %.4f s  ratio %.2f\n", u, n, l, bl, b, l / b }'

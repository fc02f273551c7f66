#!/usr/bin/env bash
# The scan index benchmark: the same full listing of each server ("MODIS L1B ALL" over
# granules, "TMI ALL ALL" over TMI files) without the index (TVSCANINDEX=off), with a cold
# index (removed before every run, so the run examines every file and fills it) and with a
# warm index, over stores of N files; every reply is compared with cmp against the listing
# without the index in the same run. A bare program that expands the mask and stats every
# file (scanindex-stat-floor) gives the floor a listing that reads no file can approach. The
# data-library baselines (korvanix-hdf-baseline, pelixond-nc-baseline: the library calls of a
# listing and nothing else) run on the same stores: with two counts or more, each server's
# cost per file without the index (the slope of its listing between the smallest and the
# largest store) is set against the baseline's slope.
#
#   bench/scanindex/run_index.sh [BUILD_DIR] [COUNTS] [ROUNDS]
#
# BUILD_DIR (default build/bench-index) is configured as a Release build without sanitizers
# and tests when it does not exist yet; only the programs needed are built. COUNTS (default
# "200 1000") are the store sizes, ROUNDS (default 7) the runs of each side, whose median
# wall time is printed with the ratios: off / warm, cold / off, warm / floor, off / baseline.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench-index}
counts=${2:-200 1000}
rounds=${3:-7}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target korvanix pelixond sample-modis-writer sample-tmi-writer \
  scanindex-stat-floor korvanix-hdf-baseline pelixond-nc-baseline >/dev/null
bin=$(cd "$build/bin" && pwd)

site=$(mktemp -d "${TMPDIR:-/tmp}/scanindex-bench-XXXXXX")
trap 'rm -rf "$site"' EXIT
cd "$site"

# Median of ROUNDS wall times, in seconds, of the command given (run in the site; before each
# run, the command in $BEFORE, when set, is run untimed). The clock is bash's own
# (EPOCHREALTIME) and the command runs without a subshell, so that the figures hold no fork of
# the script's own: the floor and a warm listing are a few milliseconds.
median() {
  local times=() t0 t1
  for ((i = 0; i < rounds; i++)); do
    if [ -n "${BEFORE:-}" ]; then eval "$BEFORE"; fi
    t0=$EPOCHREALTIME
    "$@" >/dev/null
    t1=$EPOCHREALTIME
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { printf "%.6f", a[int((NR + 1) / 2)] }'
}

# One listing of server for request with TVSCANINDEX=$1, its reply on descriptor 1 (the
# script runs in the site).
listing() {
  env -i PATH=/usr/bin:/bin TVPATH="$site" TVSCANINDEX="$1" \
    "$bin/$server" 16777343 0 0 0 0 0 "$request"
}

printf '%-9s %6s %10s %10s %10s %10s %10s   %8s %8s %8s %8s\n' server files off_s cold_s \
  warm_s floor_s base_s off/warm cold/off warm/floor off/base
declare -A off_at base_at
for count in $counts; do
  for server in korvanix pelixond; do
    rm -rf "$site/store" "$site/index.db"*
    mkdir "$site/store"
    if [ "$server" = korvanix ]; then
      "$bin/sample-modis-writer" store "$site/store" "$count"
      ext=hdf
      baseline=korvanix-hdf-baseline
      request="MODIS L1B ALL"
      printf 'N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,MASK=%s/store/*.hdf\n' "$site" >"$site/RESOLV.SRV"
    else
      "$bin/sample-tmi-writer" store "$site/store" "$count"
      ext=nc
      baseline=pelixond-nc-baseline
      request="TMI ALL ALL"
      printf 'N1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=%s/store/*.nc\n' "$site" >"$site/RESOLV.SRV"
    fi
    # The replies, compared byte for byte before anything is timed.
    listing off >"$site/off.reply"
    rm -f "$site/index.db"*
    listing "$site/index.db" >"$site/cold.reply"
    listing "$site/index.db" >"$site/warm.reply"
    cmp "$site/off.reply" "$site/cold.reply"
    cmp "$site/off.reply" "$site/warm.reply"
    [ "$(stat -c %s "$site/off.reply")" -gt 1000 ] || { echo "no images listed" >&2; exit 1; }

    t_off=$(median listing off)
    t_cold=$(BEFORE='rm -f "$site/index.db"*' median listing "$site/index.db")
    t_warm=$(median listing "$site/index.db")
    t_floor=$(median "$bin/scanindex-stat-floor" "$site/store/*.$ext")
    files=("$site"/store/*."$ext")
    t_base=$(median "$bin/$baseline" "${files[@]}")
    listing "$site/index.db" | cmp - "$site/off.reply"
    off_at[$server:$count]=$t_off
    base_at[$server:$count]=$t_base
    awk -v s="$server" -v n="$count" -v o="$t_off" -v c="$t_cold" -v w="$t_warm" -v f="$t_floor" \
      -v b="$t_base" \
      'BEGIN { printf "%-9s %6d %10.4f %10.4f %10.4f %10.4f %10.4f   %7.1fx %7.2fx %7.1fx %7.2fx\n", s, n, o, c, w, f, b, o / w, c / o, w / f, o / b }'
  done
done
set -- $counts
if [ $# -ge 2 ]; then
  lo=$1
  hi=${!#}
  for server in korvanix pelixond; do
    awk -v s="$server" -v lo="$lo" -v hi="$hi" -v ol="${off_at[$server:$lo]}" \
      -v oh="${off_at[$server:$hi]}" -v bl="${base_at[$server:$lo]}" -v bh="${base_at[$server:$hi]}" \
      'BEGIN { so = (oh - ol) / (hi - lo) * 1000; sb = (bh - bl) / (hi - lo) * 1000;
               printf "%-9s per file between %d and %d files, without the index: %.3f ms, baseline %.3f ms, ratio %.2fx\n", s, lo, hi, so, sb, so / sb }'
  done
fi
echo "replies: off, cold and warm identical (cmp) for every store"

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
# largest store) is set against the baseline's slope. pelixond's baseline opens each file once
# per pass, as a traced or filtered listing does; its slope is also set against the baseline
# with one open per file (--one-open), which is what the untraced full listing timed here does.
#
#   bench/scanindex/run_index.sh [BUILD_DIR] [COUNTS] [ROUNDS]
#
# BUILD_DIR (default build/bench-index) is configured as a Release build without sanitizers
# and tests when it does not exist yet; only the programs needed are built. COUNTS (default
# "200 1000") are the store sizes, ROUNDS (default 7) the rounds. A round runs every side of
# every store of one server once, one after the other, so that a machine whose speed drifts
# slows all sides of a round alike: each ratio (off / warm, cold / off, warm / floor,
# off / baseline, and the slopes) is taken within a round, and the median over the rounds is
# printed beside the median wall times.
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

# The wall time, in seconds, of the command given, its output thrown away. The clock is
# bash's own (EPOCHREALTIME) and the command runs without a subshell, so that the figure holds
# no fork of the script's own: the floor and a warm listing are a few milliseconds.
timed() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { printf "%.6f", a[int((NR + 1) / 2)] }'
}

# a / b for each pair of the two lists (names of arrays), then their median.
median_ratio() {
  local -n num=$1 den=$2
  local r=() i
  for i in "${!num[@]}"; do
    r+=("$(awk -v a="${num[$i]}" -v b="${den[$i]}" 'BEGIN { printf "%.6f", a / b }')")
  done
  median "${r[@]}"
}

# One listing by $server of $request in store $1 with TVSCANINDEX=$2, its reply on descriptor 1.
# env runs in the C locale, so that it loads no locale files of its own before the server
# starts (a few milliseconds here, which the floor does not pay).
listing() {
  LC_ALL=C env -i PATH=/usr/bin:/bin TVPATH="$site/$1" TVSCANINDEX="$2" \
    "$bin/$server" 16777343 0 0 0 0 0 "$request"
}

# Per round, the time of the largest store less that of the smallest, of the times in the
# array named $1 (keyed count:round), into the array named $2.
deltas() {
  local -n times=$1 into=$2
  local i
  into=()
  for ((i = 0; i < rounds; i++)); do
    into+=("$(awk -v a="${times[$hi:$i]}" -v b="${times[$lo:$i]}" 'BEGIN { printf "%.6f", a - b }')")
  done
}

printf '%-9s %6s %10s %10s %10s %10s %10s   %8s %8s %8s %8s\n' server files off_s cold_s \
  warm_s floor_s base_s off/warm cold/off warm/floor off/base
slopes=()
set -- $counts
lo=$1
hi=${!#}
for server in korvanix pelixond; do
  if [ "$server" = korvanix ]; then
    writer=sample-modis-writer ext=hdf baseline=korvanix-hdf-baseline request="MODIS L1B ALL"
    table="N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS" once=()
  else
    writer=sample-tmi-writer ext=nc baseline=pelixond-nc-baseline request="TMI ALL ALL"
    table="N1=TMI,N2=ALL,TYPE=IMAGE,K=TMI" once=(--one-open)
  fi
  # A site per store, its replies compared byte for byte before anything is timed.
  for count in $counts; do
    rm -rf "$site/$count"
    mkdir -p "$site/$count/store"
    "$bin/$writer" store "$site/$count/store" "$count"
    printf '%s,MASK=%s/%s/store/*.%s\n' "$table" "$site" "$count" "$ext" >"$site/$count/RESOLV.SRV"
    cd "$site/$count"
    listing "$count" off >off.reply
    listing "$count" "$site/$count/index.db" >cold.reply
    listing "$count" "$site/$count/index.db" >warm.reply
    cmp off.reply cold.reply
    cmp off.reply warm.reply
    [ "$(stat -c %s off.reply)" -gt 1000 ] || { echo "no images listed" >&2; exit 1; }
    cd "$site"
  done
  declare -A off cold warm floor base base1
  for ((i = 0; i < rounds; i++)); do
    for count in $counts; do
      cd "$site/$count"
      off[$count:$i]=$(timed listing "$count" off)
      rm -f index.db*
      cold[$count:$i]=$(timed listing "$count" "$site/$count/index.db")
      warm[$count:$i]=$(timed listing "$count" "$site/$count/index.db")
      floor[$count:$i]=$(timed "$bin/scanindex-stat-floor" "$site/$count/store/*.$ext")
      files=("$site/$count"/store/*."$ext")
      base[$count:$i]=$(timed "$bin/$baseline" "${files[@]}")
      if [ ${#once[@]} -gt 0 ]; then
        base1[$count:$i]=$(timed "$bin/$baseline" "${once[@]}" "${files[@]}")
      fi
      cd "$site"
    done
  done
  for count in $counts; do
    cd "$site/$count"
    listing "$count" "$site/$count/index.db" | cmp - off.reply
    cd "$site"
    o=() c=() w=() f=() b=()
    for ((i = 0; i < rounds; i++)); do
      o+=("${off[$count:$i]}") c+=("${cold[$count:$i]}") w+=("${warm[$count:$i]}")
      f+=("${floor[$count:$i]}") b+=("${base[$count:$i]}")
    done
    printf '%-9s %6d %10.4f %10.4f %10.4f %10.4f %10.4f   %7.1fx %7.2fx %7.1fx %7.2fx\n' \
      "$server" "$count" "$(median "${o[@]}")" "$(median "${c[@]}")" "$(median "${w[@]}")" \
      "$(median "${f[@]}")" "$(median "${b[@]}")" "$(median_ratio o w)" \
      "$(median_ratio c o)" "$(median_ratio w f)" "$(median_ratio o b)"
  done
  if [ "$lo" != "$hi" ]; then
    deltas off so
    deltas base sb
    slopes+=("$(awk -v s="$server" -v lo="$lo" -v hi="$hi" -v so="$(median "${so[@]}")" \
      -v sb="$(median "${sb[@]}")" -v r="$(median_ratio so sb)" \
      'BEGIN { printf "%-9s per file between %d and %d files, without the index: %.3f ms, baseline %.3f ms, ratio %.2fx", s, lo, hi, so / (hi - lo) * 1000, sb / (hi - lo) * 1000, r }')")
    if [ ${#once[@]} -gt 0 ]; then
      deltas base1 s1
      slopes+=("$(awk -v s="$server" -v so="$(median "${so[@]}")" -v sb="$(median "${s1[@]}")" \
        -v r="$(median_ratio so s1)" -v n="$((hi - lo))" \
        'BEGIN { printf "%-9s the same against the baseline with one open per file: %.3f ms, ratio %.2fx", s, sb / n * 1000, r }')")
    fi
  fi
  unset off cold warm floor base base1
done
for line in "${slopes[@]}"; do
  echo "$line"
done
echo "replies: off, cold and warm identical (cmp) for every store"

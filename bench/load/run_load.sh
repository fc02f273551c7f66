#!/usr/bin/env bash
# Load run: CLIENTS concurrent clients send REQUESTS requests in all through orda-dispatch to
# both servers on a sample store, with ORDA_LOGGING set, and the run is checked:
#   - every reply is well-formed with status 0 (orda-list exit status 0, reply bytes kept);
#   - SERVER.LOG holds exactly REQUESTS records of 256 bytes, each intact: the server address
#     the clients named, status 0, and one of the request texts in its request field;
#   - no server process is left running or unreaped (no zombie) under the dispatcher, and the
#     dispatcher stops cleanly.
# It prints requests per second and the median and worst client-side latency (whole orda-list
# runs: connect, request, reply). The figures are reported, not asserted.
#
#   bench/load/run_load.sh [BUILD_DIR] [REQUESTS] [CLIENTS]
#
# BUILD_DIR (default build/bench-load) is configured as a Release build without sanitizers
# when it does not exist yet; only the programs needed are built. Exit status 0 when every
# check passes, 1 otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench-load}
requests=${2:-200}
clients=${3:-20}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF \
    -DTV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target korvanix pelixond orda-dispatch orda-list \
  make-sample-store >/dev/null
bin=$build/bin

run=$(mktemp -d "${TMPDIR:-/tmp}/tv-load-XXXXXX")
dpid=""
cleanup() {
  if [ -n "$dpid" ] && kill -0 "$dpid" 2>/dev/null; then
    kill "$dpid" 2>/dev/null || true
    wait "$dpid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run/store" "$run/work" "$run/replies" "$run/times"
"$bin/make-sample-store" --step 60 --tmi-passes 16 --quiet "$run/store"

# The server address the clients name: not the loopback address, so that every request is
# admitted through the access checks and logged.
server_addr=192.0.2.1
requests_list=(
  "MODIS 1KM 1 5"
  "MODIS AQUA -3"
  "TMI ALL ALL"
  "MODIS TERRA"
  "MODIS L1B 1 10 DAY=2005123"
  "TMI ALL -4 TIME=0:00 23:59:59"
  "MODIS QKM ALL AUX=YES"
  "MODIS HKM 3 7 BAND=ALL"
)

# SERVER.LOG lands in the first writable TVPATH directory: the work directory.
ORDA_LOGGING=1 TVPATH="$run/work:$run/store" ORDATIMEOUT=30 \
  "$bin/orda-dispatch" --port 0 --port-file "$run/port" --workdir "$run/work" \
  --max-children "$clients" >/dev/null 2>"$run/dispatch.log" &
dpid=$!
for _ in $(seq 1 200); do
  [ -s "$run/port" ] && break
  sleep 0.05
done
port=$(cat "$run/port")

# One client: requests number c, c + clients, c + 2 clients, ... in turn.
client() {
  local c=$1 i t0 t1 rc text
  for ((i = c; i < requests; i += clients)); do
    text=${requests_list[$((i % ${#requests_list[@]}))]}
    t0=$(date +%s%N)
    rc=0
    # shellcheck disable=SC2086 # the request words are meant to be split
    "$bin/orda-list" --port "$port" --server-addr "$server_addr" --timeout 120 \
      --raw "$run/replies/$i" $text >/dev/null 2>"$run/replies/$i.err" || rc=$?
    t1=$(date +%s%N)
    echo "$i $(((t1 - t0) / 1000)) $rc" >>"$run/times/$c"
  done
}

start=$(date +%s%N)
pids=()
for ((c = 0; c < clients; c++)); do
  client "$c" &
  pids+=($!)
done
wait "${pids[@]}" || true
end=$(date +%s%N)

fail=0
check() { # check CONDITION-TEXT RESULT
  if [ "$2" -ne 0 ]; then
    echo "load: FAILED: $1" >&2
    fail=1
  fi
}

cat "$run"/times/* | sort -n >"$run/all"
done_count=$(wc -l <"$run/all")
bad=$(awk '$3 != 0' "$run/all" | wc -l)
check "$done_count of $requests requests ran" $((done_count != requests))
check "$bad replies were not well-formed with status 0" $((bad != 0))
if [ "$bad" -ne 0 ]; then
  awk '$3 != 0 { print "  request " $1 ": orda-list exit " $3 }' "$run/all" | head >&2
fi
short=0
for f in "$run"/replies/*; do
  case $f in *.err) continue ;; esac
  [ "$(stat -c %s "$f")" -ge 96 ] || short=$((short + 1))
done
check "$short replies shorter than a trailer" $((short != 0))

# No server left under the dispatcher, running or unreaped.
children=""
for _ in $(seq 1 100); do
  children=$(ps -o pid=,stat=,comm= --ppid "$dpid" || true)
  [ -z "$children" ] && break
  sleep 0.1
done
check "processes left under the dispatcher: ${children:-none}" $((${#children} != 0))
kill -TERM "$dpid"
drc=0
wait "$dpid" || drc=$?
dpid=""
check "the dispatcher stopped with status $drc" $((drc != 0))

# The accounting log: REQUESTS records of 256 bytes, each intact.
log=$run/work/SERVER.LOG
size=$(stat -c %s "$log" 2>/dev/null || echo 0)
check "SERVER.LOG holds $size bytes, not $((requests * 256))" $((size != requests * 256))
texts=$(printf '%s\n' "${requests_list[@]}")
broken=$(od -A n -v -t x1 "$log" | tr -s ' \n' '  ' | awk -v texts="$texts" '
  BEGIN {
    n = split(texts, want, "\n")
    for (i = 1; i <= n; i++) ok[want[i]] = 1
    for (i = 32; i < 127; i++) chr[sprintf("%02x", i)] = sprintf("%c", i)
  }
  {
    nb = split($0, b, " ")
    bad = 0
    for (r = 0; r * 256 + 256 <= nb; r++) {
      o = r * 256
      # word 0: the server address the clients named; word 42: status 0 (big-endian)
      if (b[o + 1] b[o + 2] b[o + 3] b[o + 4] != "c0000201") { bad++; continue }
      if (b[o + 169] b[o + 170] b[o + 171] b[o + 172] != "00000000") { bad++; continue }
      # words 10-39: the request text, NUL-padded
      t = ""
      for (k = 41; k <= 160 && b[o + k] != "00"; k++) t = t ((b[o + k] in chr) ? chr[b[o + k]] : "?")
      if (!(t in ok)) bad++
    }
    print bad
  }')
check "$broken SERVER.LOG records are not intact" $((${broken:-1} != 0))

sort -n -k2,2 "$run/all" | awk -v n="$done_count" -v start="$start" -v end="$end" -v clients="$clients" '
  { lat[NR] = $2 }
  END {
    m = NR
    secs = (end - start) / 1e9
    median = (m % 2) ? lat[(m + 1) / 2] : (lat[m / 2] + lat[m / 2 + 1]) / 2
    printf "load: %d requests from %d clients in %.2f s: %.1f requests/s\n", n, clients, secs, n / secs
    printf "load: latency median %.1f ms, worst %.1f ms\n", median / 1000, lat[m] / 1000
  }'

if [ "$fail" -ne 0 ]; then
  echo "load: FAILED" >&2
  exit 1
fi
echo "load: all checks passed (replies well-formed, $requests intact log records, no zombies)"

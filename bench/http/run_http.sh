#!/usr/bin/env bash
# Requests per second of one listing asked over HTTP (orda-http, each request a curl run) and
# through the launcher (orda-dispatch, each request an orda-list --json run), side by side on
# one sample store: the same listing, the same number of requests, the same number of clients
# at once, the two sides in turn for ROUNDS rounds. Every answer is checked (HTTP 200, orda-list
# exit status 0). Prints per side and round the requests per second, and the median over the
# rounds with the ratio HTTP / launcher. The figures are reported, not asserted.
#
#   bench/http/run_http.sh [BUILD_DIR] [REQUESTS] [CLIENTS] [ROUNDS]
#
# BUILD_DIR (default build/bench-http) is configured as a Release build without sanitizers
# when it does not exist yet; only the programs needed are built.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench-http}
requests=${2:-200}
clients=${3:-8}
rounds=${4:-3}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF \
    -DTV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target korvanix pelixond orda-dispatch orda-list orda-http \
  make-sample-store >/dev/null
bin=$(cd "$build/bin" && pwd)

run=$(mktemp -d "${TMPDIR:-/tmp}/tv-http-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run/store" "$run/work"
"$bin/make-sample-store" --step 60 --tmi-passes 16 --quiet "$run/store"

# Both front ends with the same number of server slots.
TVPATH="$run/store" "$bin/orda-dispatch" --port 0 --port-file "$run/dport" \
  --workdir "$run/work" --max-children "$clients" >"$run/dispatch.out" 2>"$run/dispatch.log" &
pids+=($!)
TVPATH="$run/store" "$bin/orda-http" --port 0 --port-file "$run/hport" --workdir "$run/work" \
  --max-children "$clients" >"$run/http.out" 2>"$run/http.log" &
pids+=($!)
for f in dport hport; do
  for _ in $(seq 300); do [ -s "$run/$f" ] && break; sleep 0.1; done
done
dport=$(cat "$run/dport")
hport=$(cat "$run/hport")

# The listing: the 1-km granules of the store's day (48 images).
url="http://127.0.0.1:$hport/collections/MODIS.1KM/items?datetime=2005-05-03&limit=10000"
request=(MODIS 1KM ALL DAY=2005123)

export bin url dport
export request_text="${request[*]}"
one_http() { [ "$(curl -s -o /dev/null -w '%{http_code}' "$url")" = 200 ]; }
one_list() {
  # shellcheck disable=SC2086 # the request words are split on purpose
  "$bin/orda-list" --port "$dport" --json $request_text >/dev/null
}
export -f one_http one_list

# Requests per second of REQUESTS runs of the function, CLIENTS at once.
rate() {
  local t0 t1
  t0=$(date +%s.%N)
  seq "$requests" | xargs -P "$clients" -I{} bash -c "$1" || {
    echo "run_http.sh: a request of $1 failed" >&2
    exit 1
  }
  t1=$(date +%s.%N)
  awk -v n="$requests" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", n / (b - a) }'
}

# Both answer the same images.
n_http=$(curl -s "$url" | grep -o '"type":"Feature"' | wc -l)
n_list=$("$bin/orda-list" --port "$dport" --ndjson "${request[@]}" | grep -c '"record":"image"')
echo "listing: ${request[*]} -> $n_list images (HTTP: $n_http); $requests requests, $clients clients"
[ "$n_http" = "$n_list" ] || { echo "run_http.sh: the two sides differ" >&2; exit 1; }

http_rates=()
list_rates=()
for r in $(seq "$rounds"); do
  h=$(rate one_http)
  l=$(rate one_list)
  http_rates+=("$h")
  list_rates+=("$l")
  echo "round $r: HTTP $h req/s, launcher $l req/s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mh=$(median "${http_rates[@]}")
ml=$(median "${list_rates[@]}")
awk -v h="$mh" -v l="$ml" 'BEGIN { printf "median: HTTP %s req/s, launcher %s req/s, ratio HTTP/launcher %.2f\n", h, l, h / l }'

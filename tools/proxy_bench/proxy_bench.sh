#!/usr/bin/env bash
# Proxy benchmark (not a test). In one run, against the local package server
# with the same generated body and the same rate limit, it downloads with
# CCurlDownloader and with CMTCurlDownloader directly and through tinyproxy
# on loopback, alternating, and prints the median of each and the ratio
# proxied / direct (target <= 1.10), then the per-transfer cost of the proxy
# decision (proxy_decision_bench.exe).
#
#   tools/proxy_bench/proxy_bench.sh [--size BYTES] [--rate BYTES_PER_S] [--runs N]
#
# Defaults: 40 MiB, 10 MiB/s, 3 runs each. BUILD_DIR picks the build folder
# (default build/); the Wine environment of that build is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
size=$((40 * 1024 * 1024))
rate=$((10 * 1024 * 1024))
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--size BYTES] [--rate BYTES_PER_S] [--runs N]" >&2; exit 2 ;;
  esac
done

cmake --build "$build" --target download_bench proxy_decision_bench -j2 >/dev/null
bench_exe="$build/tools/download_bench/download_bench.exe"
"$build/wine_env.sh" start

work=$(mktemp -d "$build/proxybench.XXXXXX")
server_pid=""
proxy_pid=""
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/tests/fixtures/http_server/test_http_server.py" --port-file "$work/port" >/dev/null &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/tinyproxy.conf" <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 60
LogFile "$work/tinyproxy.log"
LogLevel Info
MaxClients 16
Allow 127.0.0.1
CONF
tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
proxy_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.1
done

url() { echo "http://127.0.0.1:$port/dl/id=$1,size=$size,seed=42,rate=$rate/software/206"; }
winpath() { echo "Z:$1" | tr '/' '\\'; }
field() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The server works out the body's digest at the first request; not timed.
curl -sS -I -L -o /dev/null "$(url warm)"

run() {  # run TYPE ID PROXY -> prints elapsed ms
  local file="$work/$2.exe" out
  out=$("$build/wine_run.sh" "$bench_exe" "$1" "$(url "$2")" "$(winpath "$file")" "$3" | tr -d '\r')
  if [ "$(field result "$out" | head -1)" != "1003" ]; then
    echo "downloader type $1 ($3) did not complete:" >&2
    echo "$out" >&2
    exit 1
  fi
  rm -f "$file"
  field elapsed_ms "$out"
}

echo "package $(mib "$size") MiB, limit $(mib "$rate") MiB/s per connection, $runs runs each, alternating"
for type in 1 3; do
  direct=()
  proxied=()
  for i in $(seq 1 "$runs"); do
    direct+=("$(run "$type" "d$type-$i" direct)")
    proxied+=("$(run "$type" "p$type-$i" "http://127.0.0.1:$proxy_port")")
  done
  if ! grep -q "id=p$type-1," "$work/tinyproxy.log" || grep -q "id=d$type-1," "$work/tinyproxy.log"; then
    echo "type $type: the proxied runs did not, or the direct ones did, go through the proxy" >&2
    exit 1
  fi
  d=$(printf '%s\n' "${direct[@]}" | median)
  p=$(printf '%s\n' "${proxied[@]}" | median)
  name=$([ "$type" = 1 ] && echo CCurlDownloader || echo CMTCurlDownloader)
  awk -v n="$name" -v d="$d" -v p="$p" -v ds="${direct[*]}" -v ps="${proxied[*]}" 'BEGIN {
    printf "%s direct %.2f s (runs ms: %s), through tinyproxy %.2f s (runs ms: %s)\n", n, d / 1000, ds, p / 1000, ps
    printf "ratio %s through the proxy / direct = %.3f (target <= 1.10)\n", n, p / d
  }'
done
"$build/wine_run.sh" "$build/tools/proxy_bench/proxy_decision_bench.exe" | tr -d '\r'

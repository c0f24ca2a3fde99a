#!/usr/bin/env bash
# The shared download budget: a whole-client install with four workers from
# the reference content host (qor-devserver) on loopback under
# download_limit_kib = 4096. Measured: the install's rate over ten seconds
# against the budget (target: within 10 % either way), and how soon it runs
# at a new budget (1024 KiB/s) set while it downloads (target: within a
# second). The reference is curl's --limit-rate on the same host in the same
# script, once for one transfer and once for four at a time (curl's limit is
# a limit per transfer, so four transfers take four times the budget).
#   bench/download_limit.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
LIMIT_KIB=4096
CHANGED_KIB=1024
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
command -v curl >/dev/null || { echo "curl is not installed (./dev setup installs it)"; exit 1; }

work=$(mktemp -d /tmp/qor-limit-bench.XXXXXX)
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
# 128 MiB of incompressible packages: more than twenty seconds at the budget.
mkdir -p "$work/client/data"
for i in $(seq 1 8); do head -c $((16 * 1024 * 1024)) /dev/urandom >"$work/client/data/archive$i.pak"; done
head -c $((1024 * 1024)) /dev/urandom >"$work/client/QOR.exe"
"$BUILD/qor-pack" client "$work/client" "$work/www" --version 9.0.0 --package-size 16MiB >/dev/null

port=$(bench_free_port)
"$BUILD/qor-devserver" --listen 127.0.0.1 --port "$port" --db "$work/realm.db" --publish "$work/www" \
  >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/client/manifest.json" && break
  sleep 0.1
done
base="http://127.0.0.1:$port"

mkdir -p "$work/game"
read -r steady followed < <("$BUILD/qor_limit_bench" "$base/client/manifest.json" "$work/game" $LIMIT_KIB $CHANGED_KIB |
  awk '/^steady/ { s = $2 } /^followed/ { f = $2 } END { print s, f }')

# curl on the same packages for ten seconds: one transfer, then four at a time.
mapfile -t packages < <(cd "$work/www/client/packages" && ls -- *.zip)
curl_rate() {
  local parallel=$1 args=()
  for p in "${packages[@]:0:4}"; do args+=(-o /dev/null "$base/client/packages/$p"); done
  local flags=(--limit-rate "${LIMIT_KIB}K" --max-time 10 -s)
  [ "$parallel" -gt 1 ] && flags+=(--parallel --parallel-max "$parallel")
  local start end bytes
  start=$(date +%s.%N)
  bytes=$(curl "${flags[@]}" -w '%{size_download}\n' "${args[@]}" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }') || true
  end=$(date +%s.%N)
  awk -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", b / (e - s) / 1024 }'
}
curl_one=$(curl_rate 1)
curl_four=$(curl_rate 4)

echo "download budget of $LIMIT_KIB KiB/s, whole install with four workers from qor-devserver on loopback"
awk -v s="$steady" -v l=$LIMIT_KIB 'BEGIN { r = s / l; printf "  launcher, 10 s steady      : %7.1f KiB/s, ratio %.3f (target 0.90-1.10) %s\n", s, r, (r >= 0.9 && r <= 1.1 ? "met" : "MISSED") }'
awk -v f="$followed" -v c=$CHANGED_KIB 'BEGIN { printf "  change to %d KiB/s followed: %s s (target <= 1.0) %s\n", c, (f < 0 ? "never" : f), (f >= 0 && f <= 1.0 ? "met" : "MISSED") }'
awk -v s="$curl_one" -v l=$LIMIT_KIB 'BEGIN { printf "  curl --limit-rate, 1 transfer : %7.1f KiB/s, ratio %.3f\n", s, s / l }'
awk -v s="$curl_four" -v l=$LIMIT_KIB 'BEGIN { printf "  curl --limit-rate, 4 at once  : %7.1f KiB/s, ratio %.3f (a limit per transfer)\n", s, s / l }'

#!/usr/bin/env bash
# A 64 MiB package served by Range over loopback HTTPS: qor-devserver
# --publish against nginx serving the same file with the same certificate,
# in the same script. One curl fetches the package as consecutive 4 MiB
# ranges over one kept-alive connection, the way the launcher's package
# workers and a resumed download ask for it. Prints each server's time and
# throughput and the ratio devserver / nginx. Target: at most 2.0.
#   bench/devserver.sh [build-dir] [size-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
SIZE_MIB=${2:-64}
PIECE=$((4 * 1024 * 1024))
RUNS=5
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
for tool in curl nginx python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./dev setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/qor-devserver-bench.XXXXXX)
devserver_pid=""
stop_devserver() { [ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null; wait "$devserver_pid" 2>/dev/null || true; }
trap 'stop_devserver; bench_stop_nginx; rm -rf "$work"' EXIT
mkdir -p "$work/www/client/packages"
package="$work/www/client/packages/core.zip"
size=$((SIZE_MIB * 1024 * 1024))
head -c "$size" /dev/urandom >"$package"
digest=$(sha256sum "$package" | cut -d' ' -f1)
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"
nginx_url="https://127.0.0.1:$BENCH_PORT/client/packages/core.zip"

# The reference server on its own port, its database outside the published folder.
NO_COLOR=1 "$BUILD/qor-devserver" --port 0 --db "$work/bench.db" --publish "$work/www" \
  --tls-cert "$work/server.pem" --tls-key "$work/server.key" >"$work/devserver.log" 2>&1 &
devserver_pid=$!
devserver_port=""
for _ in $(seq 1 100); do
  devserver_port=$(sed -n 's|^listening on https://127.0.0.1:\([0-9]*\)$|\1|p' "$work/devserver.log" | head -n1)
  [ -n "$devserver_port" ] && break
  sleep 0.05
done
[ -n "$devserver_port" ] || { echo "qor-devserver did not start:" >&2; cat "$work/devserver.log" >&2; exit 1; }
devserver_url="https://127.0.0.1:$devserver_port/client/packages/core.zip"

# fetch <url> <output-prefix>: the whole package as consecutive ranges, one
# curl, one connection; each range to <prefix>.<n> (or /dev/null).
fetch() {
  local url=$1 prefix=$2 args=() n=0 first last out
  for ((first = 0; first < size; first += PIECE)); do
    last=$((first + PIECE - 1))
    [ $last -ge $size ] && last=$((size - 1))
    out=/dev/null
    [ "$prefix" != /dev/null ] && out=$(printf '%s.%04d' "$prefix" $n)
    [ $n -gt 0 ] && args+=(--next)
    args+=(--fail --cacert "$work/ca.pem" -r "$first-$last" -o "$out" "$url")
    n=$((n + 1))
  done
  curl -sS "${args[@]}"
}

# Both serve the same bytes, range by range.
for server in nginx devserver; do
  url_var="${server}_url"
  fetch "${!url_var}" "$work/check-$server"
  got=$(cat "$work/check-$server".* | sha256sum | cut -d' ' -f1)
  rm -f "$work/check-$server".*
  [ "$got" = "$digest" ] || { echo "$server served other bytes by Range" >&2; exit 1; }
done

best_ours=""; best_ref=""
for _ in $(seq 1 $RUNS); do
  t=$(bench_time fetch "$devserver_url" /dev/null) || exit 1
  r=$(bench_time fetch "$nginx_url" /dev/null) || exit 1
  best_ours=$(awk -v a="${best_ours:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  best_ref=$(awk -v a="${best_ref:-$r}" -v b="$r" 'BEGIN { print (b < a ? b : a) }')
done
ranges=$(((size + PIECE - 1) / PIECE))
echo "a ${SIZE_MIB} MiB package as $ranges ranges of 4 MiB over one loopback HTTPS connection (best of $RUNS)"
awk -v t="$best_ours" -v m="$SIZE_MIB" 'BEGIN { printf "  qor-devserver : %s s, %.0f MiB/s\n", t, m / t }'
awk -v t="$best_ref" -v m="$SIZE_MIB" 'BEGIN { printf "  nginx         : %s s, %.0f MiB/s\n", t, m / t }'
awk -v a="$best_ours" -v b="$best_ref" 'BEGIN { r = a / b; printf "  ratio         : %.2f (target <= 2.00) %s\n", r, (r <= 2.0 ? "met" : "MISSED") }'

#!/usr/bin/env bash
# A 256 MiB download from nginx over loopback HTTPS: the launcher's transfer
# layer (streamed to disk, SHA-256 checked as the bytes arrive) against curl
# followed by sha256sum on the same file. Target: at most 0.8 of the reference.
#   bench/transfer.sh [build-dir] [size-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
SIZE_MIB=${2:-256}
RUNS=3
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"

work=$(mktemp -d /tmp/qor-transfer-bench.XXXXXX)
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
mkdir -p "$work/www"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$work/www/client.bin"
digest=$(sha256sum "$work/www/client.bin" | cut -d' ' -f1)
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"
url="https://127.0.0.1:$BENCH_PORT/client.bin"

reference() {
  curl -sS --fail --cacert "$work/ca.pem" -o "$work/ref.bin" "$url"
  sha256sum "$work/ref.bin" | grep -q "^$digest "
}
ours() { "$BUILD/qor_transfer_bench" "$url" "$digest" "$work/ours.bin" "$work/ca.pem"; }

best_ours=""; best_ref=""
for _ in $(seq 1 $RUNS); do
  t=$(bench_time ours) || exit 1
  rm -f "$work/ours.bin"
  r=$(bench_time reference) || exit 1
  rm -f "$work/ref.bin"
  best_ours=$(awk -v a="${best_ours:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  best_ref=$(awk -v a="${best_ref:-$r}" -v b="$r" 'BEGIN { print (b < a ? b : a) }')
done
echo "download of ${SIZE_MIB} MiB over loopback HTTPS with SHA-256 (best of $RUNS)"
echo "  launcher transfer layer : ${best_ours} s"
echo "  curl + sha256sum        : ${best_ref} s"
awk -v a="$best_ours" -v b="$best_ref" 'BEGIN { r = a / b; printf "  ratio                   : %.2f (target <= 0.80) %s\n", r, (r <= 0.8 ? "met" : "MISSED") }'

#!/usr/bin/env bash
# The core-file check over at least 512 MiB of files: the launcher's check
# (list from an update service on loopback HTTPS, MD5 of every file) against
# md5sum on the same files in the same script. Target: at most 1.0.
#   bench/verify.sh [build-dir] [total-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
TOTAL_MIB=${2:-512}
RUNS=3
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"

work=$(mktemp -d /tmp/qor-verify-bench.XXXXXX)
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
game="$work/game"
mkdir -p "$game/data" "$work/www/api/v1/client"
# Mixed sizes, as a client has: a few big archives and many small files.
remaining=$((TOTAL_MIB * 1024 * 1024))
i=0
while [ $remaining -gt 0 ]; do
  if [ $((i % 8)) -eq 0 ]; then size=$((48 * 1024 * 1024)); else size=$(((i % 7 + 1) * 512 * 1024)); fi
  [ $size -gt $remaining ] && size=$remaining
  head -c $size /dev/urandom >"$game/data/file$i.bin"
  remaining=$((remaining - size))
  i=$((i + 1))
done
(cd "$game" && md5sum data/*) >"$work/list.md5"
awk 'BEGIN { printf "{\"fileChecks\":[" } { printf "%s{\"path\":\"%s\",\"md5\":\"%s\"}", (NR > 1 ? "," : ""), $2, $1 } END { print "]}" }' \
  "$work/list.md5" >"$work/www/api/v1/client/integrity"
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"

reference() { (cd "$game" && md5sum --quiet -c "$work/list.md5"); }
ours() { "$BUILD/qor_verify_bench" "https://127.0.0.1:$BENCH_PORT" "$game" "$work/ca.pem"; }

reference >/dev/null  # the files are read from the page cache by both from here on
best_ours=""; best_ref=""
for _ in $(seq 1 $RUNS); do
  r=$(bench_time reference) || exit 1
  t=$(bench_time ours) || exit 1
  best_ours=$(awk -v a="${best_ours:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  best_ref=$(awk -v a="${best_ref:-$r}" -v b="$r" 'BEGIN { print (b < a ? b : a) }')
done
echo "core-file check of $i files, ${TOTAL_MIB} MiB (best of $RUNS)"
echo "  launcher core-file check : ${best_ours} s"
echo "  md5sum -c                : ${best_ref} s"
awk -v a="$best_ours" -v b="$best_ref" 'BEGIN { r = a / b; printf "  ratio                    : %.2f (target <= 1.00) %s\n", r, (r <= 1.0 ? "met" : "MISSED") }'

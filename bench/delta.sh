#!/usr/bin/env bash
# Delta patches: one 256 MiB file of mixed content (random stretches and
# text) with 1 % of its bytes changed in 50 places (edits, insertions and
# deletions), published by `qor-pack patch --delta`. Printed: the delta
# archive's size against the whole patch's (target: at most 0.03) and against
# `zstd --patch-from` on the same two files in this script (target: at most
# 1.1); the time of `qor-cli update` taking the delta from the reference
# content host (qor-devserver) on loopback against the same update taking
# the whole patch (target: at most 0.5); and the launcher's peak memory while
# it applies the delta: its own (anonymous) memory, target at most 64 MiB,
# besides the pages of the mapped files, shown apart. The two updates are
# timed once more under a download limit of 100 MiB/s (a fast player line,
# `qor-cli --limit`), where the transfer weighs as it does off loopback.
#   bench/delta.sh [build-dir] [size-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
SIZE_MIB=${2:-256}
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
for tool in zstd python3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./dev setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/qor-delta-bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/old" "$work/new"
python3 - "$work" "$SIZE_MIB" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
rng = random.Random(7)
parts, total, n = [], 0, 0
while total < size:
    if n % 2 == 0:
        block = os.urandom(256 * 1024)
    else:
        block = b"".join(b"record %d of the world: hp=%d mp=%d\n" % (n * 1000 + i, rng.randrange(9999), rng.randrange(999)) for i in range(6000))
    parts.append(block); total += len(block); n += 1
old = b"".join(parts)[:size]
new = bytearray(old)
# 50 changes spread over the file, 1 % of its bytes in all: edits, insertions, deletions.
each = size // 100 // 50
for i in range(50):
    at = (len(new) // 51) * (i + 1)
    kind = i % 3
    if kind == 0:
        new[at:at + each] = os.urandom(each)
    elif kind == 1:
        new[at:at] = os.urandom(each)
    else:
        del new[at:at + each]
open(os.path.join(work, "old", "world.pak"), "wb").write(old)
open(os.path.join(work, "new", "world.pak"), "wb").write(bytes(new))
for d in ("old", "new"):
    open(os.path.join(work, d, "QOR.exe"), "wb").write(b"MZ" + b"\0" * 4094)
    open(os.path.join(work, d, "Script.zpk"), "wb").write(b"scripts\n" * 512)
PY

publish() {  # <folder> [--delta]
  "$BUILD/qor-pack" client "$work/old" "$1" --version 1.0.0 --package-size 64MiB >/dev/null
  "$BUILD/qor-pack" integrity "$work/old" --out "$1" --core QOR.exe >/dev/null
  "$BUILD/qor-pack" patch "$work/old" "$work/new" "$1" --version 1.0.1 "${@:2}" >/dev/null
}
publish "$work/www-delta" --delta
publish "$work/www-full"
patch_size=$(stat -c %s "$work/www-full/patches/1.0.1.zip")
delta_size=$(stat -c %s "$work/www-delta/patches/1.0.1.delta.zip")
zstd -q -f --patch-from="$work/old/world.pak" "$work/new/world.pak" -o "$work/reference.zst"
zstd_size=$(stat -c %s "$work/reference.zst")

# serve <folder>: the reference services for it on SERVED_PORT (run in this
# shell, not a subshell, so the exit trap knows the server).
serve() {
  SERVED_PORT=$(bench_free_port)
  "$BUILD/qor-devserver" --listen 127.0.0.1 --port "$SERVED_PORT" --db "$1.db" --publish "$1" >"$1.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$SERVED_PORT/update/version.json" && break; sleep 0.1; done
}
serve "$work/www-delta"
delta_port=$SERVED_PORT
serve "$work/www-full"
full_port=$SERVED_PORT

# A game folder at 1.0.0 for the update service on `port`.
prepare() {
  rm -rf "$work/game" && mkdir -p "$work/game" "$work/appdata"
  cp "$work/old/world.pak" "$work/old/QOR.exe" "$work/old/Script.zpk" "$work/game/"
  printf '1.0.0' >"$work/game/.qor-client-version"
  printf 'server_url = ""\naes_key = ""\nlanguage = "English"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = false\nupdate_api_url = "http://127.0.0.1:%s"\nproxy = "direct"\n' \
    "$1" >"$work/game/Config.toml"
  sync
}
# Runs qor-cli update [options]; prints its seconds. With SAMPLE=1 its memory
# is sampled every 20 ms instead and the peak anonymous and file-backed KiB
# printed after the seconds (the sampler's own work would weigh on the time
# on two cores, so timed runs are not sampled).
update() {
  local start end pid anon=0 file=0 key value _
  start=$(date +%s.%N)
  (cd "$work/game" && APPDATA="$work/appdata" exec "$BUILD/qor-cli" update "$@" >"$work/cli.out" 2>"$work/cli.err") &
  pid=$!
  if [ "${SAMPLE:-0}" = 1 ]; then
    while kill -0 "$pid" 2>/dev/null; do
      while read -r key value _; do
        case $key in
          RssAnon:) [ "$value" -gt "$anon" ] && anon=$value ;;
          RssFile:) [ "$value" -gt "$file" ] && file=$value ;;
        esac
      done <"/proc/$pid/status" 2>/dev/null || true
      sleep 0.02
    done
  fi
  wait "$pid" || { echo "qor-cli update failed: $(cat "$work/cli.err")" >&2; return 1; }
  end=$(date +%s.%N)
  cmp -s "$work/game/world.pak" "$work/new/world.pak" || { echo "the updated file differs" >&2; return 1; }
  awk -v s="$start" -v e="$end" -v a="$anon" -v f="$file" 'BEGIN { printf "%.3f %d %d\n", e - s, a, f }'
}

best_delta="" best_full=""
for _ in 1 2 3; do
  prepare "$delta_port"
  read -r t _ _ < <(update)
  grep -q "applied from its delta" "$work/game/qor-cli.log" || { echo "the delta was not used"; exit 1; }
  best_delta=$(awk -v a="${best_delta:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  prepare "$full_port"
  read -r t _ _ < <(update)
  best_full=$(awk -v a="${best_full:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
done
prepare "$delta_port"
read -r _ anon_peak file_peak < <(SAMPLE=1 update)
prepare "$delta_port"
read -r limited_delta _ _ < <(update --limit 102400)
prepare "$full_port"
read -r limited_full _ _ < <(update --limit 102400)

echo "delta patch of one ${SIZE_MIB} MiB file, 1 % changed in 50 places"
echo "  whole patch (qor-pack patch)      : $patch_size bytes"
echo "  delta archive (qor-pack --delta)  : $delta_size bytes"
echo "  zstd --patch-from                 : $zstd_size bytes"
awk -v d="$delta_size" -v p="$patch_size" 'BEGIN { r = d / p; printf "  delta / whole patch               : %.4f (target <= 0.03) %s\n", r, (r <= 0.03 ? "met" : "MISSED") }'
awk -v d="$delta_size" -v z="$zstd_size" 'BEGIN { r = d / z; printf "  delta / zstd --patch-from         : %.3f (target <= 1.1) %s\n", r, (r <= 1.1 ? "met" : "MISSED") }'
echo "  qor-cli update, delta (best of 3) : ${best_delta} s"
echo "  qor-cli update, whole (best of 3) : ${best_full} s"
awk -v d="$best_delta" -v f="$best_full" 'BEGIN { r = d / f; printf "  delta / whole time                : %.2f (target <= 0.5) %s\n", r, (r <= 0.5 ? "met" : "MISSED") }'
echo "  qor-cli update at 100 MiB/s       : delta ${limited_delta} s, whole ${limited_full} s"
awk -v d="$limited_delta" -v f="$limited_full" 'BEGIN { printf "  delta / whole time at 100 MiB/s   : %.2f\n", d / f }'
awk -v a="$anon_peak" -v f="$file_peak" 'BEGIN { printf "  peak memory while applying        : %.1f MiB own (target <= 64) %s, %.1f MiB of mapped file pages\n", a / 1024, (a <= 65536 ? "met" : "MISSED"), f / 1024 }'

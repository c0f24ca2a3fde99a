#!/usr/bin/env bash
# extract_archive against `unzip -o -q` on the same archive: about 300 MiB of
# mixed content (compressible text, random bytes, ~12 000 small files and a
# few big ones), generated here. Prints the median of each and the ratio
# (ours / unzip; below 1.0 is faster).
# Usage: bench/extract_bench.sh [build-dir] [--rounds N] [--sweep]
#   --sweep  also times the copy-buffer sizes and worker counts
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
shift || true
ROUNDS=3
SWEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --sweep) SWEEP=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
DRIVER="$BUILD/qor_extract_bench"
[ -x "$DRIVER" ] || { echo "build qor_extract_bench first: cmake --build $BUILD --target qor_extract_bench" >&2; exit 1; }
command -v unzip >/dev/null && command -v zip >/dev/null || { echo "zip and unzip are needed (./dev setup)" >&2; exit 1; }

WORK="$BUILD/bench-extract"
TREE="$WORK/tree"
ARCHIVE="$WORK/mixed.zip"
OUT="$WORK/out"

# Log-like lines: compresses about 4:1, like game text data.
text_stream() {  # text_stream <bytes> <seed>
  awk -v seed="$2" 'BEGIN {
    srand(seed); split("move attack trade chat login logout craft equip", verb, " ");
    while (1) printf "%09d INFO sector=%03d player=%06d %s item=%05d value=%.6f\n", n++,
      int(rand() * 512), int(rand() * 200000), verb[1 + int(rand() * 8)], int(rand() * 30000), rand();
  }' | head -c "$1"
}

generate() {
  set +o pipefail  # the endless text generator ends on a broken pipe by design
  echo "generating the tree in $TREE ..."
  rm -rf "$WORK"
  mkdir -p "$TREE/big" "$TREE/medium"
  for i in $(seq -w 1 16); do
    local dir="$TREE/small/set$i"
    mkdir -p "$dir"
    text_stream $((2 * 1024 * 1024)) "$i" | (cd "$dir" && split -b 3000 -a 3 - text_)
    head -c $((512 * 1024)) /dev/urandom | (cd "$dir" && split -b 20000 -a 2 - blob_)
  done
  for i in $(seq -w 1 16); do
    text_stream $(( (10#$i % 4 + 1) * 1024 * 1024 )) "1$i" > "$TREE/medium/table$i.txt"
    head -c $(( (10#$i % 3 + 1) * 1024 * 1024 )) /dev/urandom > "$TREE/medium/texture$i.dds"
  done
  text_stream $((96 * 1024 * 1024)) 7 > "$TREE/big/world.log"
  head -c $((64 * 1024 * 1024)) /dev/urandom > "$TREE/big/Script.zpk"
  # Half random blocks, half zeros: like a packed asset file.
  for _ in $(seq 1 16); do
    head -c $((1024 * 1024)) /dev/urandom
    head -c $((1024 * 1024)) /dev/zero
  done > "$TREE/big/assets.pak"
  (cd "$TREE" && zip -q -r "$ARCHIVE.part" . && mv "$ARCHIVE.part" "$ARCHIVE")
  set -o pipefail
}
if [ ! -f "$ARCHIVE" ]; then generate; fi

tree_bytes=$(du -sb "$TREE" | cut -f1)
file_count=$(find "$TREE" -type f | wc -l)
echo "archive: $(( $(stat -c %s "$ARCHIVE") / 1048576 )) MiB, $file_count files, $(( tree_bytes / 1048576 )) MiB unpacked"

seconds() {  # seconds <command...>: wall-clock time of one run into a fresh $OUT
  rm -rf "$OUT"; mkdir -p "$OUT"; sync
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_unzip() { unzip -o -q "$ARCHIVE" -d "$OUT"; }
run_ours() { "$DRIVER" "$ARCHIVE" "$OUT" "$@"; }

# Alternate the two so that a busy neighbour on the machine hits both alike.
ours_times=(); unzip_times=()
for _ in $(seq 1 "$ROUNDS"); do
  unzip_times+=("$(seconds run_unzip)")
  ours_times+=("$(seconds run_ours)")
done
diff -r -q "$TREE" "$OUT" >/dev/null || { echo "extracted tree differs from the source" >&2; exit 1; }
ours=$(printf '%s\n' "${ours_times[@]}" | median)
theirs=$(printf '%s\n' "${unzip_times[@]}" | median)
printf 'unzip -o -q      %6.3f s   (runs: %s)\n' "$theirs" "${unzip_times[*]}"
printf 'extract_archive  %6.3f s   (runs: %s)\n' "$ours" "${ours_times[*]}"
printf 'ratio (extract_archive / unzip): %.2f\n' "$(echo "$ours / $theirs" | bc -l)"

if [ "$SWEEP" = 1 ]; then
  echo "sweep (median of $ROUNDS):"
  for workers in 1 2; do
    for buffer in 8192 65536 262144 1048576; do
      times=()
      for _ in $(seq 1 "$ROUNDS"); do times+=("$(seconds run_ours --workers "$workers" --buffer "$buffer")"); done
      printf '  workers %d  buffer %7d  %6.3f s\n' "$workers" "$buffer" "$(printf '%s\n' "${times[@]}" | median)"
    done
  done
fi
rm -rf "$OUT"

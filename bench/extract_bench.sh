#!/usr/bin/env bash
# extract_archive against `unzip -o -q` on the same archive: about 300 MiB of
# mixed content (compressible text, random bytes, ~12 000 small files and a
# few big ones), generated here. Prints the median of each and the ratio
# (ours / unzip; below 1.0 is faster), for wall-clock and processor time.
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

# One run into a fresh $OUT: prints "wall cpu" in seconds, cpu being user +
# system time of the command (less sensitive to a busy machine than wall).
measure() {
  rm -rf "$OUT"; mkdir -p "$OUT"; sync
  local TIMEFORMAT="%R %U %S" line
  line=$({ time "$@" >/dev/null; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$line"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_unzip() { unzip -o -q "$ARCHIVE" -d "$OUT"; }
run_ours() { "$DRIVER" "$ARCHIVE" "$OUT" "$@"; }

# Alternate the two so that a busy neighbour on the machine hits both alike.
ours_wall=(); ours_cpu=(); unzip_wall=(); unzip_cpu=()
for _ in $(seq 1 "$ROUNDS"); do
  read -r w c < <(measure run_unzip); unzip_wall+=("$w"); unzip_cpu+=("$c")
  read -r w c < <(measure run_ours); ours_wall+=("$w"); ours_cpu+=("$c")
done
diff -r -q "$TREE" "$OUT" >/dev/null || { echo "extracted tree differs from the source" >&2; exit 1; }
med() { printf '%s\n' "$@" | median; }
ours=$(med "${ours_wall[@]}"); theirs=$(med "${unzip_wall[@]}")
ours_c=$(med "${ours_cpu[@]}"); theirs_c=$(med "${unzip_cpu[@]}")
printf '                 wall (median)  cpu (median)   wall runs\n'
printf 'unzip -o -q      %8.3f s   %8.3f s     %s\n' "$theirs" "$theirs_c" "${unzip_wall[*]}"
printf 'extract_archive  %8.3f s   %8.3f s     %s\n' "$ours" "$ours_c" "${ours_wall[*]}"
awk -v a="$ours" -v b="$theirs" -v c="$ours_c" -v d="$theirs_c" \
  'BEGIN { printf "ratio (extract_archive / unzip): %.2f wall, %.2f cpu\n", a / b, c / d }'

if [ "$SWEEP" = 1 ]; then
  echo "sweep (median of $ROUNDS):"
  for workers in 1 2; do
    for buffer in 8192 65536 262144 1048576; do
      times=()
      for _ in $(seq 1 "$ROUNDS"); do read -r w _ < <(measure run_ours --workers "$workers" --buffer "$buffer"); times+=("$w"); done
      printf '  workers %d  buffer %7d  %6.3f s wall\n' "$workers" "$buffer" "$(med "${times[@]}")"
    done
  done
fi
rm -rf "$OUT"

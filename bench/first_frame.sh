#!/usr/bin/env bash
# Time from starting the program to its first frame on screen: the launcher
# (its "First frame shown" log line) against a bare Dear ImGui window with the
# default font (bench/bare_imgui_window.cpp, "first frame"), alternating on
# the same virtual display in the same run. Prints the medians and the ratio,
# then each program's resident memory 3 s after its first frame (the
# launcher by then holds its pictures, thumbnails and atlas), and the load
# average of the run (repeated, at most three times, while it is above 1.5).
# Usage: bench/first_frame.sh [build-dir] [rounds]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
ROUNDS=${2:-7}
for t in qor-launcher qor_bare_imgui_window; do
  [ -x "$BUILD/$t" ] || { echo "$BUILD/$t is not built (cmake --build $BUILD --target $t)"; exit 1; }
done
# shellcheck source=bench/virtual_display.sh
source "$(dirname "$0")/virtual_display.sh"
# shellcheck source=bench/load_average.sh
source "$(dirname "$0")/load_average.sh"
bench_virtual_display qor-first-frame

# A configured game folder with a client and no update service, two
# pictures and an animated background beside the launcher.
game=$work/game
mkdir -p "$game" "$work/appdata" "$work/launcher/assets/pic" "$work/launcher/assets/vid"
# Every key a hand-written file needs, and no address off this machine: a
# file short of one is set aside and the built-in production addresses used.
printf 'server_url = "http://127.0.0.1:9"\naes_key = "%s"\nlanguage = "ZhCn"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = true\nupdate_api_url = ""\nclient_manifest_url = ""\n' \
  "$(printf 'a%.0s' $(seq 1 64))" >"$game/Config.toml"
touch "$game/QOR.exe" "$game/Script.zpk"
cp "$BUILD/qor-launcher" "$work/launcher/"
if command -v convert >/dev/null; then
  convert -size 1920x1080 plasma:fractal "$work/launcher/assets/pic/a.jpg" 2>/dev/null || true
  convert -size 1280x720 gradient:navy-gold "$work/launcher/assets/pic/b.jpg" 2>/dev/null || true
fi

now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# first_frame_ms <marker> <command...>: milliseconds from the start to the
# first output line containing the marker.
first_frame_ms() {
  local marker=$1
  shift
  local fifo=$work/out.fifo line start end=""
  rm -f "$fifo"
  mkfifo "$fifo"
  start=$(now_us)
  (cd "$game" && exec env DISPLAY="$display" APPDATA="$work/appdata" NO_COLOR=1 timeout 60 "$@") >"$fifo" 2>&1 &
  local pid=$!
  while IFS= read -r -t 30 line; do
    if [[ $line == *"$marker"* ]]; then end=$(now_us); break; fi
  done <"$fifo"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$end" ] || { echo "no first frame from $*" >&2; return 1; }
  echo $(((10#$end - 10#$start) / 1000))
}

# resident_kib <marker> <command...>: the program's resident memory (VmRSS,
# KiB) 3 s after the first output line containing the marker.
resident_kib() {
  local marker=$1
  shift
  local fifo=$work/rss.fifo line program="" kib=""
  rm -f "$fifo"
  mkfifo "$fifo"
  (cd "$game" && exec env DISPLAY="$display" APPDATA="$work/appdata" NO_COLOR=1 timeout 60 "$@") >"$fifo" 2>&1 &
  local pid=$!
  exec 4<"$fifo"
  while IFS= read -r -t 30 line <&4; do [[ $line == *"$marker"* ]] && break; done
  # The rest of the output is drained so the program never blocks on it.
  cat <&4 >/dev/null &
  local drain=$!
  sleep 3
  program=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null | cut -d' ' -f1)  # under timeout
  [ -n "$program" ] && kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program/status" 2>/dev/null)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec 4<&-
  wait "$drain" 2>/dev/null || true
  [ -n "$kib" ] || { echo "no resident memory read from $*" >&2; return 1; }
  echo "$kib"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One unmeasured round of each warms the page cache (fonts, libraries).
first_frame_ms "first frame" "$BUILD/qor_bare_imgui_window" >/dev/null
first_frame_ms "First frame shown" "$work/launcher/qor-launcher" >/dev/null
rounds() {
  : >"$work/bare.ms"
  : >"$work/launcher.ms"
  for _ in $(seq 1 "$ROUNDS"); do
    first_frame_ms "first frame" "$BUILD/qor_bare_imgui_window" >>"$work/bare.ms"
    first_frame_ms "First frame shown" "$work/launcher/qor-launcher" >>"$work/launcher.ms"
  done
}
run_while_quiet 3 rounds
bare=$(median <"$work/bare.ms")
launcher=$(median <"$work/launcher.ms")
printf '%-34s %s\n' "bare ImGui window, ms:" "$(tr '\n' ' ' <"$work/bare.ms")"
printf '%-34s %s\n' "launcher, ms:" "$(tr '\n' ' ' <"$work/launcher.ms")"
printf '%-34s %8s ms\n' "bare ImGui window (median)" "$bare"
printf '%-34s %8s ms\n' "launcher (median)" "$launcher"
awk -v a="$launcher" -v b="$bare" 'BEGIN { printf "ratio launcher/bare: %.2f (target 1.2 or less)\n", a / b }'
printf '%-34s %s\n' "load average (before–after)" "$run_load"

bare_kib=$(resident_kib "first frame" "$BUILD/qor_bare_imgui_window")
launcher_kib=$(resident_kib "First frame shown" "$work/launcher/qor-launcher")
printf '%-34s %8s KiB\n' "bare ImGui window, resident" "$bare_kib"
printf '%-34s %8s KiB\n' "launcher, resident" "$launcher_kib"
awk -v a="$launcher_kib" -v b="$bare_kib" 'BEGIN { printf "ratio launcher/bare, resident memory: %.2f\n", a / b }'

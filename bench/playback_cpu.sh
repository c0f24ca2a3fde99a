#!/usr/bin/env bash
# Processor time of the launcher window over 10 seconds while an animated
# background plays at 30 frames a second, next to the same window idle in
# picture mode (the reference), on one virtual display in the same run, with
# the load average of the run (repeated, at most three times, while it is
# above 1.5).
# Usage: bench/playback_cpu.sh [build-dir] [seconds]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SECONDS_MEASURED=${2:-10}
command -v convert >/dev/null || { echo "ImageMagick's convert is needed to make the animation"; exit 1; }
# shellcheck source=bench/virtual_display.sh
source "$(dirname "$0")/virtual_display.sh"
# shellcheck source=bench/load_average.sh
source "$(dirname "$0")/load_average.sh"
bench_virtual_display qor-playback

# The launcher beside a picture folder and a video folder holding one
# animation: 30 frames of 960 x 540 at 1/30 s each.
mkdir -p "$work/launcher/assets/pic" "$work/launcher/assets/vid" "$work/appdata"
cp "$BUILD/qor-launcher" "$work/launcher/"
convert -size 960x540 gradient:navy-gold "$work/launcher/assets/pic/a.jpg"
frames=()
for i in $(seq 0 29); do frames+=("gradient:hsl($((i * 12)),80%,40%)-hsl($((i * 12 + 90)),80%,60%)"); done
convert -size 960x540 -delay 1x30 "${frames[@]}" -loop 0 "$work/launcher/assets/vid/loop.webp"

game_folder() {  # game_folder <dir> <bg_mode>
  mkdir -p "$1"
  cat >"$1/Config.toml" <<CONFIG
server_url = "http://127.0.0.1:9"
aes_key = "$(printf 'a%.0s' $(seq 1 64))"
language = "ZhCn"
bg_pic_path = "assets/pic"
bg_fill_mode = "Fill"
bg_index = 0
bg_mode = "$2"
bg_video_index = 0
bg_vid_path = "assets/vid"
plugins_path = "plugins"
plugin_inject_enabled = true
game_server_ip_enabled = true
update_api_url = ""
initial_game_version = "1.0.2"
client_manifest_url = ""
cf_preferred_nodes = []
CONFIG
  touch "$1/QOR.exe" "$1/Script.zpk"
}
game_folder "$work/video" Video
game_folder "$work/image" Image


measure() {  # measure <game folder>: prints the launcher's CPU milliseconds over the measured seconds
  (cd "$1" && exec env DISPLAY="$display" APPDATA="$work/appdata" NO_COLOR=1 "$work/launcher/qor-launcher") \
    >"$1/launcher.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 4  # start-up, picture loading and the first frames are not what is measured
  local before after
  before=$(cpu_ms "$pid")
  sleep "$SECONDS_MEASURED"
  after=$(cpu_ms "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v a="$after" -v b="$before" 'BEGIN { print a - b }'
}

both() {
  playing=$(measure "$work/video")
  idle=$(measure "$work/image")
}
run_while_quiet 3 both
printf '%-40s %8s ms over %ss\n' "playing a 30 fps animated background" "$playing" "$SECONDS_MEASURED"
printf '%-40s %8s ms over %ss\n' "idle in picture mode (reference)" "$idle" "$SECONDS_MEASURED"
awk -v p="$playing" -v s="$SECONDS_MEASURED" 'BEGIN { printf "playing uses %.1f%% of one core (target: well below 10%%)\n", p / (s * 10) }'
awk -v p="$playing" -v i="$idle" 'BEGIN { if (i > 0) printf "ratio playing/idle: %.1f\n", p / i; else printf "idle used no measurable CPU (target 0)\n" }'
printf 'load average (before–after): %s\n' "$run_load"

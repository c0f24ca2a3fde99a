#!/usr/bin/env bash
# Processor time an idle launcher window uses over 10 seconds without input,
# next to an idle xclock (the reference) on the same virtual display.
# Usage: bench/idle_cpu.sh [build-dir]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SECONDS_IDLE=10
work=$(mktemp -d /tmp/qor-idle.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}" $(cat "$work/pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number"; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# CPU time (user + system) of a process in milliseconds.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }

measure() {  # measure <label> <command...>
  local label=$1; shift
  # Started outside this function's output so the caller's $(...) does not wait for it.
  (cd "$work" && exec env DISPLAY="$display" APPDATA="$work/appdata" NO_COLOR=1 "$@") >"$work/$label.log" 2>&1 &
  local pid=$!
  echo "$pid" >>"$work/pids"
  sleep 3  # start-up and first frames are not idle time
  local before after
  before=$(cpu_ms "$pid")
  sleep "$SECONDS_IDLE"
  after=$(cpu_ms "$pid")
  echo "$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')"
}

mkdir -p "$work/appdata"
# A configured launcher with a client and no update service stays idle.
printf 'server_url = "http://127.0.0.1:9"\naes_key = "%s"\nlanguage = "ZhCn"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = true\nupdate_api_url = ""\n' \
  "$(printf 'a%.0s' $(seq 1 64))" > "$work/Config.toml"
touch "$work/QOR.exe" "$work/Script.zpk"

measure launcher "$BUILD/qor-launcher" >"$work/launcher.ms"
measure xclock xclock >"$work/xclock.ms"
launcher_ms=$(cat "$work/launcher.ms")
reference_ms=$(cat "$work/xclock.ms")
printf '%-28s %10s ms over %ss\n' "launcher (idle window)" "$launcher_ms" "$SECONDS_IDLE"
printf '%-28s %10s ms over %ss\n' "xclock (reference)" "$reference_ms" "$SECONDS_IDLE"
awk -v a="$launcher_ms" -v b="$reference_ms" 'BEGIN { if (b > 0) printf "ratio launcher/xclock: %.2f\n", a / b; else printf "reference used no measurable CPU; launcher used %s ms\n", a }'

#!/usr/bin/env bash
# Processor time an idle launcher window uses over 10 seconds without input,
# with the pointer resting on it, next to an idle xclock (the reference) on
# the same virtual display. With a Windows build folder the Windows launcher
# is measured too, under Wine in a prefix with nothing added (the launcher's
# own process; Wine's server and services are left out).
# Usage: bench/idle_cpu.sh [build-dir] [windows-build-dir]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
WINDOWS_BUILD=${2:-}
SECONDS_IDLE=10
work=$(mktemp -d /tmp/qor-idle.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}" $(cat "$work/pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  [ -z "${WINE_USER:-}" ] || wine_stop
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

measure() {  # measure <label> <start-up seconds> <command...>
  local label=$1 settle=$2; shift 2
  # Started outside this function's output so the caller's $(...) does not wait for it.
  (cd "$work" && exec env DISPLAY="$display" APPDATA="$work/appdata" NO_COLOR=1 "$@") >"$work/$label.log" 2>&1 &
  local pid=$!
  echo "$pid" >>"$work/pids"
  sleep "$settle"  # start-up and first frames are not idle time
  local before after
  before=$(cpu_ms "$pid")
  sleep "$SECONDS_IDLE"
  after=$(cpu_ms "$pid")
  echo "$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')"
}

mkdir -p "$work/appdata"
# A configured launcher with a client and no update service stays idle.
printf 'server_url = "http://127.0.0.1:9"\naes_key = "%s"\nlanguage = "ZhCn"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = true\nupdate_api_url = ""\nclient_manifest_url = ""\n' \
  "$(printf 'a%.0s' $(seq 1 64))" > "$work/Config.toml"
touch "$work/QOR.exe" "$work/Script.zpk"

measure launcher 3 "$BUILD/qor-launcher" >"$work/launcher.ms"
if [ -n "$WINDOWS_BUILD" ]; then
  WINDOWS_BUILD=$(cd "$WINDOWS_BUILD" && pwd)
  # shellcheck source=tools/windows/wine_lib.sh
  source "$(dirname "$0")/../tools/windows/wine_lib.sh"
  wine_available || { echo "Wine is not installed (run ./dev setup)"; exit 1; }
  wine_prepare_plain "$WINDOWS_BUILD" >&2
  cp "$WINDOWS_BUILD/qor-launcher.exe" "$work/qor-launcher.exe"
  # A Windows program started from here keeps this process's id.
  measure launcher-windows 8 env -u WAYLAND_DISPLAY USER="$WINE_USER" LOGNAME="$WINE_USER" wine "$work/qor-launcher.exe" \
    >"$work/launcher-windows.ms"
fi
measure xclock 3 xclock >"$work/xclock.ms"
launcher_ms=$(cat "$work/launcher.ms")
reference_ms=$(cat "$work/xclock.ms")
ratio() { awk -v a="$1" -v b="$reference_ms" -v n="$2" 'BEGIN { if (b > 0) printf "ratio %s/xclock: %.2f\n", n, a / b; else printf "reference used no measurable CPU; %s used %s ms\n", n, a }'; }
printf '%-28s %10s ms over %ss\n' "launcher (idle window)" "$launcher_ms" "$SECONDS_IDLE"
[ -z "$WINDOWS_BUILD" ] || printf '%-28s %10s ms over %ss\n' "launcher.exe under Wine" "$(cat "$work/launcher-windows.ms")" "$SECONDS_IDLE"
printf '%-28s %10s ms over %ss\n' "xclock (reference)" "$reference_ms" "$SECONDS_IDLE"
ratio "$launcher_ms" launcher
[ -z "$WINDOWS_BUILD" ] || ratio "$(cat "$work/launcher-windows.ms")" launcher.exe

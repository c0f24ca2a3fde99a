#!/usr/bin/env bash
# Signs in through the launcher against the reference server, with a stand-in
# game as QOR.exe.
#
#   tools/demo/run_demo.sh <build-dir> [--headless | --windows <windows-build-dir>]
#
# With a usable display the launcher opens there and you type the account
# yourself; the server stops when the window closes. Without one (or with
# --headless) it runs on a virtual display, xdotool types the account into the
# real window, and the run succeeds only if the stand-in game was started with
# a token and the launch environment. What a run leaves behind (screenshot,
# logs, the stand-in's record) is copied to <build-dir>/demo/.
#
# --windows runs the Windows launcher and stand-in game under Wine on a
# virtual display, the same way, and keeps what it leaves behind in
# <build-dir>/demo/windows/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/demo/demo_lib.sh
source "$here/demo_lib.sh"

build_dir=${1:?usage: run_demo.sh <build-dir> [--headless | --windows <windows-build-dir>]}
headless=0
out_dir=$(mkdir -p "$build_dir/demo" && cd "$build_dir/demo" && pwd)
[ "${2:-}" = --headless ] && headless=1
if [ "${2:-}" = --windows ]; then
  headless=1
  DEMO_TAG=demo-windows
  demo_use_windows "${3:?usage: run_demo.sh <build-dir> --windows <windows-build-dir>}"
  out_dir=$(mkdir -p "$out_dir/windows" && cd "$out_dir/windows" && pwd)
fi

trap demo_cleanup EXIT
trap 'exit 130' INT TERM

display_usable() {
  [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1
}

interactive_demo() {
  demo_init "$build_dir"
  demo_start_server 0
  demo_make_game_folder
  demo_say "game folder $DEMO_GAME"
  demo_say "sign in on display $DISPLAY with user name \"$DEMO_USER\" and password \"$DEMO_PASSWORD\""
  demo_say "close the launcher window to end the demo"
  local status=0
  (cd "$DEMO_GAME" && APPDATA="$DEMO_APPDATA" "$DEMO_LAUNCHER_DIR/qor-launcher") 2>&1 |
    tee "$DEMO_LOGS/launcher.out" || status=${PIPESTATUS[0]}
  demo_report --without-launcher-output
  demo_keep_logs "$out_dir"
  if demo_game_recorded; then
    demo_check_game_launch && demo_say "the stand-in game got a token and the launch environment"
  else
    demo_say "the game was not started"
  fi
  return "$status"
}

headless_demo() {
  demo_require_tools Xvfb xdotool import convert
  demo_init "$build_dir"
  demo_start_server
  demo_make_game_folder
  demo_start_xvfb
  demo_start_launcher
  local ok=1
  demo_wait_for_window || ok=0
  if [ $ok = 1 ]; then demo_sign_in || ok=0; fi
  if [ $ok = 1 ]; then demo_wait_for_game || ok=0; fi
  if [ -n "${DEMO_WID:-}" ]; then demo_screenshot "$out_dir/screenshot.png" || true; fi
  demo_report
  demo_keep_logs "$out_dir"
  demo_say "logs and screenshot in $out_dir"
  if [ $ok = 1 ] && demo_check_game_launch; then
    demo_say "OK: the launcher signed in as $DEMO_USER and started the game with a token and its environment"
    return 0
  fi
  demo_fail "the game was not launched as expected"
  return 1
}

rm -f "$out_dir/screenshot.png" "$out_dir/standin-game.log" "$out_dir/launch.log"
if [ $headless = 0 ] && display_usable; then
  interactive_demo
else
  [ $headless = 1 ] || demo_say "no usable display; running on a virtual one"
  headless_demo
fi

#!/usr/bin/env bash
# Signs in through the Windows launcher under Wine against the reference
# server (run on the Linux side), with the Windows build of the stand-in game
# as QOR.exe, on a virtual display; xdotool types the account into the real
# window. Succeeds only if the stand-in game was started with a token and the
# launch environment. Screenshot, logs and the stand-in's record go to
# <build-dir>/demo/windows/.
#
#   tools/demo/run_windows_demo.sh <build-dir> <windows-build-dir>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/demo/demo_lib.sh
source "$here/demo_lib.sh"

build_dir=${1:?usage: run_windows_demo.sh <build-dir> <windows-build-dir>}
DEMO_TAG=demo-windows
demo_use_windows "${2:?usage: run_windows_demo.sh <build-dir> <windows-build-dir>}"
out_dir=$(mkdir -p "$build_dir/demo/windows" && cd "$build_dir/demo/windows" && pwd)

trap demo_cleanup EXIT
trap 'exit 130' INT TERM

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
headless_demo

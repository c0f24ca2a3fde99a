#!/usr/bin/env bash
# Signs in through the real launcher window on a virtual display against the
# reference server, with the stand-in game as QOR.exe, and checks what reached
# the game, what the launcher logged and recorded, and what the window shows.
#
#   tests/e2e/sign_in_e2e.sh <build-dir> [--windows <windows-build-dir>]
#
# With --windows the launcher and the stand-in game are the Windows builds,
# run under Wine (Direct3D 11 through Wine's OpenGL translation on Mesa) in a
# prefix with no fonts added, against the same reference server from
# <build-dir>, and the run begins in an empty game folder: the Windows
# launcher first installs the client (published with qor-pack, served on four
# loopback addresses), then signs in and starts the game it installed.
#
# With DEMO_SCALE=2 the display is a dense one (Xft.dpi 192): the window is
# twice as many pixels, and every point clicked and looked at is doubled.
#
# Exit status 77 (skipped) only when Xvfb cannot start. The screenshots and
# logs of the last run are kept in <build-dir>/e2e/sign-in/ (sign-in-windows/
# for the Windows launcher, sign-in-x2/ on the dense display, or
# $E2E_ARTIFACTS).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
DEMO_TAG=e2e
# shellcheck source=tools/demo/demo_lib.sh
source "$here/../../tools/demo/demo_lib.sh"

build_dir=${1:?usage: sign_in_e2e.sh <build-dir> [--windows <windows-build-dir>]}
artifacts="$build_dir/e2e/sign-in"
[ "${DEMO_SCALE:-1}" = 1 ] || artifacts="$build_dir/e2e/sign-in-x${DEMO_SCALE}"
if [ "${2:-}" = --windows ]; then
  DEMO_TAG=${DEMO_TAG_WINDOWS:-e2e-windows}
  demo_use_windows "${3:?usage: sign_in_e2e.sh <build-dir> [--windows <windows-build-dir>]}"
  artifacts="$build_dir/e2e/sign-in-windows"
fi
# ./dev demo --windows keeps what the run leaves behind elsewhere.
artifacts=${E2E_ARTIFACTS:-$artifacts}
rm -rf "$artifacts"
mkdir -p "$artifacts"

trap demo_cleanup EXIT
trap 'exit 130' INT TERM


demo_require_tools xdotool import convert identify
demo_init "$build_dir"
if [ "$DEMO_WINDOWS" = 1 ]; then
  # shellcheck source=tools/demo/journey_lib.sh
  source "$here/../../tools/demo/journey_lib.sh"
  [ -x "$DEMO_BIN/qor-pack" ] || { demo_fail "$DEMO_BIN/qor-pack is not built"; exit 1; }
  # No pause to click here: the packages may come quickly.
  JOURNEY_PACKAGE_RATE=600000
  journey_make_releases "$DEMO_WORK/releases"
  journey_publish_client "$DEMO_WORK/publish"
  journey_start_server
  journey_make_game_folder
else
  demo_start_server
  demo_make_game_folder
fi
if ! demo_start_xvfb; then
  echo "Xvfb cannot start here; skipping"
  exit 77
fi
installed=skipped
if [ "$DEMO_WINDOWS" = 1 ]; then
  journey_start_launcher launcher
else
  demo_start_launcher
fi

# An empty game folder: the download clicked, the client installed.
install_client() {
  journey_start_download || return 1
  journey_wait_installed || return 1
  installed=no
  # The install state is gone once the window has taken the result.
  demo_wait 15 0.2 test ! -e "$DEMO_GAME/.qor-install-state.json" || true
  journey_tree_matches "$DEMO_WORK/releases/$JOURNEY_BASE_VERSION" && installed=yes
  demo_capture "$artifacts/installed.png" || true
  demo_say "client installed through the window; the folder matches the release: $installed"
}

flow_ok=1
demo_wait_for_window || flow_ok=0
if [ $flow_ok = 1 ] && [ "$DEMO_WINDOWS" = 1 ]; then install_client || flow_ok=0; fi
[ $flow_ok = 1 ] && { demo_sign_in || flow_ok=0; }
[ $flow_ok = 1 ] && { demo_wait_for_game || flow_ok=0; }
shot=$artifacts/screenshot.png
if [ -n "${DEMO_WID:-}" ]; then demo_screenshot "$shot" || true; fi
demo_report
demo_keep_logs "$artifacts"
if [ $flow_ok = 0 ]; then
  demo_fail "the sign-in flow did not complete; see $artifacts"
  exit 1
fi

if [ "$installed" != skipped ]; then
  demo_check "the client was installed and the game folder holds release $JOURNEY_BASE_VERSION exactly" test "$installed" = yes
  demo_check "the packages were fetched through the configured edge addresses" \
    test "$(grep -o 'GET /client/packages/.* on 127.0.0.[234]$' "$DEMO_LOGS/server.out" | wc -l)" -gt 0
fi

# ---- What reached the game
demo_check "QOR.exe got one token argument and the launch environment" demo_check_game_launch
demo_check "QOR_PLUGIN_PATH is the configured plugins folder" test "$(demo_record_value QOR_PLUGIN_PATH)" = plugins
demo_check "QOR_POLICY_TOKEN is not empty" test -n "$(demo_record_value QOR_POLICY_TOKEN)"

# The server keeps the SHA-256 of every token it hands out; the game must get
# exactly the token behind the newest one.
if command -v sqlite3 >/dev/null; then
  token_digest=$(sqlite3 -readonly -cmd '.timeout 3000' "$DEMO_DB" \
    "SELECT token_sha256 FROM logins WHERE name = '$DEMO_USER' ORDER BY id DESC LIMIT 1;") || token_digest=""
  demo_check "the server recorded a login token's digest" test "${#token_digest}" = 64
  demo_check "a whole token reached the game" test "$(demo_record_value arg1_length)" = 64
  demo_check "the token itself reached the game" test "$(demo_record_value arg1_sha256_prefix)" = "${token_digest:0:16}"
else
  echo "note - sqlite3 missing; the token is only checked for being non-empty"
fi

# ---- What the launcher logged and recorded
demo_check "the launcher logged the launch for $DEMO_USER" grep -q "Game launched: user=$DEMO_USER" "$DEMO_LOGS/launcher.out"
launch_log=$DEMO_LAUNCHER_DIR/launch.log
demo_check "launch.log beside the launcher names the game's pid" \
  test "$(sed -n 1p "$launch_log" 2>/dev/null)" = "pid=$(demo_game_record | sed -n '1s/.* pid=//p')"
demo_check "launch.log has the game server address and plugin switch" \
  test "$(sed -n 2,3p "$launch_log" 2>/dev/null)" = "$(printf 'game_server_ip=%s\ninject_enabled=true' "$DEMO_GAME_SERVER_IP")"

# ---- What the window shows (1060 x 640 points, DEMO_SCALE pixels each)
size="$(demo_px 1060)x$(demo_px 640)"
demo_check "the window is $size" test "${DEMO_WIN_WIDTH}x${DEMO_WIN_HEIGHT}" = "$size"
demo_check "the captured window is $size" test "$(identify -format '%wx%h' "$shot" 2>/dev/null)" = "$size"
demo_check "title bar fill (24,18,13) at (400,5)" demo_colour_near "$shot" "$(demo_px 400)" "$(demo_px 5)" 24 18 13
demo_check "bottom bar fill (19,15,11) at (600,635)" demo_colour_near "$shot" "$(demo_px 600)" "$(demo_px 635)" 19 15 11
demo_check "centre fill (15,12,9) between the columns at (397,300)" \
  demo_colour_near "$shot" "$(demo_px 397)" "$(demo_px 300)" 15 12 9
demo_check "the success message box shows under the form" \
  demo_colour_near "$shot" "${DEMO_MESSAGE_AT[@]}" "${DEMO_MESSAGE_SUCCESS_FILL[@]}"
demo_check "the title is drawn in Chinese characters, not question marks" demo_title_in_ideographs "$shot"
if [ "$DEMO_WINDOWS" = 1 ]; then
  # The prefix holds no font files of its own: every face came from Wine's
  # font list (the host's fonts), and the log names it.
  for group in cjk_zh cjk_ja cjk_ko; do
    demo_check "the $group font came from the system's font list" \
      grep -q "CJK font loaded: $group from the system font \"" "$JOURNEY_LAUNCHER_LOG"
  done
  demo_check "the base font came from the system's font list" \
    grep -q 'Base font loaded from the system font "' "$JOURNEY_LAUNCHER_LOG"
fi

if [ "$DEMO_FAILED_CHECKS" -gt 0 ]; then
  echo "$DEMO_FAILED_CHECKS check(s) failed; screenshot and logs in $artifacts"
  exit 1
fi
echo "all checks passed"

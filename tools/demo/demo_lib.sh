# shellcheck shell=bash
# Shared steps of the sign-in demo and its end-to-end test: a throwaway game
# folder, the reference server, a virtual display, the launcher, and xdotool
# driving the real window. Sourced by tools/demo/run_demo.sh and
# tests/e2e/sign_in_e2e.sh; the caller sets `set -euo pipefail` and calls
# demo_cleanup on exit. After demo_use_windows the launcher and the stand-in
# game are the Windows builds, run under Wine in a prefix of the Windows
# build folder.
#
# Every wait here is bounded, and every background process is started under
# `timeout` so that nothing outlives a caller that was killed outright.

DEMO_USER=demo
DEMO_PASSWORD=demo-password
DEMO_GAME_SERVER_IP=127.0.0.1
DEMO_TAG=${DEMO_TAG:-demo}
DEMO_CHILD_LIMIT=${DEMO_CHILD_LIMIT:-110}  # seconds any background process may live in a scripted run

# Points inside the 1060x640 window, in window coordinates. They come from the
# widget rectangles the Login screen records (tests/support/headless_ui.hpp's
# WidgetLog, ZhCn texts, configured server, no notice box) and were checked
# against a screenshot:
#   用户名 text box   (404,185)-(1044,209)
#   密码 text box     (404,234)-(1044,258)
#   开 始 游 戏       (404,306)-(1044,358)
DEMO_USERNAME_AT=(724 197)
DEMO_PASSWORD_AT=(724 246)
# Lower half of the action button, left of its label: plain button fill.
DEMO_BUTTON_FILL_AT=(450 345)
DEMO_BUTTON_ENABLED_FILL=(168 70 12)
DEMO_BUTTON_HOVERED_FILL=(198 92 14)
# Right part of the message box under the links, clear of its text; the
# success look is (18,42,26) at alpha 225 over the centre fill.
DEMO_MESSAGE_AT=(900 418)
DEMO_MESSAGE_SUCCESS_FILL=(18 38 24)
DEMO_MESSAGE_ERROR_FILL=(48 16 13)  # (52,16,14) at alpha 228
# Title-bar fill, clear of text and of the window border.
DEMO_TITLE_AT=(400 5)
DEMO_TITLE_FILL=(24 18 13)
# The game's Chinese title (three ideographs, bold, bright gold) starts at
# x=44 on the title bar's middle line; the box holds it and little else.
DEMO_TITLE_TEXT_BOX=(60 28 40 8)  # width height left top

# Pixels per point of the virtual display: 2 runs it at Xft.dpi 192, where
# the window and every point above are twice as many pixels.
DEMO_SCALE=${DEMO_SCALE:-1}
demo_scale_points() {
  local name i
  for name in DEMO_USERNAME_AT DEMO_PASSWORD_AT DEMO_BUTTON_FILL_AT DEMO_MESSAGE_AT DEMO_TITLE_AT DEMO_TITLE_TEXT_BOX; do
    local -n points=$name
    for i in "${!points[@]}"; do points[i]=$((points[i] * DEMO_SCALE)); done
  done
}
[ "$DEMO_SCALE" = 1 ] || demo_scale_points
# demo_px <points>: the pixels of the display they take.
demo_px() { echo $(($1 * DEMO_SCALE)); }

DEMO_PIDS=()
DEMO_WINDOWS=0

demo_say() { printf '%s: %s\n' "$DEMO_TAG" "$*"; }
demo_fail() { printf '%s: FAILED: %s\n' "$DEMO_TAG" "$*" >&2; }

# demo_wait <seconds> <pause> <command...>: retries a check until it passes or
# the time is up (the check's own time counts too); never more than 1000 tries.
demo_wait() {
  local seconds=$1 pause=$2
  shift 2
  local deadline=$(($(demo_now_ms) + seconds * 1000)) tries
  for ((tries = 0; tries < 1000; tries++)); do
    if "$@"; then return 0; fi
    [ "$(demo_now_ms)" -lt "$deadline" ] || return 1
    sleep "$pause"
  done
  return 1
}

# demo_check <description> <command...>: runs one check of a scripted run and
# prints its line; failures are counted in DEMO_FAILED_CHECKS.
DEMO_FAILED_CHECKS=0
demo_check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    DEMO_FAILED_CHECKS=$((DEMO_FAILED_CHECKS + 1))
  fi
}

demo_now_ms() {
  local us=${EPOCHREALTIME//[!0-9]/}
  echo $((10#$us / 1000))
}

demo_require_tools() {
  local missing=() t
  for t in "$@"; do command -v "$t" >/dev/null || missing+=("$t"); done
  if [ ${#missing[@]} -gt 0 ]; then
    demo_fail "missing tools: ${missing[*]} (run ./dev setup)"
    return 1
  fi
}

# demo_use_windows <windows-build-dir>: the Windows launcher and stand-in
# game under Wine from here on (call before demo_init), in a Wine prefix
# with nothing added to it, as a player has it.
demo_use_windows() {
  DEMO_WIN_BIN=$(cd "$1" && pwd)
  local t
  for t in qor-launcher.exe qor-standin-game.exe; do
    if [ ! -f "$DEMO_WIN_BIN/$t" ]; then
      demo_fail "$DEMO_WIN_BIN/$t is not built"
      return 1
    fi
  done
  # shellcheck source=tools/windows/wine_lib.sh
  source "$(dirname "${BASH_SOURCE[0]}")/../windows/wine_lib.sh"
  wine_available || { demo_fail "Wine is not installed (run ./dev setup)"; return 1; }
  wine_prepare_plain "$DEMO_WIN_BIN"
  DEMO_WINDOWS=1
}

# demo_init <bin_dir>: the work folder and its layout.
demo_init() {
  DEMO_BIN=$(cd "$1" && pwd)
  local t needed=(qor-devserver)
  [ "$DEMO_WINDOWS" = 1 ] || needed+=(qor-launcher qor-standin-game)
  for t in "${needed[@]}"; do
    if [ ! -x "$DEMO_BIN/$t" ]; then
      demo_fail "$DEMO_BIN/$t is not built"
      return 1
    fi
  done
  DEMO_WORK=$(mktemp -d "${TMPDIR:-/tmp}/qor-demo.XXXXXX")
  DEMO_GAME=$DEMO_WORK/game
  DEMO_APPDATA=$DEMO_WORK/appdata
  DEMO_LAUNCHER_DIR=$DEMO_WORK/launcher
  DEMO_LOGS=$DEMO_WORK/logs
  DEMO_DB=$DEMO_WORK/server/devserver.db
  mkdir -p "$DEMO_GAME/plugins" "$DEMO_APPDATA" "$DEMO_LAUNCHER_DIR" "$DEMO_LOGS" "$DEMO_WORK/server"
  DEMO_KEY=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
}

# Stops what this script started, newest first, then removes the work folder
# unless DEMO_KEEP_WORK=1.
demo_cleanup() {
  local i pid
  for ((i = ${#DEMO_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${DEMO_PIDS[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${DEMO_PIDS[@]}"; do
    # timeout forwards the TERM; give each a moment, then insist.
    demo_wait 2 0.1 demo_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DEMO_PIDS=()
  [ "$DEMO_WINDOWS" = 1 ] && wine_stop
  if [ -n "${DEMO_WORK:-}" ] && [ -d "$DEMO_WORK" ] && [ "${DEMO_KEEP_WORK:-0}" != 1 ]; then
    rm -rf "$DEMO_WORK"
  fi
}

demo_gone() { ! kill -0 "$1" 2>/dev/null; }

# demo_spawn <limit-seconds|0> <log> <command...>: a background child, remembered for cleanup.
demo_spawn() {
  local limit=$1 log=$2
  shift 2
  if [ "$limit" -gt 0 ]; then
    timeout --kill-after=5 "$limit" "$@" >"$log" 2>&1 &
  else
    "$@" >"$log" 2>&1 &
  fi
  DEMO_LAST_PID=$!
  DEMO_PIDS+=("$DEMO_LAST_PID")
}

demo_server_listening() { grep -q 'listening on http://127.0.0.1:[0-9]' "$DEMO_LOGS/server.out" 2>/dev/null; }

# demo_start_server [limit]: the reference server on a free loopback port.
demo_start_server() {
  local limit=${1:-$DEMO_CHILD_LIMIT}
  demo_spawn "$limit" "$DEMO_LOGS/server.out" env NO_COLOR=1 "$DEMO_BIN/qor-devserver" \
    --port 0 --key "$DEMO_KEY" --db "$DEMO_DB" --add-user "$DEMO_USER:$DEMO_PASSWORD" \
    --policy both --game-server-ip "$DEMO_GAME_SERVER_IP"
  # Creating the account hashes its password first; allow a slow machine.
  if ! demo_wait 15 0.1 demo_server_listening; then
    demo_fail "the game server did not start listening"
    cat "$DEMO_LOGS/server.out" >&2 || true
    return 1
  fi
  DEMO_PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$DEMO_LOGS/server.out" | head -1 | sed 's/.*://')
  demo_say "game server listening on http://127.0.0.1:$DEMO_PORT"
}

# demo_write_config <file> <server-url> <update-url> <initial-version> <manifest-url> <nodes>:
# a Config.toml with every key; <nodes> is a TOML array of addresses.
demo_write_config() {
  cat >"$1" <<EOF
server_url = "$2"
aes_key = "$DEMO_KEY"
language = "ZhCn"
bg_pic_path = "assets/pic"
bg_fill_mode = "Fill"
bg_index = 0
bg_mode = "Image"
bg_video_index = 0
bg_vid_path = "assets/vid"
plugins_path = "plugins"
plugin_inject_enabled = true
game_server_ip_enabled = true
update_api_url = "$3"
initial_game_version = "$4"
client_manifest_url = "$5"
cf_preferred_nodes = $6
EOF
}

# The game folder: every configuration key, a client that counts as installed
# (QOR.exe and Script.zpk), and the stand-in as QOR.exe.
demo_make_game_folder() {
  demo_write_config "$DEMO_GAME/Config.toml" "http://127.0.0.1:$DEMO_PORT" "" "1.0.2" "" "[]"
  printf 'demo script archive\n' >"$DEMO_GAME/Script.zpk"
  # Copies rather than links: launch.log is written beside the resolved executable.
  if [ "$DEMO_WINDOWS" = 1 ]; then
    cp "$DEMO_WIN_BIN/qor-standin-game.exe" "$DEMO_GAME/QOR.exe"
    cp "$DEMO_WIN_BIN/qor-launcher.exe" "$DEMO_LAUNCHER_DIR/qor-launcher.exe"
  else
    cp "$DEMO_BIN/qor-standin-game" "$DEMO_GAME/QOR.exe"
    cp "$DEMO_BIN/qor-launcher" "$DEMO_LAUNCHER_DIR/qor-launcher"
  fi
}

demo_display_number_known() { [ -s "$DEMO_LOGS/display" ]; }
demo_xvfb_settled() { demo_display_number_known || demo_gone "$DEMO_XVFB_PID"; }

# A virtual display on a display number Xvfb finds free itself, at
# DEMO_SCALE times 96 dpi (Xft.dpi, as desktops set it). Fails only when Xvfb
# cannot start.
demo_start_xvfb() {
  command -v Xvfb >/dev/null || { demo_fail "Xvfb is not installed"; return 1; }
  if [ "$DEMO_SCALE" != 1 ] && ! command -v xprop >/dev/null; then
    demo_fail "xprop is not installed (run ./dev setup)"
    return 1
  fi
  # A display that came up but takes no clients (its socket lost to an
  # earlier server shutting down) is replaced; three tries at most.
  # The server never resets when its last client leaves: a reset forgets
  # the density (a property of the root window), and a client connecting
  # while one runs (the launcher right after the check below, on a busy
  # machine) is turned away.
  local attempt keep=(-noreset)
  for attempt in 1 2 3; do
    : >"$DEMO_LOGS/display"
    timeout --kill-after=5 "$DEMO_CHILD_LIMIT" Xvfb -displayfd 3 -screen 0 "$(demo_px 1280)x$(demo_px 800)x24" -nolisten tcp "${keep[@]}" \
      3>"$DEMO_LOGS/display" >"$DEMO_LOGS/xvfb.out" 2>&1 &
    DEMO_XVFB_PID=$!
    DEMO_PIDS+=("$DEMO_XVFB_PID")
    if ! demo_wait 10 0.1 demo_xvfb_settled || ! demo_display_number_known; then
      demo_fail "Xvfb did not start"
      cat "$DEMO_LOGS/xvfb.out" >&2 || true
      return 1
    fi
    DISPLAY=":$(tr -dc '0-9' <"$DEMO_LOGS/display")"
    export DISPLAY
    if timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1; then
      # What a desktop at that density leaves for programs to read at start.
      [ "$DEMO_SCALE" = 1 ] || timeout 5 xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: $((96 * DEMO_SCALE))"
      demo_say "virtual display $DISPLAY at $((96 * DEMO_SCALE)) dpi"
      return 0
    fi
    demo_say "virtual display $DISPLAY takes no clients (try $attempt); starting another"
    kill "$DEMO_XVFB_PID" 2>/dev/null || true
    wait "$DEMO_XVFB_PID" 2>/dev/null || true
  done
  demo_fail "no virtual display would take clients"
  return 1
}

# The launcher in the game folder, in the background.
demo_start_launcher() {
  if [ "$DEMO_WINDOWS" = 1 ]; then
    # Wine keeps APPDATA in the prefix's profile: start without a saved login.
    rm -rf "$(wine_appdata)/QOR Login"
    (cd "$DEMO_GAME" && NO_COLOR=1 exec env -u WAYLAND_DISPLAY \
      USER="$WINE_USER" LOGNAME="$WINE_USER" timeout --kill-after=5 "$DEMO_CHILD_LIMIT" \
      wine "$DEMO_LAUNCHER_DIR/qor-launcher.exe") >"$DEMO_LOGS/launcher.out" 2>&1 &
    DEMO_LAUNCHER_PID=$!
    DEMO_PIDS+=("$DEMO_LAUNCHER_PID")
    return
  fi
  # Without WAYLAND_DISPLAY the window is sure to open on the X display above.
  (cd "$DEMO_GAME" && exec env -u WAYLAND_DISPLAY APPDATA="$DEMO_APPDATA" NO_COLOR=1 timeout --kill-after=5 "$DEMO_CHILD_LIMIT" \
    "$DEMO_LAUNCHER_DIR/qor-launcher") >"$DEMO_LOGS/launcher.out" 2>&1 &
  DEMO_LAUNCHER_PID=$!
  DEMO_PIDS+=("$DEMO_LAUNCHER_PID")
}

xdo() { timeout 10 xdotool "$@"; }

demo_find_window() {
  demo_gone "$DEMO_LAUNCHER_PID" && return 1
  DEMO_WID=$(xdo search --onlyvisible --name 'Morvane' 2>/dev/null | head -1) || true
  [ -n "$DEMO_WID" ]
}

# demo_capture <file>: the launcher window alone.
demo_capture() { timeout 15 import -window "$DEMO_WID" "$1" 2>/dev/null; }

# demo_pixel <file> <x> <y>: prints "r g b".
demo_pixel() {
  local hex
  hex=$(convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1) || true
  [ -n "$hex" ] || return 1
  printf '%d %d %d\n' "0x${hex:1:2}" "0x${hex:3:2}" "0x${hex:5:2}"
}

# demo_colour_near <file> <x> <y> <r> <g> <b>: within 2 per channel.
demo_colour_near() {
  local got
  got=$(demo_pixel "$1" "$2" "$3") || return 1
  local -a c want=("$4" "$5" "$6")
  read -ra c <<<"$got"
  local i d
  for i in 0 1 2; do
    d=$((c[i] - want[i]))
    [ "${d#-}" -le 2 ] || return 1
  done
}

# demo_title_in_ideographs <file>: the title box holds ideographs, not the
# "???" of a window without CJK fonts. Ideographs are drawn with long
# horizontal strokes and fill the box's width; question marks have neither.
# Prints the ink's width and the rows that hold a stroke of 8 pixels or more.
demo_title_in_ideographs() {
  local measured
  measured=$(convert "$1" -crop "${DEMO_TITLE_TEXT_BOX[0]}x${DEMO_TITLE_TEXT_BOX[1]}+${DEMO_TITLE_TEXT_BOX[2]}+${DEMO_TITLE_TEXT_BOX[3]}" \
    +repage -depth 8 txt:- 2>/dev/null | awk -F'[ ,:()]+' -v w="${DEMO_TITLE_TEXT_BOX[0]}" -v h="${DEMO_TITLE_TEXT_BOX[1]}" '
      NR > 1 {
        ink = ($3 >= 170 && $4 >= 140 && $3 > $5 + 50)  # bright gold, not the muted English title
        grid[$2, $1] = ink
        if (ink) { if (left == "" || $1 < left) left = $1; if ($1 > right) right = $1 }
      }
      END {
        strokes = 0
        for (y = 0; y < h; y++) {
          run = 0; best = 0
          for (x = 0; x < w; x++) { if (grid[y, x]) { run++; if (run > best) best = run } else run = 0 }
          if (best >= 8) strokes++
        }
        print (left == "" ? 0 : right - left + 1), strokes
      }') || return 1
  demo_say "title ink: ${measured% *} px wide, ${measured#* } rows with a long stroke"
  [ "${measured% *}" -ge 30 ] && [ "${measured#* }" -ge 2 ]
}

demo_window_drawn() {
  local shot=$DEMO_LOGS/probe.png
  demo_capture "$shot" && demo_colour_near "$shot" "${DEMO_TITLE_AT[@]}" "${DEMO_TITLE_FILL[@]}"
}

# Waits for the window to be mapped and to show its first frame.
demo_wait_for_window() {
  if ! demo_wait 20 0.2 demo_find_window; then
    demo_fail "the launcher window did not appear"
    return 1
  fi
  if ! demo_wait 15 0.25 demo_window_drawn; then
    demo_fail "the launcher window was never drawn"
    return 1
  fi
  local geometry
  geometry=$(xdo getwindowgeometry --shell "$DEMO_WID")
  DEMO_WIN_WIDTH=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
  DEMO_WIN_HEIGHT=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  demo_say "launcher window $DEMO_WID is ${DEMO_WIN_WIDTH}x${DEMO_WIN_HEIGHT}"
}

demo_button_enabled() {
  local shot=$DEMO_LOGS/probe.png
  demo_capture "$shot" || return 1
  demo_colour_near "$shot" "${DEMO_BUTTON_FILL_AT[@]}" "${DEMO_BUTTON_ENABLED_FILL[@]}" ||
    demo_colour_near "$shot" "${DEMO_BUTTON_FILL_AT[@]}" "${DEMO_BUTTON_HOVERED_FILL[@]}"
}

# demo_press <keys>: holds the keys for a few frames. The window samples key
# state once per frame, so a press and release that land between two frames
# (as `xdotool key` sends them) would go unseen; typed characters are queued
# and need no such care.
demo_press() {
  xdo keydown "$1"
  sleep 0.2
  xdo keyup "$1"
}

# demo_fill_field <x> <y> <text>: click the text box, select what it holds, type over it.
demo_fill_field() {
  xdo mousemove --window "$DEMO_WID" "$1" "$2" click 1
  sleep 0.3
  demo_press ctrl+a
  xdo type --delay 40 -- "$3"
  sleep 0.2
}

# Types the account into the real window and presses Enter. Each attempt
# retypes both fields; the action button turning enabled shows they took.
demo_sign_in() {
  local attempt
  xdo windowfocus "$DEMO_WID" 2>/dev/null || true
  for attempt in 1 2 3; do
    demo_fill_field "${DEMO_USERNAME_AT[@]}" "$DEMO_USER"
    demo_fill_field "${DEMO_PASSWORD_AT[@]}" "$DEMO_PASSWORD"
    if demo_wait 3 0.25 demo_button_enabled; then
      demo_say "typed $DEMO_USER / $DEMO_PASSWORD (attempt $attempt), pressing Enter"
      demo_press Return
      return 0
    fi
    demo_say "the sign-in button is still disabled after attempt $attempt; typing again"
  done
  demo_fail "the typed account never enabled the sign-in button"
  return 1
}

demo_game_recorded() { grep -qx 'end' "$DEMO_GAME/standin-game.log" 2>/dev/null; }

demo_wait_for_game() {
  if ! demo_wait 20 0.2 demo_game_recorded; then
    demo_fail "the stand-in game did not start within 20 s"
    local shot=$DEMO_LOGS/probe.png
    if demo_capture "$shot" && demo_colour_near "$shot" "${DEMO_MESSAGE_AT[@]}" "${DEMO_MESSAGE_ERROR_FILL[@]}"; then
      demo_fail "the window shows an error message (see the screenshot)"
    fi
    return 1
  fi
  demo_say "the launcher started the stand-in game"
}

demo_success_shown() {
  local shot=$DEMO_LOGS/probe.png
  demo_capture "$shot" && demo_colour_near "$shot" "${DEMO_MESSAGE_AT[@]}" "${DEMO_MESSAGE_SUCCESS_FILL[@]}"
}

# demo_screenshot <file>: once the success message shows (or after 5 s).
demo_screenshot() {
  demo_wait 5 0.25 demo_success_shown || demo_say "no success message in the window"
  demo_capture "$1"
  demo_say "screenshot: $1"
}

# The last record the stand-in wrote.
demo_game_record() {
  awk '/^record /{buf=""} {buf=buf $0 "\n"} END{printf "%s", buf}' "$DEMO_GAME/standin-game.log"
}

demo_record_value() { demo_game_record | sed -n "s/^$1=//p" | head -1; }

# Checks the stand-in got a token and the launch environment; prints each problem.
demo_check_game_launch() {
  local problems=0 length
  if ! demo_game_recorded; then
    demo_fail "no stand-in record"
    return 1
  fi
  [ "$(demo_record_value argc)" = 1 ] || { demo_fail "QOR.exe got $(demo_record_value argc) arguments, not 1"; problems=1; }
  length=$(demo_record_value arg1_length)
  [ "${length:-0}" -gt 0 ] || { demo_fail "QOR.exe got no token"; problems=1; }
  [ "$(demo_record_value QOR_PLUGIN_ENABLED)" = 1 ] || { demo_fail "QOR_PLUGIN_ENABLED is not 1"; problems=1; }
  [ "$(demo_record_value GAME_SERVER_IP)" = "$DEMO_GAME_SERVER_IP" ] ||
    { demo_fail "GAME_SERVER_IP is not $DEMO_GAME_SERVER_IP"; problems=1; }
  demo_game_record | grep -q '^QOR_POLICY_TOKEN=' || { demo_fail "QOR_POLICY_TOKEN is not set"; problems=1; }
  return $problems
}

# demo_report [--without-launcher-output]: what the server, launcher and game left behind.
demo_report() {
  echo "---- game server (last lines)"
  tail -n 8 "$DEMO_LOGS/server.out" 2>/dev/null || true
  if [ "${1:-}" != --without-launcher-output ]; then
    echo "---- launcher output (last lines)"
    tail -n 20 "$DEMO_LOGS/launcher.out" 2>/dev/null || true
  fi
  echo "---- launch.log beside the launcher"
  cat "$DEMO_LAUNCHER_DIR/launch.log" 2>/dev/null || echo "(none)"
  echo "---- stand-in game record"
  if demo_game_recorded; then demo_game_record; else echo "(none)"; fi
  echo "----"
}

# demo_keep_logs <dir>: copies what a run leaves behind for a later look.
demo_keep_logs() {
  mkdir -p "$1"
  cp "$DEMO_LOGS/server.out" "$DEMO_LOGS/launcher.out" "$1/" 2>/dev/null || true
  cp "$DEMO_GAME/standin-game.log" "$1/" 2>/dev/null || true
  cp "$DEMO_LAUNCHER_DIR/launch.log" "$1/" 2>/dev/null || true
}

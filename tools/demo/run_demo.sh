#!/usr/bin/env bash
# The launcher's whole journey on one machine: a publisher packs a client and
# serves it, the launcher installs it into an empty game folder, the publisher
# releases two patches, the restarted launcher applies them and checks the
# core files, then signs in and starts the (stand-in) game.
#
#   tools/demo/run_demo.sh <build-dir> [--headless] [--pictures]
#
# With a usable display the launcher opens there and you click through the
# journey yourself. Without one (or with --headless) it runs on a virtual
# display and xdotool clicks the real window: download, pause, resume, close,
# sign in. Either way the run succeeds only if the game folder ends holding
# exactly the publisher's newest release and the game was started with a
# login token. --pictures also draws sample pictures and an animated
# background into the launcher's assets/pic and assets/vid.
#
# Screenshots (headless), logs and the game's record go to <build-dir>/demo/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# Long enough for the whole journey on a busy machine.
DEMO_CHILD_LIMIT=${DEMO_CHILD_LIMIT:-300}
# shellcheck source=tools/demo/demo_lib.sh
source "$here/demo_lib.sh"
# shellcheck source=tools/demo/journey_lib.sh
source "$here/journey_lib.sh"

usage() { echo "usage: run_demo.sh <build-dir> [--headless] [--pictures]" >&2; exit 2; }

build_dir=${1:-}
[ -n "$build_dir" ] || usage
shift
headless=0 pictures=0
for arg in "$@"; do
  case "$arg" in
    --headless) headless=1 ;;
    --pictures) pictures=1 ;;
    *) usage ;;
  esac
done
out_dir=$(mkdir -p "$build_dir/demo" && cd "$build_dir/demo" && pwd)
NEWEST=1.0.2

trap demo_cleanup EXIT
trap 'exit 130' INT TERM

display_usable() {
  [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1
}

STAGE_START=0
stage() {
  STAGE_START=$(demo_now_ms)
  printf '\n== %s\n' "$*"
}
stage_done() {
  local ms=$(($(demo_now_ms) - STAGE_START))
  demo_say "$(printf 'stage done in %d.%d s' $((ms / 1000)) $((ms % 1000 / 100)))"
}

# The sample backgrounds go where the launcher looks for them: beside its
# own executable, in the folders Config.toml names.
place_pictures() {
  local tool=$DEMO_BIN/qor-make-backgrounds
  [ -x "$tool" ] || { demo_fail "$tool is not built"; return 1; }
  "$tool" "$DEMO_LAUNCHER_DIR/assets/pic" "$DEMO_LAUNCHER_DIR/assets/vid" >"$DEMO_LOGS/backgrounds.out"
  demo_say "sample pictures and an animated background in $DEMO_LAUNCHER_DIR/assets"
}

# Releases, the publish folder with client 1.0.0, the server, an empty game folder.
prepare_journey() {
  local server_limit=$1
  stage "1. publish client $JOURNEY_BASE_VERSION and serve it"
  demo_init "$build_dir"
  [ -x "$DEMO_BIN/qor-pack" ] || { demo_fail "$DEMO_BIN/qor-pack is not built"; return 1; }
  journey_make_releases "$DEMO_WORK/releases"
  journey_publish_client "$DEMO_WORK/publish"
  DEMO_CHILD_LIMIT=$server_limit journey_start_server
  journey_make_game_folder
  if [ $pictures = 1 ]; then place_pictures; fi
  demo_say "game folder $DEMO_GAME holds only Config.toml"
  stage_done
}

release_patches() {
  journey_publish_patch 1.0.0 1.0.1 $'新增副本：熔火深渊\n修复登录界面的显示问题' --force
  journey_publish_patch 1.0.1 "$NEWEST" $'QOR.exe 更新至 1.0.2\n新增音效库' --force
}

# ---- What happened, and the verdict

resumed_downloads() { grep -c 'GET /client/packages/[^ ]* 206 from' "$DEMO_LOGS/server.out" || true; }

print_story() {
  local packages resumed
  packages=$(grep -c 'GET /client/packages/' "$DEMO_LOGS/server.out" || true)
  resumed=$(resumed_downloads)
  echo
  echo "---- what happened"
  echo "  client $JOURNEY_BASE_VERSION published: $(journey_package_count) packages, $(journey_total_bytes) bytes, served from http://127.0.0.{1,2,3,4}:$DEMO_PORT"
  echo "  package downloads: $packages, of which $resumed resumed where a pause left them (206)"
  [ -n "${JOURNEY_DISK_PAUSED:-}" ] && echo "  paused with ${JOURNEY_DISK_PAUSED}‰ of the client on disk"
  echo "  patches downloaded: $(journey_requests 'GET /patches/[^ ]* 200')"
  echo "  core-file checks: $(journey_requests 'GET /api/v1/client/integrity 200')"
  echo "  installed version: $(journey_installed_version)"
  if demo_game_recorded; then
    echo "  the game got a token of $(demo_record_value arg1_length) characters (SHA-256 $(demo_record_value arg1_sha256_prefix)…)"
  else
    echo "  the game was not started"
  fi
  if [ ${#JOURNEY_SHOTS[@]} -gt 0 ]; then
    echo "---- screenshots in $out_dir"
    journey_print_shots
  fi
}

keep_logs() {
  cp "$DEMO_LOGS"/*.out "$out_dir/" 2>/dev/null || true
  cp "$DEMO_GAME/standin-game.log" "$out_dir/" 2>/dev/null || true
  cp "$DEMO_LAUNCHER_DIR/launch.log" "$out_dir/" 2>/dev/null || true
}

# Exit status 0 only for the publisher's newest tree and a game started with a token.
verdict() {
  stage "check the game folder and the game"
  local ok=0
  if journey_tree_matches "$DEMO_WORK/releases/$NEWEST"; then
    demo_say "the game folder holds exactly release $NEWEST"
  else
    ok=1
  fi
  if demo_check_game_launch; then
    demo_say "the stand-in game was started with a token and the launch environment"
  else
    ok=1
  fi
  print_story
  keep_logs
  if [ $ok = 0 ]; then
    local paused=""
    [ "$(resumed_downloads)" -gt 0 ] && paused=", paused and resumed"
    demo_say "OK: installed$paused, patched to $NEWEST, verified, signed in and started the game"
  else
    demo_fail "the journey did not end as expected; logs in $out_dir"
  fi
  return $ok
}

# ---- With a display: you click

run_launcher_here() {  # run_launcher_here <log-name>
  (cd "$DEMO_GAME" && APPDATA="$DEMO_APPDATA" "$DEMO_LAUNCHER_DIR/qor-launcher") 2>&1 | tee "$DEMO_LOGS/$1.out" || true
}

interactive_demo() {
  prepare_journey 0
  stage "2. install: the launcher opens in the empty game folder"
  demo_say "click the download button (一 键 下 载 本 体); pause and resume it if you like"
  demo_say "close the launcher window once the client is installed"
  run_launcher_here launcher-1
  if ! journey_version_is "$JOURNEY_BASE_VERSION"; then
    demo_fail "the client was not installed; ending the demo"
    keep_logs
    return 1
  fi
  stage "3. two patches released; the launcher starts again"
  release_patches
  demo_say "the launcher applies 1.0.1 and 1.0.2 by itself and checks the core files"
  demo_say "then sign in with user name \"$DEMO_USER\" and password \"$DEMO_PASSWORD\"; close the window when the game has started"
  run_launcher_here launcher-2
  verdict
}

# ---- Without one: xdotool clicks

success_message_shown() { demo_colour_near "$1" "${DEMO_MESSAGE_AT[@]}" "${DEMO_MESSAGE_SUCCESS_FILL[@]}"; }

install_headless() {
  stage "2. first start in the empty game folder"
  demo_start_xvfb || return 1
  journey_start_launcher launcher-1
  demo_wait_for_window || return 1
  if ! journey_wait_shot 30 journey_action_enabled; then
    demo_fail "the window never offered the download"
    return 1
  fi
  journey_keep_shot "$out_dir" 01-empty-folder "no client: the download offered with its size"
  stage_done

  stage "3. install, pausing and resuming once"
  journey_pause_resume_install "$out_dir" || return 1
  # Installed, then checked with the update service: no patch yet, so the
  # core files are verified.
  if ! journey_wait_shot 30 journey_all_done; then
    demo_fail "the installed client was not verified"
    return 1
  fi
  journey_keep_shot "$out_dir" 04-installed "client $JOURNEY_BASE_VERSION installed and its core files verified"
  stage_done
}

patch_headless() {
  stage "4. two forced patches released; the launcher restarts and applies them"
  journey_close_launcher || return 1
  release_patches || return 1
  journey_start_launcher launcher-2
  demo_wait_for_window || return 1
  if ! demo_wait 60 0.2 journey_version_is "$NEWEST"; then
    demo_fail "the patches were not applied within 60 s (installed: $(journey_installed_version))"
    return 1
  fi
  if ! journey_wait_shot 30 journey_all_done; then
    demo_fail "the patched client was not verified"
    return 1
  fi
  journey_keep_shot "$out_dir" 05-patched "patched to $NEWEST and verified"
  stage_done
}

play_headless() {
  stage "5. sign in and start the game"
  demo_sign_in || return 1
  demo_wait_for_game || return 1
  journey_wait_shot 10 success_message_shown || demo_say "no success message in the window"
  journey_keep_shot "$out_dir" 06-game-started "signed in as $DEMO_USER; the game started"
  stage_done
}

# The same launcher for an English-speaking player: the status line and the
# buttons in English once Config.toml says so.
english_headless() {
  stage "6. the launcher again, with language = \"English\""
  journey_close_launcher || return 1
  sed -i 's/^language = .*/language = "English"/' "$DEMO_GAME/Config.toml"
  journey_start_launcher launcher-3
  demo_wait_for_window || return 1
  if ! journey_wait_shot 30 journey_all_done; then
    demo_fail "the English window did not verify the client"
    return 1
  fi
  journey_keep_shot "$out_dir" 07-english "the checked client, in English"
  stage_done
}

# The launcher behind a SOCKS5 proxy (microsocks on loopback, connecting on
# from 127.0.0.2) with a download limit: the update service sees it arrive
# through the proxy, and the settings page shows both settings.
PROXY_SETTINGS_AT=(975 22)
PROXY_FIELDS_AT=(724 250)
proxy_headless() {
  stage "7. the launcher behind a SOCKS5 proxy with a download limit of 4096 KiB/s"
  journey_close_launcher || return 1
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  microsocks -i 127.0.0.1 -p "$port" -b 127.0.0.2 >"$DEMO_LOGS/microsocks.out" 2>&1 &
  DEMO_PIDS+=("$!")
  sed -i -e '/^download_limit_kib = /d' -e '/^proxy = /d' "$DEMO_GAME/Config.toml"
  printf 'download_limit_kib = 4096\nproxy = "socks5h://127.0.0.1:%s"\n' "$port" >>"$DEMO_GAME/Config.toml"
  local before
  before=$(grep -c ' from 127.0.0.2 ' "$DEMO_LOGS/server.out" || true)
  journey_start_launcher launcher-4
  demo_wait_for_window || return 1
  if ! journey_wait_shot 30 journey_all_done; then
    demo_fail "the client was not checked through the proxy"
    return 1
  fi
  local through
  through=$(($(grep -c ' from 127.0.0.2 ' "$DEMO_LOGS/server.out" || true) - before))
  if [ "$through" -lt 1 ]; then
    demo_fail "no request reached the server through the proxy"
    return 1
  fi
  demo_say "$through requests reached the server through the proxy; it logged $(grep -c 'connected to' "$DEMO_LOGS/microsocks.out" || true) connections"
  # The settings page, scrolled down to the two fields.
  xdo mousemove --window "$DEMO_WID" "${PROXY_SETTINGS_AT[@]}" click 1
  sleep 0.5
  xdo mousemove --window "$DEMO_WID" "${PROXY_FIELDS_AT[@]}" click --repeat 10 --delay 60 5
  journey_probe && cp "$JOURNEY_PROBE" "$DEMO_LOGS/settings-a.png"
  if ! journey_wait_shot 10 settings_settled "$DEMO_LOGS/settings-a.png"; then
    demo_fail "the settings page did not settle"
    return 1
  fi
  journey_keep_shot "$out_dir" 08-proxy-settings "the settings page: download limit 4096 KiB/s and the SOCKS5 proxy"
  stage_done
}
# The page drawn the same in two screenshots in a row: scrolled to its end.
settings_settled() {
  if cmp -s "$1" "$2"; then return 0; fi
  cp "$1" "$2"
  return 1
}

headless_demo() {
  demo_require_tools Xvfb xdotool import convert microsocks
  prepare_journey "$DEMO_CHILD_LIMIT"
  local ok=1
  install_headless || ok=0
  if [ $ok = 1 ]; then patch_headless || ok=0; fi
  if [ $ok = 1 ]; then play_headless || ok=0; fi
  if [ $ok = 1 ]; then english_headless || ok=0; fi
  if [ $ok = 1 ]; then proxy_headless || ok=0; fi
  if [ $ok = 0 ] && [ -n "${DEMO_WID:-}" ] && journey_probe; then
    cp "$JOURNEY_PROBE" "$out_dir/failed.png"
    demo_say "the window when it failed: $out_dir/failed.png"
  fi
  verdict && [ $ok = 1 ]
}

rm -f "$out_dir"/*.png "$out_dir"/*.out "$out_dir/standin-game.log" "$out_dir/launch.log"
if [ $headless = 0 ] && display_usable; then
  interactive_demo
else
  [ $headless = 1 ] || demo_say "no usable display; running on a virtual one"
  headless_demo
fi

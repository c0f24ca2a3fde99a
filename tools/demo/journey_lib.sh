# shellcheck shell=bash
# shellcheck disable=SC2034  # settings and results here are read by the scripts that source this file
# The install-and-update journey on top of demo_lib.sh: client releases made
# on the spot and published with qor-pack, one reference server that is the
# game server, the update service and the content host on four loopback
# addresses, an empty game folder, and the window's updater controls clicked
# and read back from screenshots. Sourced (after demo_lib.sh) by
# tools/demo/run_demo.sh and tests/e2e/install_e2e.sh.
#
# Waits are bounded and poll what can be seen from outside: files in the game
# folder, the server's request log, screenshots of the window.

JOURNEY_BASE_VERSION=1.0.0
# Small packages so that four workers share the client and a pause lands
# while several are half done.
JOURNEY_PACKAGE_SIZE=512K
# Bytes a second per package download: the whole client takes several
# seconds, long enough to watch the bar and click pause.
JOURNEY_PACKAGE_RATE=${JOURNEY_PACKAGE_RATE:-110000}

# Points inside the 1060x640 window (Login screen, configured server, no
# notice box); the action button is (404,306)-(1044,358) as in demo_lib.sh,
# the secondary button 8 below it, 34 high.
JOURNEY_ACTION_AT=(724 320)
JOURNEY_SECONDARY_AT=(724 383)
JOURNEY_SECONDARY_FILL_AT=(410 372)
JOURNEY_SECONDARY_FILL=(28 22 16)
JOURNEY_CLOSE_AT=(1032 22)
JOURNEY_REST_AT=(397 300)  # the gap between the columns: hovers nothing
# Status word, right-aligned on the remember-password row.
JOURNEY_WORD_BOX=(944 262 100 24)
JOURNEY_WORD_DOWNLOADING=(212 164 74)
JOURNEY_WORD_PAUSED=(246 208 126)
# Status line of the bottom panel, left part.
JOURNEY_STATUS_BOX=(18 566 620 20)
JOURNEY_STATUS_SUCCESS=(132 218 152)
JOURNEY_STATUS_WARNING=(246 208 126)
JOURNEY_STATUS_ERROR=(242 118 108)
# Progress bar (18,594)-(1042,612): the fill starts 2 in, at most 1020 wide;
# its lower half is (188,102,18), its upper half (242,178,56).
JOURNEY_BAR_X=18
JOURNEY_BAR_WIDTH=1024
JOURNEY_FILL_LEFT=20
JOURNEY_FILL_SPAN=1020
JOURNEY_FILL_LOWER_Y=606
JOURNEY_FILL_UPPER_Y=600
JOURNEY_FILL_LOWER=(188 102 18)
JOURNEY_FILL_UPPER=(242 178 56)
JOURNEY_FILL_FAILED=(138 36 28)

JOURNEY_SHOTS=()  # "file|what it shows", in the order taken

# ---- Releases and the publish folder ------------------------------------------

journey_random_file() {  # journey_random_file <path> <bytes>
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom >"$1"
}

# journey_make_releases <dir>: three client folders, each a full release:
# 1.0.0 with the stand-in game as QOR.exe; 1.0.1 changes the script archive
# and a map and adds a dungeon; 1.0.2 rebuilds QOR.exe (the stand-in with a
# build note appended, which still runs), changes another map and adds a DLL.
journey_make_releases() {
  JOURNEY_RELEASES=$1
  local v0=$1/1.0.0 v1=$1/1.0.1 v2=$1/1.0.2 i game=$DEMO_BIN/qor-standin-game
  [ "$DEMO_WINDOWS" = 1 ] && game=$DEMO_WIN_BIN/qor-standin-game.exe
  mkdir -p "$v0/data" "$v0/文本"
  install -m 0755 "$game" "$v0/QOR.exe"
  journey_random_file "$v0/Script.zpk" 96000
  for i in 1 2 3 4 5 6; do journey_random_file "$v0/data/world-$i.pak" 460000; done
  seq 1 40000 | sed 's/^/quest line /' >"$v0/data/quests.txt"  # compresses well
  printf '欢迎来到 Velmora。\n' >"$v0/文本/说明.txt"

  cp -a "$v0" "$v1"
  journey_random_file "$v1/Script.zpk" 98000
  journey_random_file "$v1/data/world-2.pak" 470000
  journey_random_file "$v1/data/dungeon-emberdeep.pak" 300000
  printf '熔火深渊已开放。\n' >"$v1/文本/新的.txt"

  cp -a "$v1" "$v2"
  { cat "$game"; printf '\nQOR build 1.0.2\n'; } >"$v2/QOR.exe"
  journey_random_file "$v2/data/world-3.pak" 480000
  journey_random_file "$v2/bin/sound.dll" 150000
}

journey_pack() {
  local out
  if ! out=$("$DEMO_BIN/qor-pack" "$@" 2>&1); then
    demo_fail "qor-pack $1 failed"
    printf '%s\n' "$out" >&2
    return 1
  fi
  printf '%s\n' "$out" >>"$DEMO_LOGS/qor-pack.out"
}

# The publisher's key pair: the publication is signed once the server's
# address is known (journey_start_server), and the launcher trusts the key
# through Config.toml's publisher_key.
journey_make_key() {
  [ -n "${JOURNEY_KEY:-}" ] && return 0
  journey_pack keygen "$DEMO_WORK/publisher" || return 1
  JOURNEY_KEY=$DEMO_WORK/publisher.key
  JOURNEY_PUBLIC_KEY=$(sed -n 2p "$DEMO_WORK/publisher.pub")
}

# The addresses the publication is signed for: the one server is both the
# update service and the content host.
journey_addresses() {
  JOURNEY_ADDRESSES=(--update-url "http://127.0.0.1:$DEMO_PORT" --content-url "http://127.0.0.1:$DEMO_PORT")
}

journey_sign() {
  journey_addresses
  journey_pack sign "$JOURNEY_PUBLISH" --key "$JOURNEY_KEY" "${JOURNEY_ADDRESSES[@]}" || return 1
  demo_say "publication signed: $(tail -n 1 "$DEMO_LOGS/qor-pack.out")"
  journey_check
}

# journey_check: the publication read as launchers read it, after every
# publishing step; once it is signed, its signatures too, with the public
# key for the addresses it is served at. A finding launchers would refuse
# stops the demo.
journey_check() {
  local trust=()
  if [ -n "${DEMO_PORT:-}" ] && [ -f "$JOURNEY_PUBLISH/client/manifest.json.minisig" ]; then
    journey_addresses
    trust=(--key "$DEMO_WORK/publisher.pub" "${JOURNEY_ADDRESSES[@]}")
  fi
  journey_pack check "$JOURNEY_PUBLISH" "${trust[@]}" || return 1
  demo_say "publication checked: $(tail -n 1 "$DEMO_LOGS/qor-pack.out")"
}

# journey_publish_client <publish-dir>: the 1.0.0 client in packages and its
# core files, QOR.exe and Script.zpk.
journey_publish_client() {
  JOURNEY_PUBLISH=$1
  mkdir -p "$JOURNEY_PUBLISH"
  journey_make_key || return 1
  journey_pack client "$JOURNEY_RELEASES/$JOURNEY_BASE_VERSION" "$JOURNEY_PUBLISH" \
    --version "$JOURNEY_BASE_VERSION" --package-size "$JOURNEY_PACKAGE_SIZE"
  journey_pack integrity "$JOURNEY_RELEASES/$JOURNEY_BASE_VERSION" --out "$JOURNEY_PUBLISH" --core QOR.exe Script.zpk
  demo_say "published client $JOURNEY_BASE_VERSION: $(journey_package_count) packages, $(journey_total_bytes) bytes"
  journey_check
}

# journey_publish_patch <from> <to> <notice> [--force]
journey_publish_patch() {
  local from=$1 to=$2 notice=$3
  shift 3
  # Once the server runs, a patch is signed as it is published.
  local sign=()
  if [ -n "${DEMO_PORT:-}" ]; then
    journey_addresses
    sign=(--sign "$JOURNEY_KEY" "${JOURNEY_ADDRESSES[@]}")
  fi
  journey_pack patch "$JOURNEY_RELEASES/$from" "$JOURNEY_RELEASES/$to" "$JOURNEY_PUBLISH" \
    --version "$to" --notice "$notice" "$@" "${sign[@]}"
  demo_say "published patch $from -> $to${1:+ ($1)}"
  journey_check
}

journey_package_files() { find "$JOURNEY_PUBLISH/client/packages" -maxdepth 1 -name '*.zip' | LC_ALL=C sort; }
journey_package_count() { journey_package_files | wc -l; }
journey_total_bytes() {
  local total=0 f
  while read -r f; do total=$((total + $(stat -c %s "$f"))); done < <(journey_package_files)
  echo "$total"
}

# ---- The server and the game folder ---------------------------------------------

journey_server_port() {
  grep -o 'listening on http://127.0.0.1:[0-9]*' "$DEMO_LOGS/server.out" 2>/dev/null | head -1 | sed 's/.*://'
}

# journey_start_server: one reference server for the whole journey. Package
# downloads are slowed to JOURNEY_PACKAGE_RATE; the documents and patches are not.
journey_start_server() {
  local listen=() a
  for a in 127.0.0.1 127.0.0.2 127.0.0.3 127.0.0.4; do listen+=(--listen "$a"); done
  demo_spawn "$DEMO_CHILD_LIMIT" "$DEMO_LOGS/server.out" env NO_COLOR=1 "$DEMO_BIN/qor-devserver" \
    --port 0 --key "$DEMO_KEY" --db "$DEMO_DB" --add-user "$DEMO_USER:$DEMO_PASSWORD" \
    --policy both --game-server-ip "$DEMO_GAME_SERVER_IP" \
    --publish "$JOURNEY_PUBLISH" "${listen[@]}" \
    --delivery-fault "rate=$JOURNEY_PACKAGE_RATE@*/client/packages/"
  if ! demo_wait 15 0.1 demo_server_listening; then
    demo_fail "the server did not start listening"
    cat "$DEMO_LOGS/server.out" >&2 || true
    return 1
  fi
  DEMO_PORT=$(journey_server_port)
  demo_say "game server, update service and content host on http://127.0.0.{1,2,3,4}:$DEMO_PORT"
  journey_sign
}

# journey_requests <pattern>: how many requests the server answered that match
# "METHOD /path STATUS", e.g. 'GET /api/v1/client/integrity 200'.
journey_requests() { grep -c -- "$1 from" "$DEMO_LOGS/server.out" 2>/dev/null || true; }

# An empty game folder but for Config.toml, pointing at the one server, and
# the launcher in a folder of its own.
journey_make_game_folder() {
  local url=http://127.0.0.1:$DEMO_PORT
  demo_write_config "$DEMO_GAME/Config.toml" "$url" "$url" "$JOURNEY_BASE_VERSION" "$url/client/manifest.json" \
    '["127.0.0.2", "127.0.0.3", "127.0.0.4"]'
  printf 'publisher_key = "%s"\n' "$JOURNEY_PUBLIC_KEY" >>"$DEMO_GAME/Config.toml"
  rmdir "$DEMO_GAME/plugins" 2>/dev/null || true  # the folder comes empty: no client yet
  if [ "$DEMO_WINDOWS" = 1 ]; then
    cp "$DEMO_WIN_BIN/qor-launcher.exe" "$DEMO_LAUNCHER_DIR/qor-launcher.exe"
  else
    cp "$DEMO_BIN/qor-launcher" "$DEMO_LAUNCHER_DIR/qor-launcher"
  fi
}

# ---- What the game folder shows ------------------------------------------------

journey_parts_signature() {
  find "$DEMO_GAME" -maxdepth 1 -name '.qor-pkg-*.part' -printf '%f %s\n' 2>/dev/null | LC_ALL=C sort
}
journey_downloading() { [ -n "$(journey_parts_signature)" ]; }
# Part files present and not one of them grew over 0.8 s: at the package
# rate each would have grown by about 130 KB.
journey_parts_still() {
  local before after
  before=$(journey_parts_signature)
  [ -n "$before" ] || return 1
  sleep 0.8
  after=$(journey_parts_signature)
  [ "$before" = "$after" ]
}
journey_parts_growing() {
  local before after
  before=$(journey_parts_signature)
  sleep 0.5
  after=$(journey_parts_signature)
  [ -n "$after" ] && [ "$before" != "$after" ]
}

# Bytes of the client on disk: complete packages (named in the install
# state) and the part files of unfinished ones.
journey_disk_bytes() {
  local total=0 f id part state=$DEMO_GAME/.qor-install-state.json
  while read -r f; do
    id=$(basename "$f" .zip)
    part=$DEMO_GAME/.qor-pkg-$id.zip.part
    if [ -f "$state" ] && grep -q "\"$id\":" "$state"; then
      total=$((total + $(stat -c %s "$f")))
    elif [ -f "$part" ]; then
      total=$((total + $(stat -c %s "$part")))
    fi
  done < <(journey_package_files)
  echo "$total"
}

journey_installed_version() { cat "$DEMO_GAME/.qor-client-version" 2>/dev/null || true; }
journey_version_is() { [ "$(journey_installed_version)" = "$1" ]; }

# journey_tree_matches <release-dir>: the game folder holds exactly the
# release's files, byte for byte, besides Config.toml, the launcher's own
# files (installed version, signature times, the folder's lock) and the
# stand-in's record; QOR.exe can be started. Prints what differs.
journey_tree_matches() {
  local release=$1 ok=0 name
  local -a want have
  mapfile -t want < <(cd "$release" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  mapfile -t have < <(cd "$DEMO_GAME" && find . -type f -printf '%P\n' |
    grep -vxF -e Config.toml -e .qor-client-version -e .qor-signature-times.json -e .qor-folder.lock \
      -e standin-game.log | LC_ALL=C sort)
  if [ "${want[*]}" != "${have[*]}" ]; then
    demo_fail "the game folder's files differ from release $(basename "$release"):"
    diff <(printf '%s\n' "${want[@]}") <(printf '%s\n' "${have[@]}") | sed -n 's/^[<>]/  &/p' >&2 || true
    return 1
  fi
  for name in "${want[@]}"; do
    cmp -s "$release/$name" "$DEMO_GAME/$name" || { demo_fail "$name differs from the release"; ok=1; }
  done
  # Windows has no execute bit to keep.
  [ "$DEMO_WINDOWS" = 1 ] || [ -x "$DEMO_GAME/QOR.exe" ] || { demo_fail "QOR.exe is not executable"; ok=1; }
  return $ok
}

# ---- The window -------------------------------------------------------------------

# journey_start_launcher <log-name>: the launcher in the game folder; each run
# logs to a file of its own.
journey_start_launcher() {
  JOURNEY_LAUNCHER_LOG=$DEMO_LOGS/$1.out
  DEMO_WID=
  if [ "$DEMO_WINDOWS" = 1 ]; then
    # Wine keeps APPDATA in the prefix's profile: start without a saved login.
    rm -rf "$(wine_appdata)/QOR Login"
    (cd "$DEMO_GAME" && NO_COLOR=1 exec env -u WAYLAND_DISPLAY USER="$WINE_USER" LOGNAME="$WINE_USER" \
      timeout --kill-after=5 "$DEMO_CHILD_LIMIT" wine "$DEMO_LAUNCHER_DIR/qor-launcher.exe") >"$JOURNEY_LAUNCHER_LOG" 2>&1 &
    DEMO_LAUNCHER_PID=$!
    DEMO_PIDS+=("$DEMO_LAUNCHER_PID")
    return
  fi
  (cd "$DEMO_GAME" && exec env -u WAYLAND_DISPLAY APPDATA="$DEMO_APPDATA" NO_COLOR=1 \
    timeout --kill-after=5 "$DEMO_CHILD_LIMIT" "$DEMO_LAUNCHER_DIR/qor-launcher") >"$JOURNEY_LAUNCHER_LOG" 2>&1 &
  DEMO_LAUNCHER_PID=$!
  DEMO_PIDS+=("$DEMO_LAUNCHER_PID")
  DEMO_WID=
}

# journey_forget_pid <pid>: a child that has ended and been waited for is no
# longer stopped at cleanup (its number may belong to another process by then).
journey_forget_pid() {
  local kept=() pid
  for pid in "${DEMO_PIDS[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  DEMO_PIDS=("${kept[@]}")
}

# journey_press <x> <y>: a press and release the window sees in separate
# frames (an idle window draws a frame per input event).
journey_press() {
  xdo mousemove --window "$DEMO_WID" "$1" "$2"
  sleep 0.15
  xdo mousedown 1
  sleep 0.15
  xdo mouseup 1
}

# journey_click <x> <y>: a press, then the pointer moves off so that nothing
# stays hovered in later screenshots.
journey_click() {
  journey_press "$1" "$2"
  sleep 0.1
  xdo mousemove --window "$DEMO_WID" "${JOURNEY_REST_AT[@]}"
}

# Closes the window with its own close button and waits for the process to end.
journey_close_launcher() {
  journey_press "${JOURNEY_CLOSE_AT[@]}"
  if ! demo_wait 15 0.2 demo_gone "$DEMO_LAUNCHER_PID"; then
    demo_fail "the launcher did not end after its close button was clicked"
    return 1
  fi
  wait "$DEMO_LAUNCHER_PID" 2>/dev/null || true
  journey_forget_pid "$DEMO_LAUNCHER_PID"
  DEMO_WID=
}

JOURNEY_PROBE=

journey_probe() {
  JOURNEY_PROBE=$DEMO_LOGS/journey-probe.png
  demo_capture "$JOURNEY_PROBE"
}

# journey_colour_count <file> <x> <y> <w> <h> <r> <g> <b> [tolerance]: pixels
# of the region within the tolerance (default 3) on every channel.
journey_colour_count() {
  convert "$1" -alpha off -crop "${4}x${5}+${2}+${3}" +repage -depth 8 txt:- 2>/dev/null |
    awk -F '[(),: ]+' -v r="$6" -v g="$7" -v b="$8" -v t="${9:-3}" '
      function near(a, w) { return a - w <= t && w - a <= t }
      NR > 1 && near($3, r) && near($4, g) && near($5, b) { n++ }
      END { print n + 0 }'
}

# journey_fill_end <file> <y> <r> <g> <b>: the right-most column of the
# progress bar at row y in that colour, in window coordinates; the bar's left
# edge less one when none is.
journey_fill_end() {
  convert "$1" -alpha off -crop "${JOURNEY_BAR_WIDTH}x1+$JOURNEY_BAR_X+$2" +repage -depth 8 txt:- 2>/dev/null |
    awk -F '[(),: ]+' -v r="$3" -v g="$4" -v b="$5" -v x0="$JOURNEY_BAR_X" -v t=3 '
      function near(a, w) { return a - w <= t && w - a <= t }
      NR > 1 && near($3, r) && near($4, g) && near($5, b) { last = $1 + x0 }
      END { print (last == "" ? x0 - 1 : last) }'
}

# journey_fill_permille <file>: how much of the bar the fill covers, in
# thousandths, from its lower half; -1 when the upper half does not reach as
# far (not the bar's fill, or drawn in the failure colours).
journey_fill_permille() {
  local lower upper
  lower=$(journey_fill_end "$1" "$JOURNEY_FILL_LOWER_Y" "${JOURNEY_FILL_LOWER[@]}")
  upper=$(journey_fill_end "$1" "$JOURNEY_FILL_UPPER_Y" "${JOURNEY_FILL_UPPER[@]}")
  if [ "$lower" -lt "$JOURNEY_FILL_LEFT" ]; then
    echo 0
  elif [ $((lower - upper)) -gt 2 ] || [ $((upper - lower)) -gt 2 ]; then
    echo -1
  else
    echo $(((lower + 1 - JOURNEY_FILL_LEFT) * 1000 / JOURNEY_FILL_SPAN))
  fi
}

journey_fill_at_least() { local p; p=$(journey_fill_permille "$1"); [ "$p" -ge "$2" ]; }

# journey_text_count <file> <x> <y> <w> <h> <r> <g> <b> <bg-r> <bg-g> <bg-b>:
# pixels of the region that are the text colour laid over the background at
# some coverage of a half or more. Small text seldom covers a whole pixel, so
# a pixel counts when all three channels sit the same fraction of the way
# from the background to the text colour.
journey_text_count() {
  convert "$1" -alpha off -crop "${4}x${5}+${2}+${3}" +repage -depth 8 txt:- 2>/dev/null |
    awk -F '[(),: ]+' -v r="$6" -v g="$7" -v b="$8" -v br="$9" -v bg="${10}" -v bb="${11}" '
      function away(p, f, z) { return (p - z) / (f - z) }
      function apart(a, c) { return a - c > 0.1 || c - a > 0.1 }
      NR > 1 {
        ar = away($3, r, br); ag = away($4, g, bg); ab = away($5, b, bb)
        if (ar >= 0.5 && ar <= 1.05 && !apart(ar, ag) && !apart(ar, ab)) n++
      }
      END { print n + 0 }'
}

JOURNEY_CENTRE_FILL=(15 12 9)
JOURNEY_BOTTOM_FILL=(19 15 11)

journey_word_shows() {  # journey_word_shows <file> <r> <g> <b>
  [ "$(journey_text_count "$1" "${JOURNEY_WORD_BOX[@]}" "$2" "$3" "$4" "${JOURNEY_CENTRE_FILL[@]}")" -ge 15 ]
}
journey_status_shows() {  # journey_status_shows <file> <r> <g> <b>
  [ "$(journey_text_count "$1" "${JOURNEY_STATUS_BOX[@]}" "$2" "$3" "$4" "${JOURNEY_BOTTOM_FILL[@]}")" -ge 25 ]
}
journey_secondary_shown() {
  demo_colour_near "$1" "${JOURNEY_SECONDARY_FILL_AT[@]}" "${JOURNEY_SECONDARY_FILL[@]}"
}
journey_action_enabled() {
  demo_colour_near "$1" "${DEMO_BUTTON_FILL_AT[@]}" "${DEMO_BUTTON_ENABLED_FILL[@]}" ||
    demo_colour_near "$1" "${DEMO_BUTTON_FILL_AT[@]}" "${DEMO_BUTTON_HOVERED_FILL[@]}"
}

# The window after an update check or a check of the core files that went
# well: not busy, the status line green and the bar full.
journey_all_done() {
  journey_status_shows "$1" "${JOURNEY_STATUS_SUCCESS[@]}" && journey_fill_at_least "$1" 997
}

# journey_wait_shot <seconds> <check> [args...]: screenshots until
# `check <screenshot> args...` passes on one (it is then in JOURNEY_PROBE).
journey_shot_passes() {
  local check=$1
  shift
  journey_probe && "$check" "$JOURNEY_PROBE" "$@"
}
journey_wait_shot() {
  local seconds=$1
  shift
  demo_wait "$seconds" 0.3 journey_shot_passes "$@"
}

# journey_keep_shot <dir> <name> <what it shows>: the last probe, kept.
journey_keep_shot() {
  cp "$JOURNEY_PROBE" "$1/$2.png"
  JOURNEY_SHOTS+=("$2.png|$3")
  demo_say "screenshot $2.png: $3"
}

journey_print_shots() {
  local entry
  for entry in "${JOURNEY_SHOTS[@]}"; do printf '  %-24s %s\n' "${entry%%|*}" "${entry#*|}"; done
}

# ---- The steps -------------------------------------------------------------------

# Waits for the install probe to offer the download, then clicks it and waits
# for package data to arrive.
journey_start_download() {
  if ! journey_wait_shot 30 journey_action_enabled; then
    demo_fail "the window never offered the download"
    return 1
  fi
  journey_click "${JOURNEY_ACTION_AT[@]}"
  if ! demo_wait 30 0.2 journey_downloading; then
    demo_fail "no package download started after clicking the download button"
    return 1
  fi
}

# Clicks pause (the same button) and waits until no part file grows.
journey_pause_download() {
  journey_click "${JOURNEY_ACTION_AT[@]}"
  if ! demo_wait 15 0.1 journey_parts_still; then
    if journey_version_is "$JOURNEY_BASE_VERSION"; then
      demo_fail "the install ended before the pause landed (a slower JOURNEY_PACKAGE_RATE gives more time)"
    else
      demo_fail "the downloads did not stop after pause was clicked"
    fi
    return 1
  fi
}

# Clicks the resume button and waits for the part files to grow again (or
# the install to end, if only little was left).
journey_resumed() { journey_parts_growing || journey_version_is "$JOURNEY_BASE_VERSION"; }
journey_resume_download() {
  journey_click "${JOURNEY_ACTION_AT[@]}"
  if ! demo_wait 20 0.1 journey_resumed; then
    demo_fail "the download did not continue after resume was clicked"
    return 1
  fi
}

journey_wait_installed() {
  if ! demo_wait 60 0.2 journey_version_is "$JOURNEY_BASE_VERSION"; then
    demo_fail "the client was not installed within 60 s"
    return 1
  fi
  demo_say "client $JOURNEY_BASE_VERSION installed ($(journey_disk_bytes) bytes left in part files)"
}

# journey_pause_resume_install <shot-dir> [shot-prefix]: download, pause and
# resume through the window, with a screenshot while downloading and one
# while paused, and checks on the bar in both. Sets JOURNEY_FILL_WHILE_DOWNLOADING,
# JOURNEY_FILL_PAUSED and JOURNEY_DISK_PAUSED (permille of the client on disk).
journey_pause_resume_install() {
  local dir=$1 total
  total=$(journey_total_bytes)
  journey_start_download || return 1
  # A screenshot with some fill while downloading; the bar never claims
  # more than has arrived on disk.
  if ! journey_wait_shot 20 journey_fill_at_least 10; then
    demo_fail "the progress bar did not fill while downloading"
    return 1
  fi
  JOURNEY_FILL_WHILE_DOWNLOADING=$(journey_fill_permille "$JOURNEY_PROBE")
  JOURNEY_DISK_WHILE_DOWNLOADING=$(($(journey_disk_bytes) * 1000 / total))
  journey_keep_shot "$dir" 02-downloading "downloading the client: ${JOURNEY_FILL_WHILE_DOWNLOADING}‰ of the bar filled"

  journey_pause_download || return 1
  JOURNEY_DISK_PAUSED=$(($(journey_disk_bytes) * 1000 / total))
  # The paused window shows the bytes kept on disk and the paused status word.
  if ! journey_wait_shot 10 journey_paused_shown; then
    demo_fail "the window did not show the paused download"
    return 1
  fi
  JOURNEY_FILL_PAUSED=$(journey_fill_permille "$JOURNEY_PROBE")
  journey_keep_shot "$dir" 03-paused "paused at ${JOURNEY_DISK_PAUSED}‰ of the client; resume button offered"
  journey_resume_download || return 1
  demo_say "resumed"
  journey_wait_installed
}

journey_paused_shown() {
  journey_word_shows "$1" "${JOURNEY_WORD_PAUSED[@]}" && journey_action_enabled "$1" &&
    journey_fill_near "$1" "$JOURNEY_DISK_PAUSED"
}

# journey_fill_near <file> <permille>: the fill ends within 6 px of that much.
journey_fill_near() {
  local got
  got=$(journey_fill_permille "$1")
  [ "$got" -ge 0 ] && [ $(((got - $2) * JOURNEY_FILL_SPAN / 1000)) -le 6 ] &&
    [ $((($2 - got) * JOURNEY_FILL_SPAN / 1000)) -le 6 ]
}

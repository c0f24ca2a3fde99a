#!/usr/bin/env bash
# Installs the client through the real launcher window on a virtual display:
# an empty game folder, the download clicked, paused and resumed, then the
# optional update clicked, against the reference server as update service and
# content host (client and patch published and signed with qor-pack just
# before, the publisher's key in Config.toml). Checks
# the progress bar's fill in screenshots against the bytes on disk, what the
# server was asked, and that the game folder ends as the publisher's tree.
#
#   tests/e2e/install_e2e.sh <build-dir>
#
# Exit status 77 (skipped) only when Xvfb cannot start. Screenshots and logs
# of the last run are kept in <build-dir>/e2e/install/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
DEMO_TAG=e2e
# shellcheck source=tools/demo/demo_lib.sh
source "$here/../../tools/demo/demo_lib.sh"
# shellcheck source=tools/demo/journey_lib.sh
source "$here/../../tools/demo/journey_lib.sh"

build_dir=${1:?usage: install_e2e.sh <build-dir>}
artifacts="$build_dir/e2e/install"
rm -rf "$artifacts"
mkdir -p "$artifacts"

trap demo_cleanup EXIT
trap 'exit 130' INT TERM


keep_logs() {
  cp "$DEMO_LOGS"/*.out "$artifacts/" 2>/dev/null || true
}

demo_require_tools xdotool import convert identify
demo_init "$build_dir"
[ -x "$DEMO_BIN/qor-pack" ] || { demo_fail "$DEMO_BIN/qor-pack is not built"; exit 1; }
journey_make_releases "$DEMO_WORK/releases"
journey_publish_client "$DEMO_WORK/publish"
journey_publish_patch 1.0.0 1.0.1 "新增副本：熔火深渊"
journey_start_server
journey_make_game_folder
if ! demo_start_xvfb; then
  echo "Xvfb cannot start here; skipping"
  exit 77
fi
journey_start_launcher launcher

# The window offers the download, with an empty bar and the size known.
update_offered() {
  journey_secondary_shown "$1" && journey_status_shows "$1" "${JOURNEY_STATUS_WARNING[@]}" &&
    [ "$(journey_fill_permille "$1")" = 0 ]
}

# A failed core-file check: a red status line and the retry action under it.
core_check_failed() {
  journey_secondary_shown "$1" && journey_status_shows "$1" "${JOURNEY_STATUS_ERROR[@]}"
}

flow() {
  demo_wait_for_window || return 1
  journey_wait_shot 30 journey_action_enabled || { demo_fail "the download was never offered"; return 1; }
  journey_keep_shot "$artifacts" 01-no-client "an empty game folder: the download offered"
  journey_pause_resume_install "$artifacts" || return 1
  if ! journey_wait_shot 30 update_offered; then
    demo_fail "the optional update was never offered"
    return 1
  fi
  # The install has ended for the window too: its state files are gone.
  tree_after_install=$(journey_tree_matches "$DEMO_WORK/releases/1.0.0" 2>&1 && echo same) || true
  journey_keep_shot "$artifacts" 04-update-offered "client 1.0.0 installed; optional update 1.0.1 offered"
  journey_click "${JOURNEY_SECONDARY_AT[@]}"
  if ! demo_wait 30 0.2 journey_version_is 1.0.1; then
    demo_fail "the optional update was not applied within 30 s"
    return 1
  fi
  if ! journey_wait_shot 30 journey_all_done; then
    demo_fail "the window never showed the update finished and verified"
    return 1
  fi
  journey_keep_shot "$artifacts" 05-updated "updated to 1.0.1 and verified"

  # A core file damaged while the launcher was closed: the check at start
  # fails; one click on the retry action repairs the client from its
  # verified archives and ends in the green line.
  journey_close_launcher || return 1
  printf 'damaged' | dd of="$DEMO_GAME/QOR.exe" bs=1 seek=100 conv=notrunc status=none
  journey_start_launcher launcher-repair
  demo_wait_for_window || return 1
  if ! journey_wait_shot 30 core_check_failed; then
    demo_fail "the damaged core file was not reported"
    return 1
  fi
  journey_keep_shot "$artifacts" r1-core-damaged "a damaged core file: the check fails, a retry offered"
  journey_click "${JOURNEY_SECONDARY_AT[@]}"
  if ! journey_wait_shot 60 journey_all_done; then
    demo_fail "the repair did not end in the green line"
    return 1
  fi
  journey_keep_shot "$artifacts" 06-repaired "one click: the damaged file restored, the core files checked"
}

flow_ok=1
flow || flow_ok=0
keep_logs
if [ $flow_ok = 0 ]; then
  [ -n "${DEMO_WID:-}" ] && journey_probe && cp "$JOURNEY_PROBE" "$artifacts/failed.png"
  echo "---- launcher output (last lines)"
  tail -n 20 "$JOURNEY_LAUNCHER_LOG" 2>/dev/null || true
  demo_fail "the install flow did not complete; see $artifacts"
  exit 1
fi

shots=$artifacts
# ---- The window
demo_check "the window is 1060x640" test "${DEMO_WIN_WIDTH}x${DEMO_WIN_HEIGHT}" = 1060x640
demo_check "the captured window is 1060x640" test "$(identify -format '%wx%h' "$shots/02-downloading.png")" = 1060x640
demo_check "the bar is empty before the download" test "$(journey_fill_permille "$shots/01-no-client.png")" = 0
demo_check "while downloading the bar is partly filled (${JOURNEY_FILL_WHILE_DOWNLOADING}‰)" \
  test "$JOURNEY_FILL_WHILE_DOWNLOADING" -gt 0 -a "$JOURNEY_FILL_WHILE_DOWNLOADING" -lt 1000
demo_check "while downloading the bar claims no more than was on disk (${JOURNEY_DISK_WHILE_DOWNLOADING}‰)" \
  test "$JOURNEY_FILL_WHILE_DOWNLOADING" -le $((JOURNEY_DISK_WHILE_DOWNLOADING + 6))
demo_check "the status word reads downloading while downloading" \
  journey_word_shows "$shots/02-downloading.png" "${JOURNEY_WORD_DOWNLOADING[@]}"
demo_check "the pause landed inside the download (${JOURNEY_DISK_PAUSED}‰ on disk)" \
  test "$JOURNEY_DISK_PAUSED" -gt 0 -a "$JOURNEY_DISK_PAUSED" -lt 1000
demo_check "paused, the bar shows what is on disk, within 6 px (${JOURNEY_FILL_PAUSED}‰)" \
  journey_fill_near "$shots/03-paused.png" "$JOURNEY_DISK_PAUSED"
demo_check "paused, the status word is no longer the downloading one" \
  test "$(journey_text_count "$shots/03-paused.png" "${JOURNEY_WORD_BOX[@]}" "${JOURNEY_WORD_DOWNLOADING[@]}" \
    "${JOURNEY_CENTRE_FILL[@]}")" -lt 5
demo_check "with the update offered the status line is a warning and the bar empty" \
  update_offered "$shots/04-update-offered.png"
demo_check "after the update the status line is green and the bar full" journey_all_done "$shots/05-updated.png"
demo_check "after the repair the status line is green and the bar full" journey_all_done "$shots/06-repaired.png"
demo_check "no shot shows the bar in its failure colour" \
  test "$(for s in "$shots"/0*.png; do journey_fill_end "$s" "$JOURNEY_FILL_LOWER_Y" "${JOURNEY_FILL_FAILED[@]}"; done |
    sort -un)" = $((JOURNEY_BAR_X - 1))
demo_check "no error shows in the status line after the update" \
  test "$(journey_text_count "$shots/05-updated.png" "${JOURNEY_STATUS_BOX[@]}" "${JOURNEY_STATUS_ERROR[@]}" \
    "${JOURNEY_BOTTOM_FILL[@]}")" -lt 5

# ---- What the server was asked
demo_check "the resumed packages continued where they stopped (206 answers)" \
  test "$(grep -c 'GET /client/packages/[^ ]* 206 from' "$DEMO_LOGS/server.out")" -gt 0
# Once by the update, once more whole by the repair: with signed publishing a
# repair takes bytes only from archives checked against their signed digest.
demo_check "the patch was fetched by the update and by the signed repair" \
  test "$(journey_requests 'GET /patches/1.0.1.zip 200')" = 2
demo_check "the core files were checked after the patch" test "$(journey_requests 'GET /api/v1/client/integrity 200')" -ge 1
demo_check "the launcher checked the signed version record, patch list, core-file list and manifest" \
  test "$(journey_requests 'GET /api/v1/client/version.minisig 200')" -ge 1 -a \
    "$(journey_requests 'GET /api/v1/client/version/1.0.0.minisig 200')" -ge 1 -a \
    "$(journey_requests 'GET /api/v1/client/integrity.minisig 200')" -ge 1 -a \
    "$(journey_requests 'GET /client/manifest.json.minisig 200')" -ge 1
demo_check "package downloads went through the configured edge addresses" \
  test "$(grep -o 'GET /client/packages/.* on 127.0.0.[234]$' "$DEMO_LOGS/server.out" | wc -l)" -gt 0

# ---- What the game folder holds
demo_check "after the install the folder held release 1.0.0 exactly" test "$tree_after_install" = same
demo_check "after the update and the repair the folder holds release 1.0.1 exactly" \
  journey_tree_matches "$DEMO_WORK/releases/1.0.1"
demo_check "the installed version is 1.0.1" journey_version_is 1.0.1

if [ "$DEMO_FAILED_CHECKS" -gt 0 ]; then
  echo "$DEMO_FAILED_CHECKS check(s) failed; screenshots and logs in $artifacts"
  exit 1
fi
echo "all checks passed; screenshots in $artifacts"

#!/usr/bin/env bash
# The Windows programs checked as files, then the Windows suite
# (qor_windows_tests.exe) under Wine against reference servers started here
# on the Linux side:
#
#   tools/windows/wine_tests.sh <linux-build-dir> <windows-build-dir> [gtest options...]
#
# The reference server (HTTP on 127.0.0.1 and 127.0.0.2, where every body is
# cut after 64 KiB; HTTPS with a throw-away CA) serves an account, a policy,
# a game server address and a published file. A login saved with qor-cli by
# another Windows user (a second prefix with its own user name) gives the
# DPAPI tests a foreign blob. The suite runs on its own Xvfb display; after
# it, the launcher is left at rest there and must use next to no processor
# time. Exit status 77 when Wine is missing; the log is kept in
# <windows-build-dir>/wine-tests.log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/wine_lib.sh
source "$here/wine_lib.sh"

linux=$(cd "${1:?usage: wine_tests.sh <linux-build-dir> <windows-build-dir>}" && pwd)
win=$(cd "${2:?usage: wine_tests.sh <linux-build-dir> <windows-build-dir>}" && pwd)
gtest_options=("${@:3}")
say() { printf 'wine-tests: %s\n' "$*"; }

if ! wine_available; then
  say "SKIPPED: Wine is not installed (./dev setup installs it)"
  exit 77
fi
for f in "$win"/qor_windows_tests.exe "$win"/qor_fake_game.exe "$win"/qor-launcher.exe "$win"/qor-cli.exe \
  "$linux"/qor-devserver; do
  [ -f "$f" ] || { say "missing $f (build it first)"; exit 1; }
done

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

# ---- The programs as files: subsystem, resources, nothing but system DLLs
objdump=x86_64-w64-mingw32-objdump
pe_subsystem() { $objdump -p "$1" | grep "^Subsystem.*($2)" >/dev/null; }
# The DLLs a program imports, lower case, one a line.
pe_imports() { $objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u; }
only_system_dlls() {
  local dll bad=0
  for dll in $(pe_imports "$1"); do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | msvcrt.dll | ws2_32.dll | \
        crypt32.dll | bcrypt.dll | iphlpapi.dll | secur32.dll | d3d11.dll | dxgi.dll | d3dcompiler_47.dll | \
        dwmapi.dll | imm32.dll | shcore.dll | winhttp.dll | api-ms-win-*) ;;
      *) echo "  $(basename "$1") imports $dll" >&2; bad=1 ;;
    esac
  done
  return $bad
}
has_version_resource() { LC_ALL=C grep -qaP 'F\x00i\x00l\x00e\x00V\x00e\x00r\x00s\x00i\x00o\x00n' "$1"; }
# The resource section holds the whole icon file (every size of QOR.ico).
holds_icon() {
  local rsrc
  rsrc=$($objdump -h "$1" | awk '$2 == ".rsrc" {print $3}')
  [ -n "$rsrc" ] && [ $((16#$rsrc)) -ge "$(stat -c %s "$here/../../assets/QOR.ico")" ]
}
check "qor-launcher.exe is a GUI-subsystem program" pe_subsystem "$win/qor-launcher.exe" "Windows GUI"
check "qor-cli.exe is a console program" pe_subsystem "$win/qor-cli.exe" "Windows CUI"
check "qor-launcher.exe carries a version resource" has_version_resource "$win/qor-launcher.exe"
check "qor-launcher.exe carries the icon" holds_icon "$win/qor-launcher.exe"
check "qor-launcher.exe needs no DLL beyond the system's" only_system_dlls "$win/qor-launcher.exe"
check "qor-cli.exe needs no DLL beyond the system's" only_system_dlls "$win/qor-cli.exe"

# ---- Reference services on the Linux side
work=$(mktemp -d "${TMPDIR:-/tmp}/qor-wine-tests.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for user in qorother "$(id -un)"; do
    [ -d "$win/wine/$user" ] && WINEPREFIX=$win/wine/$user WINE_USER=$user wine_stop
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
user=demo password='demo password 2'  # ASCII: Wine hands the environment over in the ANSI code page
mkdir -p "$work/publish/files" "$work/tls"
head -c $((3 * 1024 * 1024 + 123)) /dev/urandom >"$work/publish/files/blob.bin"
blob_sha=$(sha256sum "$work/publish/files/blob.bin" | cut -d' ' -f1)
blob_size=$(stat -c %s "$work/publish/files/blob.bin")

# A CA and a server certificate for 127.0.0.1, valid for a day.
(
  cd "$work/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 1 \
    -subj "/CN=qor wine test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
    -subj "/CN=127.0.0.1"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 -extfile ext
  # A CA that signed nothing here: trusting it alone must not open the realm.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other-ca.key -out other-ca.pem \
    -days 1 -subj "/CN=qor wine test other CA" -addext basicConstraints=critical,CA:TRUE
) >"$work/tls/openssl.log" 2>&1 || { cat "$work/tls/openssl.log" >&2; exit 1; }

start_server() {  # start_server <name> <port-variable> <args...>: sets the port once it listens
  local name=$1 port_variable=$2 log=$work/$1.out i
  shift 2
  timeout --kill-after=5 900 env NO_COLOR=1 "$linux/qor-devserver" --port 0 --key "$key" --db "$work/$name.db" \
    --add-user "$user:$password" --policy both --game-server-ip 127.0.0.1 "$@" >"$log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 150; i++)); do
    if grep -q 'listening on' "$log"; then
      printf -v "$port_variable" '%s' "$(grep -o 'listening on [a-z]*://127.0.0.1:[0-9]*' "$log" | head -1 | sed 's/.*://')"
      return 0
    fi
    sleep 0.1
  done
  say "the $name reference server did not start" >&2
  cat "$log" >&2
  return 1
}
start_server http http_port --listen 127.0.0.1 --listen 127.0.0.2 --publish "$work/publish" \
  --delivery-fault cut-after=65536@127.0.0.2
start_server https https_port --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key"
say "reference servers on http://127.0.0.1:$http_port (and .2, cutting bodies) and https://127.0.0.1:$https_port"

# ---- A login saved by another Windows user
wine_prepare "$win" qorother
other_game=$work/other/game
foreign="$(wine_appdata)/QOR Login/credentials.dat"
rm -f "$foreign"
mkdir -p "$other_game"
cat >"$other_game/Config.toml" <<EOF
server_url = "http://127.0.0.1:$http_port"
aes_key = "$key"
language = "English"
bg_fill_mode = "Fill"
plugins_path = "plugins"
plugin_inject_enabled = false
update_api_url = ""
EOF
cp "$win/qor_fake_game.exe" "$other_game/QOR.exe"
printf 'scripts\n' >"$other_game/Script.zpk"
other_login() {
  (cd "$other_game" && printf '%s\n' "$password" |
    NO_COLOR=1 wine_run 120 "$win/qor-cli.exe" login --user "$user" --remember) >"$work/other-login.out" 2>&1
}
# A prefix made a moment ago now and then fails to start its first game
# (Wine's internal error 1359); a second try meets the settled prefix.
if ! other_login; then
  say "qor-cli login as the other user failed once ($(tail -n 1 "$work/other-login.out")); trying again"
  wine_stop
  other_login || { say "qor-cli login as the other user failed:"; cat "$work/other-login.out"; exit 1; }
fi
[ -s "$foreign" ] || { say "qor-cli left no credentials.dat"; cat "$work/other-login.out"; exit 1; }
wine_stop

# ---- The suite, as this machine's user, on a virtual display: a game is
# asked to close through its windows, and the launcher opens its own.
for t in Xvfb xdotool; do command -v "$t" >/dev/null || { say "$t is not installed (run ./dev setup)"; exit 1; }; done
: >"$work/display"
timeout --kill-after=5 900 Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { say "Xvfb did not start"; cat "$work/xvfb.out"; exit 1; }
display=":$(tr -dc '0-9' <"$work/display")"

wine_prepare "$win"
started=$SECONDS
set +e
(
  cd "$work"
  unset WAYLAND_DISPLAY
  export DISPLAY=$display
  export QOR_TEST_REALM_URL="http://127.0.0.1:$http_port"
  export QOR_TEST_REALM_TLS_URL="https://localhost:$https_port"
  export QOR_TEST_REALM_CA="$(wine_path "$work/tls/ca.pem")"
  export QOR_TEST_OTHER_CA="$(wine_path "$work/tls/other-ca.pem")"
  export QOR_TEST_REALM_KEY="$key" QOR_TEST_REALM_USER="$user" QOR_TEST_REALM_PASSWORD="$password"
  export QOR_TEST_BLOB_URL="http://127.0.0.1:$http_port/files/blob.bin"
  export QOR_TEST_CUT_BLOB_URL="http://127.0.0.2:$http_port/files/blob.bin"
  export QOR_TEST_BLOB_SHA256="$blob_sha" QOR_TEST_BLOB_SIZE="$blob_size"
  export QOR_FOREIGN_CREDENTIALS="$(wine_path "$foreign")"
  wine_run 900 "$win/qor_windows_tests.exe" --gtest_color=no "${gtest_options[@]}"
) 2>&1 | tr -d '\r' | tee "$win/wine-tests.log"
status=${PIPESTATUS[0]}
set -e
say "the suite took $((SECONDS - started)) s under Wine (log: $win/wine-tests.log)"
[ "$status" = 0 ] || failures=$((failures + 1))

# ---- The launcher at rest: its sign-in page, nothing to do, the pointer
# resting on the window. Wine follows such a pointer with a timer that wakes
# the window a few times a second; none of those wakes may draw a frame (a
# frame costs tens of milliseconds here, so drawing each came to a tenth of
# a core), and the window uses next to no processor time, as on Linux.
rest=$work/at-rest
mkdir -p "$rest"
printf 'server_url = "http://127.0.0.1:9"\naes_key = "%s"\nlanguage = "ZhCn"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = false\nupdate_api_url = ""\nclient_manifest_url = ""\n' \
  "$(printf 'a%.0s' $(seq 1 64))" >"$rest/Config.toml"
touch "$rest/QOR.exe" "$rest/Script.zpk"
cp "$win/qor-launcher.exe" "$rest/qor-launcher.exe"
(cd "$rest" && unset WAYLAND_DISPLAY && DISPLAY=$display NO_COLOR=1 wine_run 60 "$rest/qor-launcher.exe") \
  >"$rest/launcher.out" 2>&1 &
rest_pid=$!
pids+=("$rest_pid")
# Processor time (user and system) of the launcher's process, in milliseconds.
launcher_cpu_ms() {
  local p
  for p in $(pgrep -f -- "$rest/qor-launcher.exe"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = qor-launcher.ex ] || continue
    awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / hz) }' "/proc/$p/stat"
    return 0
  done
  return 1
}
at_rest() {
  local i wid before after
  for ((i = 0; i < 300; i++)); do grep -q 'First frame shown' "$rest/launcher.out" && break; sleep 0.2; done
  wid=$(DISPLAY=$display xdotool search --name Morvane 2>/dev/null | head -1)
  [ -n "$wid" ] || { echo "  no launcher window" >&2; return 1; }
  # Onto the picture card, where nothing changes under the pointer.
  DISPLAY=$display xdotool mousemove --window "$wid" 200 320
  sleep 2  # the frames that follow the pointer's arrival
  before=$(launcher_cpu_ms) || return 1
  sleep 4
  after=$(launcher_cpu_ms) || return 1
  echo "  $((after - before)) ms of processor time over 4 s at rest"
  # Ten wakes in 4 s stay under 150 ms even if the kernel charges each a
  # whole 10 ms tick; a frame drawn for each came to 350-450 ms here.
  [ $((after - before)) -lt 150 ]
}
check "the Windows launcher at rest under the pointer draws nothing" at_rest
kill "$rest_pid" 2>/dev/null || true
wait "$rest_pid" 2>/dev/null || true
if [ $failures -gt 0 ]; then
  say "FAILED ($failures)"
  exit 1
fi
say "all passed"

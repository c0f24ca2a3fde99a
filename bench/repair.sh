#!/usr/bin/env bash
# Repairing one damaged 1 MiB file of a client of at least 400 MiB in
# packages of 64 MiB, served by nginx over loopback HTTPS. The reference is a
# fresh `qor-cli install` of the same client from the same host in the same
# script; `qor-cli verify --all` (every file's size and CRC-32 against the
# archives' directories) is measured against `md5sum` of every installed file.
# Targets: repair time at most 0.05 of the install's; bytes fetched at most the
# damaged file's compressed size plus 1 MiB; verify --all at most 1.0 of md5sum.
#   bench/repair.sh [build-dir] [client-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
CLIENT_MIB=${2:-400}
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
for tool in nginx md5sum; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./dev setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/qor-repair-bench.XXXXXX)
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
src="$work/client"
mkdir -p "$src/data" "$src/text"
for i in $(seq 1 6); do head -c $((CLIENT_MIB * 1024 * 1024 / 8)) /dev/urandom >"$src/data/archive$i.pak"; done
for i in $(seq 1 2); do
  { yes "line $i of the client's text resources, repeated to compress like scripts" || true; } |
    head -c $((CLIENT_MIB * 1024 * 1024 / 8)) >"$src/text/resource$i.txt"
done
head -c $((1024 * 1024)) /dev/urandom >"$src/data/damaged.bin"
# What makes a folder an installed client.
head -c $((2 * 1024 * 1024)) /dev/urandom >"$src/QOR.exe"
{ yes "script" || true; } | head -c $((256 * 1024)) >"$src/Script.zpk"

"$BUILD/qor-pack" client "$src" "$work/www" --version 9.0.0 --package-size 64MiB >/dev/null
packages=$(ls "$work/www/client/packages"/*.zip | wc -l)
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"
base="https://127.0.0.1:$BENCH_PORT"
game="$work/game"

cli() { (cd "$game" && APPDATA="$work/appdata" "$BUILD/qor-cli" "$@" --ca-file "$work/ca.pem" >"$work/cli.out" 2>/dev/null); }
install() {
  rm -rf "$game" && mkdir -p "$game" "$work/appdata"
  printf 'server_url = ""\naes_key = ""\nlanguage = "English"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = false\nupdate_api_url = ""\nclient_manifest_url = "%s/client/manifest.json"\n' \
    "$base" >"$work/Config.toml"
  cp "$work/Config.toml" "$game/Config.toml"
  cli install
}
repair() { cli repair; }
verify_all() { cli verify --all; }
md5_all() { find "$game" -type f -print0 | xargs -0 md5sum >/dev/null; }

t_install=$(bench_time install) || { echo "qor-cli install failed"; exit 1; }
# One byte flipped in the middle of the 1 MiB file.
printf 'X' | dd of="$game/data/damaged.bin" bs=1 seek=$((512 * 1024)) conv=notrunc status=none
t_repair=$(bench_time repair) || { echo "qor-cli repair failed"; exit 1; }
cmp -s "$src/data/damaged.bin" "$game/data/damaged.bin" || { echo "the repaired file differs"; exit 1; }
fetched=$(sed -n 's/.*Repair fetched \([0-9]*\) bytes.*/\1/p' "$game/qor-cli.log" | tail -1)
compressed=$(python3 - "$work/www/client/packages" <<'PY'
import sys, zipfile, pathlib
for p in pathlib.Path(sys.argv[1]).glob("*.zip"):
    for i in zipfile.ZipFile(p).infolist():
        if i.filename == "data/damaged.bin": print(i.compress_size)
PY
)
t_verify=$(bench_time verify_all) || { echo "qor-cli verify --all failed"; exit 1; }
t_md5=$(bench_time md5_all)

echo "repair of one damaged 1 MiB file in a ${CLIENT_MIB} MiB client of $packages packages over loopback HTTPS"
echo "  qor-cli install (reference)   : ${t_install} s"
echo "  qor-cli repair                : ${t_repair} s"
awk -v a="$t_repair" -v b="$t_install" 'BEGIN { r = a / b; printf "  repair / install              : %.3f (target <= 0.05) %s\n", r, (r <= 0.05 ? "met" : "MISSED") }'
awk -v f="$fetched" -v c="$compressed" 'BEGIN { limit = c + 1048576; printf "  bytes fetched                 : %d (target <= %d, the entry %d + 1 MiB) %s\n", f, limit, c, (f <= limit ? "met" : "MISSED") }'
echo "  qor-cli verify --all          : ${t_verify} s"
echo "  md5sum of every file          : ${t_md5} s"
awk -v a="$t_verify" -v b="$t_md5" 'BEGIN { r = a / b; printf "  verify --all / md5sum         : %.2f (target <= 1.00) %s\n", r, (r <= 1.0 ? "met" : "MISSED") }'

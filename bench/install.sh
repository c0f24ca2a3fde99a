#!/usr/bin/env bash
# A whole client of at least 400 MiB in at least 8 packages, installed from
# nginx over loopback HTTPS: `qor-cli install` (four workers, SHA-256 as the
# bytes arrive, unpacking while the next packages download) against the
# serial pipeline of standard tools on the same files in the same script:
# `aria2c -x4 -j4`, then `sha256sum -c` of every package, then `unzip` of
# every package. Prints the ratio and the launcher's peak resident memory.
# Targets: at most 0.6 of the pipeline's time; at most 64 MiB peak memory.
#   bench/install.sh [build-dir] [client-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
CLIENT_MIB=${2:-400}
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
for tool in aria2c unzip sha256sum nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./dev setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/qor-install-bench.XXXXXX)
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
src="$work/client"
mkdir -p "$src/data" "$src/text" "$src/small"
# Mixed content: incompressible archives, compressible text, many small files.
third=$((CLIENT_MIB / 3))
for i in $(seq 1 6); do head -c $((third * 1024 * 1024 / 6)) /dev/urandom >"$src/data/archive$i.pak"; done
for i in $(seq 1 6); do
  # yes ends on the broken pipe; that is how it stops here.
  { yes "line $i of the client's text resources, repeated to compress like logs and scripts" || true; } |
    head -c $((third * 1024 * 1024 / 6)) >"$src/text/resource$i.txt"
done
for i in $(seq 1 2000); do head -c $(((i % 50 + 1) * 2048)) /dev/urandom >"$src/small/file$i.bin"; done
remaining=$((CLIENT_MIB * 1024 * 1024 - $(du -sb "$src" | cut -f1)))
[ $remaining -gt 0 ] && head -c $remaining /dev/urandom >"$src/data/rest.pak"

"$BUILD/qor-pack" client "$src" "$work/www" --version 9.0.0 --package-size 48MiB >/dev/null
packages=$(ls "$work/www/client/packages"/*.zip | wc -l)
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"
base="https://127.0.0.1:$BENCH_PORT"

ours() {
  local game="$work/game"
  rm -rf "$game" && mkdir -p "$game" "$work/appdata"
  printf 'server_url = ""\naes_key = ""\nlanguage = "English"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = false\nclient_manifest_url = "%s/client/manifest.json"\n' \
    "$base" >"$game/Config.toml"
  # Peak resident memory of the child, in KiB, on the last line.
  (cd "$game" && APPDATA="$work/appdata" python3 -c '
import resource, subprocess, sys
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(code)' "$BUILD/qor-cli" install --ca-file "$work/ca.pem") >"$work/ours.rss"
}
reference() {
  rm -rf "$work/ref" && mkdir -p "$work/ref/pkg" "$work/ref/tree"
  python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
for p in m["packages"]:
    print(sys.argv[2] + "/" + p["path"]); print("  out=" + p["path"].split("/")[-1])
' "$work/www/client/manifest.json" "$base" >"$work/ref/list"
  python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
for p in m["packages"]: print(p["sha256"] + "  " + p["path"].split("/")[-1])
' "$work/www/client/manifest.json" >"$work/ref/sums"
  aria2c -q -x4 -j4 --ca-certificate="$work/ca.pem" -d "$work/ref/pkg" -i "$work/ref/list"
  (cd "$work/ref/pkg" && sha256sum --quiet -c "$work/ref/sums")
  for p in "$work"/ref/pkg/*.zip; do unzip -o -q "$p" -d "$work/ref/tree"; done
}

t_ours=$(bench_time ours) || { echo "qor-cli install failed"; exit 1; }
rss_kib=$(tail -1 "$work/ours.rss")
diff -rq "$src" "$work/game" --exclude=Config.toml --exclude=.qor-client-version --exclude=qor-cli.log >/dev/null || { echo "the installed tree differs"; exit 1; }
t_ref=$(bench_time reference) || { echo "the reference pipeline failed"; exit 1; }
echo "install of a ${CLIENT_MIB} MiB client in $packages packages over loopback HTTPS"
echo "  qor-cli install                      : ${t_ours} s, peak memory $((rss_kib / 1024)) MiB (target <= 64)"
echo "  aria2c -x4 -j4, sha256sum -c, unzip  : ${t_ref} s"
awk -v a="$t_ours" -v b="$t_ref" 'BEGIN { r = a / b; printf "  ratio                                : %.2f (target <= 0.60) %s\n", r, (r <= 0.6 ? "met" : "MISSED") }'

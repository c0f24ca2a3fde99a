#!/usr/bin/env bash
# A whole client (512 MiB by default: 70 % incompressible, 30 % text) in
# packages of 64 MiB, installed from nginx over loopback HTTPS:
# `qor-cli install` (four workers, SHA-256 as the bytes arrive, unpacking
# while the next packages download) against, in the same script on the same
# files: the serial pipeline `aria2c -x4 -j4`, `sha256sum -c`, `unzip` of
# every package; the streaming pipeline, four `curl | tee >(sha256sum) |
# bsdtar -x` at once; and the download alone, four `curl -o /dev/null` at
# once (the floor of this host). Prints the ratios of wall-clock time, the
# processor time (user + system) of each, the launcher's peak resident
# memory and the load average (the runs are repeated, three times at most,
# while it is above 1.5). Targets: at most 0.6 of the serial pipeline, 0.5
# of the streaming one, 2.0 of the download alone; at most 32 MiB.
#   bench/install.sh [build-dir] [client-MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
CLIENT_MIB=${2:-512}
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
# shellcheck source=bench/load_average.sh
source "$here/load_average.sh"
for tool in aria2c unzip sha256sum nginx python3 curl bsdtar; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./dev setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/qor-install-bench.XXXXXX)
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
src="$work/client"
mkdir -p "$src/data" "$src/text" "$src/small"
# 70 % incompressible archives, 30 % text that compresses, 2 000 small files.
random_mib=$((CLIENT_MIB * 7 / 10))
text_mib=$((CLIENT_MIB * 3 / 10))
for i in $(seq 1 6); do head -c $((random_mib * 1024 * 1024 / 6)) /dev/urandom >"$src/data/archive$i.pak"; done
for i in $(seq 1 6); do
  # yes ends on the broken pipe; that is how it stops here.
  { yes "line $i of the client's text resources, repeated to compress like logs and scripts" || true; } |
    head -c $((text_mib * 1024 * 1024 / 6)) >"$src/text/resource$i.txt"
done
for i in $(seq 1 2000); do head -c $(((i % 50 + 1) * 64)) /dev/urandom >"$src/small/file$i.bin"; done

"$BUILD/qor-pack" client "$src" "$work/www" --version 9.0.0 --package-size 64MiB >/dev/null
packages=$(ls "$work/www/client/packages"/*.zip | wc -l)
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"
base="https://127.0.0.1:$BENCH_PORT"

python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
for p in m["packages"]: print(sys.argv[2] + "/" + p["path"] + " " + p["sha256"])
' "$work/www/client/manifest.json" "$base" >"$work/packages"

# cpu_of <command...>: runs it and prints the processor time (user + system)
# of it and its children, in seconds, on standard error's last line.
cpu_of() {
  python3 - "$@" <<'CPU'
import resource, subprocess, sys
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
use = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % (use.ru_utime + use.ru_stime), file=sys.stderr)
sys.exit(code)
CPU
}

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
# Four at a time, each package streamed through its digest into bsdtar.
streaming() {
  rm -rf "$work/stream" && mkdir -p "$work/stream"
  xargs -P4 -L1 bash -c '
    set -o pipefail
    sum=$(curl -sSf --cacert "$1" "$3" | tee >(bsdtar -x -f - -C "$2") | sha256sum | cut -d" " -f1)
    [ "$sum" = "$4" ]' _ "$work/ca.pem" "$work/stream" <"$work/packages"
}
download_only() {
  xargs -P4 -L1 bash -c 'curl -sSf --cacert "$1" -o /dev/null "$2"' _ "$work/ca.pem" <"$work/packages"
}
# timed <name> <function>: wall seconds in $work/<name>.wall, processor
# seconds in $work/<name>.cpu.
timed() {
  local start end
  start=$(date +%s.%N)
  cpu_of bash -c "$(declare -f "$2" cpu_of); work='$work'; BUILD='$BUILD'; base='$base'; $2" 2>"$work/$1.cpu.raw" ||
    { echo "$1 failed" >&2; cat "$work/$1.cpu.raw" >&2; return 1; }
  end=$(date +%s.%N)
  tail -1 "$work/$1.cpu.raw" >"$work/$1.cpu"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' >"$work/$1.wall"
}

all_runs() {
  timed ours ours || exit 1
  timed serial reference || exit 1
  timed streaming streaming || exit 1
  timed floor download_only || exit 1
}
run_while_quiet 3 all_runs
rss_kib=$(tail -1 "$work/ours.rss")
diff -rq "$src" "$work/game" --exclude=Config.toml --exclude=.qor-client-version --exclude=.qor-folder.lock \
  --exclude=qor-cli.log >/dev/null || { echo "the installed tree differs"; exit 1; }
diff -rq "$src" "$work/stream" >/dev/null || { echo "the streaming pipeline's tree differs"; exit 1; }
w() { cat "$work/$1.wall"; }
c() { cat "$work/$1.cpu"; }
echo "install of a ${CLIENT_MIB} MiB client in $packages packages over loopback HTTPS"
printf '  %-46s %7s s wall %7s s cpu, peak %s MiB (target <= 32)\n' "qor-cli install" "$(w ours)" "$(c ours)" "$((rss_kib / 1024))"
printf '  %-46s %7s s wall %7s s cpu\n' "aria2c -x4 -j4, sha256sum -c, unzip" "$(w serial)" "$(c serial)"
printf '  %-46s %7s s wall %7s s cpu\n' "4 x curl | tee >(sha256sum) | bsdtar -x" "$(w streaming)" "$(c streaming)"
printf '  %-46s %7s s wall %7s s cpu\n' "4 x curl -o /dev/null (download alone)" "$(w floor)" "$(c floor)"
ratio() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { r = a / b; printf "%.2f (target <= %s) %s", r, t, (r <= t ? "met" : "MISSED") }'; }
printf '  %-46s %s\n' "ratio to the serial pipeline" "$(ratio "$(w ours)" "$(w serial)" 0.6)"
printf '  %-46s %s\n' "ratio to the streaming pipeline" "$(ratio "$(w ours)" "$(w streaming)" 0.5)"
printf '  %-46s %s\n' "ratio to the download alone" "$(ratio "$(w ours)" "$(w floor)" 2.0)"
printf '  %-46s %s\n' "load average (before-after)" "$run_load"

#!/usr/bin/env bash
# Many small files: a client of 20 000 files of 0.5–4 KiB (half text that
# compresses, half random bytes, in 40 folders) published by `qor-pack` in
# 16 MiB packages and served by nginx over loopback HTTPS, installed by
# `qor-cli install` against `curl | bsdtar -x` of every package (all
# packages at once, each its own pipeline) into a fresh folder, alternating,
# three runs each. Prints the medians of wall-clock and processor time
# (user + system, which a busy machine disturbs less), their ratios (ours /
# reference; target at most 1.0), the launcher's peak memory and the load
# average of the runs (repeated, at most three times, while it is above 1.5).
#   bench/small_files.sh [build-dir] [files]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
FILES=${2:-20000}
# shellcheck source=bench/https_lib.sh
source "$here/https_lib.sh"
# shellcheck source=bench/load_average.sh
source "$here/load_average.sh"
for tool in bsdtar curl nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./dev setup installs it)"; exit 1; }
done
for t in qor-cli qor-pack; do
  [ -x "$BUILD/$t" ] || { echo "$BUILD/$t is not built (cmake --build $BUILD --target $t)"; exit 1; }
done

work=$(mktemp -d /tmp/qor-small-files.XXXXXX)
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
src="$work/client"
python3 - "$src" "$FILES" <<'MAKE'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(31)
words = b"sword shield potion quest dragon castle village merchant scroll rune ember guild".split()
for i in range(count):
    folder = os.path.join(root, "data", "set%02d" % (i % 40))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(512, 4096)
    if i % 2:
        body = rng.randbytes(size)
    else:
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        body = (line * (size // len(line) + 1))[:size]
    with open(os.path.join(folder, "item%05d.%s" % (i, "bin" if i % 2 else "txt")), "wb") as f:
        f.write(body)
with open(os.path.join(root, "QOR.exe"), "wb") as f: f.write(rng.randbytes(65536))
with open(os.path.join(root, "Script.zpk"), "wb") as f: f.write(rng.randbytes(4096))
MAKE

"$BUILD/qor-pack" client "$src" "$work/www" --version 9.0.0 --package-size 16MiB >/dev/null
packages=$(ls "$work/www/client/packages" | wc -l)
bench_make_tls "$work"
bench_start_nginx "$work" "$work/www"
base="https://127.0.0.1:$BENCH_PORT"
python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
for p in m["packages"]: print(sys.argv[2] + "/" + p["path"])
' "$work/www/client/manifest.json" "$base" >"$work/urls"

# measure <name> <command...>: appends "wall cpu peak-KiB" of the command
# (its children included) to $work/<name>.times; its errors go to
# $work/<name>.err.
measure() {
  local name=$1
  shift
  python3 - "$work/$name.err" "$@" >>"$work/$name.times" <<'TIME'
import resource, subprocess, sys, time
start = time.monotonic()
with open(sys.argv[1], "w") as err:
    code = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err).returncode
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f %.3f %d" % (wall, use.ru_utime + use.ru_stime, use.ru_maxrss))
sys.exit(code)
TIME
}

ours() {
  rm -rf "$work/game" && mkdir -p "$work/game" "$work/appdata"
  printf 'server_url = ""\naes_key = ""\nlanguage = "English"\nbg_fill_mode = "Fill"\nplugins_path = "plugins"\nplugin_inject_enabled = false\nclient_manifest_url = "%s/client/manifest.json"\n' \
    "$base" >"$work/game/Config.toml"
  (cd "$work/game" && APPDATA="$work/appdata" measure ours "$BUILD/qor-cli" install --ca-file "$work/ca.pem")
}
reference() {
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  measure reference bash -c '
    set -o pipefail
    pids=()
    while read -r url; do
      curl -sSf --cacert "$1" "$url" | bsdtar -x -f - -C "$2" &
      pids+=($!)
    done <"$3"
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    exit $status' _ "$work/ca.pem" "$work/tree" "$work/urls"
}

rounds() {
  : >"$work/ours.times"
  : >"$work/reference.times"
  for _ in 1 2 3; do
    ours || { echo "qor-cli install failed:"; cat "$work/ours.err"; exit 1; }
    reference || { echo "the reference pipeline failed:"; cat "$work/reference.err"; exit 1; }
  done
}
run_while_quiet 3 rounds
diff -rq "$src" "$work/game" --exclude=Config.toml --exclude=.qor-client-version --exclude=.qor-folder.lock --exclude=qor-cli.log >/dev/null ||
  { echo "the installed tree differs"; exit 1; }
diff -rq "$src" "$work/tree" >/dev/null || { echo "the reference tree differs"; exit 1; }

median_of() {  # median_of <name> <column>
  awk -v c="$2" '{ print $c }' "$work/$1.times" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ow=$(median_of ours 1) oc=$(median_of ours 2) om=$(median_of ours 3)
rw=$(median_of reference 1) rc=$(median_of reference 2)
echo "$FILES files of 0.5-4 KiB in $packages packages of 16 MiB over loopback HTTPS, medians of 3"
printf '  %-36s %s\n' "qor-cli install, wall / cpu (s):" "$(awk '{ printf "%s/%s ", $1, $2 }' "$work/ours.times")"
printf '  %-36s %s\n' "curl | bsdtar -x, wall / cpu (s):" "$(awk '{ printf "%s/%s ", $1, $2 }' "$work/reference.times")"
printf '  %-36s %s s wall, %s s cpu, peak %s MiB\n' "qor-cli install" "$ow" "$oc" "$((om / 1024))"
printf '  %-36s %s s wall, %s s cpu\n' "curl | bsdtar -x per package" "$rw" "$rc"
awk -v a="$ow" -v b="$rw" 'BEGIN { printf "  ratio, wall                          %.2f (target <= 1.0)\n", a / b }'
awk -v a="$oc" -v b="$rc" 'BEGIN { printf "  ratio, processor time               %.2f\n", a / b }'
printf '  %-36s %s\n' "load average (before-after)" "$run_load"

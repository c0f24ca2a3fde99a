#!/usr/bin/env bash
# The deb-src entry ./dev setup writes, generated against each layout of APT
# sources a machine may have: one-line only, deb822 only, both, and neither.
# Each run pipes into tee under pipefail exactly as ./dev setup does.
set -euo pipefail
entry=$(cd "$(dirname "$0")/../.." && pwd)/tools/setup/deb_src_entry.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# generate <layout dir> <expected file>: compares the stanzas (comments dropped).
check() {
  local name=$1 dir=$2 expected=$3 skip=${4:-}
  local out=$work/$name.out rc=0
  (set -o pipefail; bash "$entry" "$dir/sources.list" "$dir/sources.list.d" $skip | tee "$out" >/dev/null) || rc=$?
  if [ $rc != 0 ]; then
    echo "FAIL $name: exit $rc"; failures=$((failures + 1)); return
  fi
  if ! diff -u "$expected" <(grep -v '^#' "$out"); then
    echo "FAIL $name: entry differs"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

one_line() {
  mkdir -p "$1/sources.list.d"
  cat >"$1/sources.list" <<'L'
# a comment
deb [arch=amd64 signed-by=/usr/share/keyrings/one.gpg] http://one.example/debian bookworm main contrib
deb-src http://one.example/debian bookworm main
deb http://one.example/security bookworm-security main
L
}
deb822() {
  mkdir -p "$1/sources.list.d"
  cat >"$1/sources.list.d/system.sources" <<'L'
Types: deb
# a comment inside the stanza
URIs: http://two.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/two.gpg

Types: deb-src
URIs: http://two.example/only-sources
Suites: bookworm
Components: main

Types: deb
URIs: http://two.example/disabled
Suites: bookworm
Components: main
Enabled: no
L
  echo 'deb http://three.example/apt stable main' >"$1/sources.list.d/extra.list"
  echo 'deb http://off.example/apt stable main' >"$1/sources.list.d/off.list.disabled"
}

one_line_expected=$work/one_line.expected
cat >"$one_line_expected" <<'L'
Types: deb-src
URIs: http://one.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/one.gpg

Types: deb-src
URIs: http://one.example/security
Suites: bookworm-security
Components: main

L
deb822_stanzas=$work/deb822.stanzas
cat >"$deb822_stanzas" <<'L'
Types: deb-src
URIs: http://two.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/two.gpg

L
extra_list=$work/extra.list.stanza
cat >"$extra_list" <<'L'
Types: deb-src
URIs: http://three.example/apt
Suites: stable
Components: main

L

one_line "$work/a"
check "one-line only" "$work/a" "$one_line_expected"

deb822 "$work/b"
cat "$deb822_stanzas" "$extra_list" >"$work/b.expected"
check "deb822 only (no sources.list)" "$work/b" "$work/b.expected"

one_line "$work/c"; deb822 "$work/c"
cat "$deb822_stanzas" "$one_line_expected" "$extra_list" >"$work/c.expected"
check "both layouts" "$work/c" "$work/c.expected"

mkdir -p "$work/d"
: >"$work/d.expected"
check "neither (no sources.list, no folder)" "$work/d" "$work/d.expected"

# The entry itself lies among the parts on a second run and is not copied.
deb822 "$work/e"
bash "$entry" "$work/e/sources.list" "$work/e/sources.list.d" >"$work/e/sources.list.d/qor.sources"
check "second run skips its own entry" "$work/e" "$work/b.expected" "$work/e/sources.list.d/qor.sources"

[ $failures = 0 ] || { echo "deb-src entry: $failures layout(s) failed"; exit 1; }
echo "deb-src entry: every layout passes"

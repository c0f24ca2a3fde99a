#!/usr/bin/env bash
# Programs that carry none of some libraries, as the dynamic loader lists
# them: the reference server, the console companion, the stand-in game and
# qor-pack carry no GUI toolkit, font rasteriser or GL (they run on headless
# servers), and qor-pack no HTTP library (it reads and writes archives and
# documents, and never fetches).
#   tests/link/carries_none.sh <what> <pattern> [--seen-in <program>] <program>...
# --seen-in names a program that does carry them, so a pattern that matches
# nothing any more fails instead of passing everything.
set -euo pipefail
what=$1 pattern=$2
shift 2
# What the loader lists for a program; a program it cannot read ends the check.
libraries_of() {
  ldd "$1" || { echo "ldd could not read $1" >&2; exit 1; }
}
if [ "${1:-}" = --seen-in ]; then
  listed=$(libraries_of "$2")
  if ! grep -qiE "$pattern" <<<"$listed"; then
    echo "$(basename "$2") carries no $what either: the pattern \"$pattern\" finds nothing"
    exit 1
  fi
  shift 2
fi
status=0
for program in "$@"; do
  listed=$(libraries_of "$program")
  found=$(grep -iE "$pattern" <<<"$listed" || true)
  if [ -n "$found" ]; then
    echo "$(basename "$program") carries $what:"
    echo "$found"
    status=1
  else
    echo "$(basename "$program"): no $what"
  fi
done
exit $status

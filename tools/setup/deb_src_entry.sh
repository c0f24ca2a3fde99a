#!/usr/bin/env bash
# Prints a deb822 sources entry of type deb-src made from this machine's own
# binary package entries, whatever mirror they name: the Windows build takes
# its libraries' sources from there (tools/windows/build_deps.sh).
#
# usage: tools/setup/deb_src_entry.sh [SOURCES_LIST [SOURCES_DIR [SKIP]]]
#   SOURCES_LIST  the one-line file        (default /etc/apt/sources.list)
#   SOURCES_DIR   the folder of parts      (default /etc/apt/sources.list.d)
#   SKIP          a part to leave out, the entry this prints itself
# Either layout may be missing; the entry then comes from the other alone.
set -euo pipefail
sources_list=${1:-/etc/apt/sources.list}
sources_dir=${2:-/etc/apt/sources.list.d}
skip=${3:-}

echo "# Source packages for the QOR launcher's Windows build (./dev windows),"
echo "# made from this machine's own binary package entries."

# deb822 files: every enabled stanza whose Types include deb, as deb-src.
for f in "$sources_dir"/*.sources; do
  [ -f "$f" ] && [ "$f" != "$skip" ] || continue
  awk '
    function flush() {
      if (stanza != "" && deb && enabled) print "Types: deb-src\n" stanza
      stanza = ""; deb = 0; enabled = 1
    }
    BEGIN { enabled = 1 }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1; next }
    /^Enabled:[[:space:]]*no/ { enabled = 0 }
    { stanza = stanza $0 "\n" }
    END { flush() }' "$f"
done

# One-line entries: "deb [options] URI suite components..." becomes a stanza.
one_line_files=()
[ -f "$sources_list" ] && one_line_files+=("$sources_list")
for f in "$sources_dir"/*.list; do
  [ -f "$f" ] && one_line_files+=("$f")
done
[ ${#one_line_files[@]} -gt 0 ] || exit 0
awk '
  $1 == "deb" {
    i = 2; signed = ""
    if ($2 ~ /^\[/) {
      for (; i <= NF; i++) {
        if ($i ~ /signed-by=/) { signed = $i; sub(/.*signed-by=/, "", signed); sub(/\]$/, "", signed) }
        if ($i ~ /\]$/) { i++; break }
      }
    }
    printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
    for (j = i + 2; j <= NF; j++) printf " %s", $j
    printf "\n"
    if (signed != "") printf "Signed-By: %s\n", signed
    printf "\n"
  }' "${one_line_files[@]}"

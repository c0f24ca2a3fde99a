#!/usr/bin/env bash
# Fails when an #include crosses the module graph the wrong way: every module
# may include itself and the modules listed for it in cmake/modules.txt,
# nothing else. The graph in README.md is drawn from the same file and must
# match it; --write-readme redraws it there.
#
# usage: tools/check_layers.sh [--write-readme] [ROOT]   (ROOT: the checkout)
set -euo pipefail
write_readme=0
if [ "${1:-}" = --write-readme ]; then write_readme=1; shift; fi
cd "${1:-$(dirname "$0")/..}"

graph=cmake/modules.txt
readme=README.md
begin_marker='<!-- module graph: drawn from cmake/modules.txt by tools/check_layers.sh --write-readme -->'
end_marker='<!-- end of module graph -->'

violations=0
problem() { echo "$1"; violations=$((violations + 1)); }
report() { problem "layer violation: $1 includes \"$2\" ($3)"; }

# ---- the graph: "<module> : <what it is> : <modules it may include>" --------
declare -A allowed=() what=() level=()
modules=()
[ -f "$graph" ] || { echo "$graph: missing"; exit 1; }
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  if [[ ! $line =~ ^[[:space:]]*([a-z_]+)[[:space:]]*:[[:space:]]*([^:]*[^:[:space:]])[[:space:]]*:([a-z_[:space:]]*)$ ]]; then
    problem "$graph:$line_number: not \"<module> : <what it is> : <modules it may include>\""
    continue
  fi
  module=${BASH_REMATCH[1]}
  description=${BASH_REMATCH[2]}
  read -ra deps <<<"${BASH_REMATCH[3]}"
  if [[ -v allowed[$module] ]]; then
    problem "$graph:$line_number: $module is listed twice"
    continue
  fi
  # Every module a line names stands on a line above it, so the graph has no
  # cycle and the rows of the drawing follow from the order.
  row=0
  for dep in "${deps[@]}"; do
    if [[ ! -v allowed[$dep] ]]; then
      problem "$graph:$line_number: $module may include $dep, which is not listed above it"
    elif [ $((level[$dep] + 1)) -gt $row ]; then
      row=$((level[$dep] + 1))
    fi
  done
  allowed[$module]="${deps[*]}"
  what[$module]=$description
  level[$module]=$row
  modules+=("$module")
done <"$graph"
if [ "$violations" -gt 0 ]; then
  echo "$violations problem(s) in $graph"
  exit 1
fi
for module in "${modules[@]}"; do
  [ -d "src/$module" ] || problem "$graph: $module has no folder src/$module"
done

# ---- the graph as README.md shows it ----------------------------------------
# A drawing, top row first, each module on the row above its highest
# dependency, then the exact table.
draw_graph() {
  local top=0 module row names descriptions width=0
  declare -A row_names=() row_descriptions=()
  for module in "${modules[@]}"; do
    row=${level[$module]}
    [ "$row" -gt "$top" ] && top=$row
    row_names[$row]+="${row_names[$row]:+   }$module"
    row_descriptions[$row]+="${row_descriptions[$row]:+; }${what[$module]}"
  done
  for ((row = 0; row <= top; row++)); do
    [ ${#row_names[$row]} -gt $width ] && width=${#row_names[$row]}
  done
  echo '```'
  for ((row = top; row >= 0; row--)); do
    printf '%-*s   %s\n' "$width" "${row_names[$row]}" "${row_descriptions[$row]}"
  done
  echo '```'
  echo
  echo '| Module | What it is | May include |'
  echo '|---|---|---|'
  for module in "${modules[@]}"; do
    names=${allowed[$module]// /, }
    echo "| \`$module\` | ${what[$module]} | ${names:-nothing of ours} |"
  done
}

if [ ! -f "$readme" ] || ! grep -qxF "$begin_marker" "$readme" || ! grep -qxF "$end_marker" "$readme"; then
  problem "$readme: no module graph between \"$begin_marker\" and \"$end_marker\""
else
  drawn=$(draw_graph)
  shown=$(awk -v begin="$begin_marker" -v end="$end_marker" \
    '$0 == end { inside = 0 } inside { print } $0 == begin { inside = 1 }' "$readme")
  if [ "$drawn" != "$shown" ]; then
    if [ "$write_readme" = 1 ]; then
      # Replaced whole: a temporary beside it, renamed over it.
      temporary=$(mktemp "$readme.XXXXXX")
      DRAWN=$drawn awk -v begin="$begin_marker" -v end="$end_marker" '
        $0 == end { print ENVIRON["DRAWN"]; inside = 0 }
        !inside { print }
        $0 == begin { inside = 1 }' "$readme" >"$temporary"
      chmod --reference="$readme" "$temporary"
      mv "$temporary" "$readme"
      echo "$readme: module graph redrawn from $graph"
    else
      problem "$readme: the module graph differs from $graph (tools/check_layers.sh --write-readme redraws it):"
      diff <(echo "$shown") <(echo "$drawn") | sed 's/^/  /' || true
    fi
  fi
fi

# ---- src/<module>/...: the first folder names the module ---------------------
while IFS= read -r file; do
  module=${file#src/}
  module=${module%%/*}
  [[ -v allowed[$module] ]] || { problem "unknown module folder: src/$module ($file)"; continue; }
  while IFS= read -r target; do
    dep=${target%%/*}
    [ "$dep" = "$module" ] && continue
    [[ -v allowed[$dep] ]] || continue  # not one of ours (a generated header, a third-party one)
    [[ " ${allowed[$module]} " == *" $dep "* ]] || report "$file" "$target" "$module may not depend on $dep"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.hpp' | sort)

# ---- tools/<tool>/...: the tools sit beside the window, not on it ------------
# Only the artwork generator uses the window's picture codecs.
while IFS= read -r file; do
  tool=${file#tools/}
  tool=${tool%%/*}
  while IFS= read -r target; do
    case "$target" in
      main/*) report "$file" "$target" "tools do not include the launcher's entry" ;;
      app/image/*) [ "$tool" = artwork ] || report "$file" "$target" "only the artwork tool uses the picture codecs" ;;
      app/*) report "$file" "$target" "tools do not include the window" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find tools -name '*.cpp' -o -name '*.hpp' | sort)

if [ "$violations" -gt 0 ]; then
  echo "$violations problem(s) against the module graph"
  exit 1
fi
echo "layers: every #include follows the module graph in $graph, and $readme shows it"

#!/usr/bin/env bash
# Holds every #include under src/ to the module graph of cmake/modules.txt,
# where each module lists the modules it includes directly. A module may
# include itself and those; an include of a module it reaches only through
# them is refused until it is listed too, one it does not reach at all crosses
# the graph, and a listed module that no file of the module includes is a
# stale listing. The graph in README.md is drawn from the same file and must
# match it; --write-readme redraws it there. Within the updater, no job's
# files include another job's header.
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

# ---- the graph: "<module> : <what it is> : <the modules it includes>" -------
# allowed: the modules a line lists; reach: those and what they reach.
declare -A allowed=() reach=() what=() level=() line_of=()
modules=()
[ -f "$graph" ] || { echo "$graph: missing"; exit 1; }
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  if [[ ! $line =~ ^[[:space:]]*([a-z_]+)[[:space:]]*:[[:space:]]*([^:]*[^:[:space:]])[[:space:]]*:([a-z_[:space:]]*)$ ]]; then
    problem "$graph:$line_number: not \"<module> : <what it is> : <the modules it includes>\""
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
  # cycle, what each listed module reaches is already known, and the rows of
  # the drawing follow from the order.
  row=0
  reached=" "
  for dep in "${deps[@]}"; do
    if [[ ! -v allowed[$dep] ]]; then
      problem "$graph:$line_number: $module lists $dep, which is not on a line above it"
      continue
    fi
    [ $((level[$dep] + 1)) -gt $row ] && row=$((level[$dep] + 1))
    reached+="$dep ${reach[$dep]} "
  done
  reach[$module]=""
  for other in "${modules[@]}"; do  # file order, each once
    [[ $reached == *" $other "* ]] && reach[$module]+="${reach[$module]:+ }$other"
  done
  allowed[$module]="${deps[*]}"
  what[$module]=$description
  level[$module]=$row
  line_of[$module]=$line_number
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
  echo '| Module | What it is | Includes directly |'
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

# The path of every #include of a file, quoted or in angle brackets.
includes_of() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$1"
}

# ---- src/<module>/...: the first folder names the module ---------------------
declare -A included=()  # "<module> <dep>": some file of the module includes dep
while IFS= read -r file; do
  module=${file#src/}
  module=${module%%/*}
  [[ -v allowed[$module] ]] || { problem "unknown module folder: src/$module ($file)"; continue; }
  while IFS= read -r target; do
    dep=${target%%/*}
    [ "$dep" = "$module" ] && continue
    [[ -v allowed[$dep] ]] || continue  # not one of ours (a generated header, a third-party one)
    included["$module $dep"]=1
    if [[ " ${allowed[$module]} " == *" $dep "* ]]; then
      continue
    elif [[ " ${reach[$module]} " == *" $dep "* ]]; then
      through=""
      for listed in ${allowed[$module]}; do
        [[ " ${reach[$listed]} " == *" $dep "* ]] && through+="${through:+, }$listed"
      done
      problem "unlisted dependency: $file includes \"$target\" ($module does not list $dep, which it reaches only through $through)"
    else
      report "$file" "$target" "$module may not depend on $dep"
    fi
  done < <(includes_of "$file")
done < <(find src -name '*.cpp' -o -name '*.hpp' | sort)

# A listed module that no file includes any more: the line says more than the
# code, and the module would link what it no longer uses.
for module in "${modules[@]}"; do
  [ -d "src/$module" ] || continue  # reported above
  for dep in ${allowed[$module]}; do
    [[ -v included["$module $dep"] ]] ||
      problem "stale listing: $graph:${line_of[$module]}: $module lists $dep, but no file under src/$module includes it"
  done
done

# ---- src/updater: the jobs stand side by side -------------------------------
# Each job of updater/jobs.hpp is defined in a file of its own (a line that
# begins "JobEnd run_" opens the definition); the units only one job uses are
# listed here after its file. No file of one job includes a header of
# another, and no other file of the updater includes a job's header: what
# jobs share is a service beside them (the checked download, the content
# routes, the update service, the core-file check...).
job_parts=(
  "full_install install_run package_worker"
  "repair_run client_repair"
)
if [ -d src/updater ]; then
  declare -A job_of=()  # file stem -> the job's file stem
  while IFS= read -r file; do
    stem=$(basename "$file" .cpp)
    job_of[$stem]=$stem
  done < <(grep -l '^JobEnd run_[a-z_]*(' src/updater/*.cpp 2>/dev/null | sort)
  for parts in "${job_parts[@]}"; do
    read -ra stems <<<"$parts"
    if [[ ! -v job_of[${stems[0]}] ]]; then
      problem "tools/check_layers.sh: src/updater/${stems[0]}.cpp defines no job of updater/jobs.hpp"
      continue
    fi
    for stem in "${stems[@]:1}"; do job_of[$stem]=${stems[0]}; done
  done
  while IFS= read -r file; do
    stem=$(basename "$file")
    stem=${stem%.*}
    mine=${job_of[$stem]:-}
    while IFS= read -r target; do
      [[ $target == updater/*.hpp ]] || continue
      other=${target#updater/}
      other=${other%.hpp}
      [[ -v job_of[$other] ]] || continue
      owner=${job_of[$other]}
      [ "$owner" = "$mine" ] && continue
      if [ -n "$mine" ]; then
        problem "job crossing: $file (the job $mine) includes \"$target\", a header of the job $owner"
      else
        problem "job crossing: $file includes \"$target\", a header of the job $owner (what jobs share is a service of the updater)"
      fi
    done < <(includes_of "$file")
  done < <(find src/updater -maxdepth 1 -name '*.cpp' -o -maxdepth 1 -name '*.hpp' | sort)
fi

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
  done < <(includes_of "$file")
done < <(find tools -name '*.cpp' -o -name '*.hpp' | sort)

if [ "$violations" -gt 0 ]; then
  echo "$violations problem(s) against the module graph"
  exit 1
fi
echo "layers: every #include follows the module graph in $graph, each listed module is included, $readme shows it, and no updater job includes another's header"

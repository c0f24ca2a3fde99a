#!/usr/bin/env bash
# Fails when an #include crosses the module graph the wrong way: every module
# may include itself and the modules listed for it, nothing else. The graph
# is the one in README.md ("Module graph").
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]=""
  [crypto]="platform"
  [text]=""
  [texts]="text"
  [log]="text"
  [runtime]=""
  [fs]="platform text"
  [config]="platform crypto text texts log fs"
  [storage]="platform crypto text log fs"
  [network]="platform crypto text log runtime fs config"
  [cf_cdn]="platform crypto text log runtime fs config network"
  [game]="platform crypto text log runtime fs config network"
  [updater]="platform crypto text texts log runtime fs config network cf_cdn"
  [account]="platform crypto text texts log runtime fs config storage network game"
  [app]="platform crypto text texts log runtime fs config storage network cf_cdn game updater account"
  [main]="platform crypto text texts log runtime fs config storage network cf_cdn game updater account app"
)

violations=0
report() { echo "layer violation: $1 includes \"$2\" ($3)"; violations=$((violations + 1)); }

# src/<module>/...: the first folder names the module.
while IFS= read -r file; do
  module=${file#src/}
  module=${module%%/*}
  [[ -v allowed[$module] ]] || { echo "unknown module folder: src/$module ($file)"; violations=$((violations + 1)); continue; }
  while IFS= read -r target; do
    dep=${target%%/*}
    [ "$dep" = "$module" ] && continue
    [[ -v allowed[$dep] ]] || continue  # not one of ours (a generated header, a third-party one)
    [[ " ${allowed[$module]} " == *" $dep "* ]] || report "$file" "$target" "$module may not depend on $dep"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.hpp' | sort)

# tools/<tool>/...: the tools sit beside the window, not on it. Only the
# artwork generator uses the window's picture codecs.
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
  echo "$violations include(s) against the module graph"
  exit 1
fi
echo "layers: every #include follows the module graph"

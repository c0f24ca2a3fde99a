#!/usr/bin/env bash
# The module-graph checks on small trees of their own: tools/check_layers.sh
# (includes against each module's direct dependencies, stale listings, the
# graph file, the README's drawing) and cmake/module_graph.cmake (the graph
# file read by CMake, module links checked at configure time against what
# each module reaches).
# Each case is one change to a tree that passes, and what the check must say.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/qor-layers-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
# CMake wraps its messages: compare with every run of white space as one.
squeeze() { tr -s ' \n' '  '; }

# A tree that follows its graph: base at the bottom, mid on it, app and main
# on top (the names the tools rule knows), a tool beside app, the artwork
# tool using app/image. Each line lists what its module includes: app reaches
# base only through mid, main includes base itself.
make_tree() {
  local t=$1
  mkdir -p "$t"/{cmake,src/base,src/mid,src/app/image,src/main,tools/cli,tools/artwork,tests/app}
  cat >"$t/cmake/modules.txt" <<'EOF'
# a comment, and a blank line

base : the bottom          :
mid  : the middle          : base
app  : the window          : mid
main : the entry           : base app
EOF
  printf '#pragma once\n' >"$t/src/base/base.hpp"
  printf '#pragma once\n#include "base/base.hpp"\n' >"$t/src/mid/mid.hpp"
  printf '#include "mid/mid.hpp"\n#include "generated/build_settings.hpp"\n#include <fmt/format.h>\n' >"$t/src/mid/mid.cpp"
  printf '#pragma once\n' >"$t/src/app/image/picture.hpp"
  printf '#include "app/image/picture.hpp"\n#include "mid/mid.hpp"\n' >"$t/src/app/app.cpp"
  printf '#include "app/app.hpp"\n#include "base/base.hpp"\n' >"$t/src/main/main.cpp"
  printf '#include "mid/mid.hpp"\n' >"$t/tools/cli/cli.cpp"
  printf '#include "app/image/picture.hpp"\n' >"$t/tools/artwork/artwork.cpp"
  printf '#include "main/main.hpp"\n' >"$t/tests/app/free_test.cpp"
  printf '# A tree\n\n<!-- module graph: drawn from cmake/modules.txt by tools/check_layers.sh --write-readme -->\n<!-- end of module graph -->\n\nMore text.\n' \
    >"$t/README.md"
  bash "$root/tools/check_layers.sh" --write-readme "$t" >/dev/null
}
make_tree "$work/good"

# check <name> <expected status> <expected text> <change...>: the change runs
# in a fresh copy of the good tree, then the check on it.
check() {
  local name=$1 want_status=$2 want_text=$3 status=0 output
  shift 3
  rm -rf "$work/case" && cp -r "$work/good" "$work/case"
  (cd "$work/case" && eval "$*") || { fail "$name: the change itself failed"; return; }
  output=$(bash "$root/tools/check_layers.sh" "$work/case" 2>&1) || status=$?
  if [ "$status" != "$want_status" ]; then
    fail "$name: status $status, expected $want_status; it said: $output"
  elif [[ "$output" != *"$want_text"* ]]; then
    fail "$name: expected \"$want_text\" in: $output"
  fi
}

ok='every #include follows the module graph'
check "a tree that follows its graph" 0 "$ok" true
check "a module including one above it" 1 \
  'layer violation: src/base/base.cpp includes "mid/mid.hpp" (base may not depend on mid)' \
  "printf '#include \"mid/mid.hpp\"\n' >src/base/base.cpp"
check "an include written with spaces" 1 'src/mid/mid.cpp includes "app/app.hpp" (mid may not depend on app)' \
  "printf '  #  include   \"app/app.hpp\"  // why\n' >>src/mid/mid.cpp"
check "an include of a module not listed for it" 1 'src/app/app.cpp includes "main/main.hpp"' \
  "printf '#include \"main/main.hpp\"\n' >>src/app/app.cpp"
check "an include in angle brackets" 1 'src/mid/mid.cpp includes "app/app.hpp" (mid may not depend on app)' \
  "printf '#include <app/app.hpp>\n' >>src/mid/mid.cpp"
check "an include of a module reached only through a listed one" 1 \
  'unlisted dependency: src/app/app.cpp includes "base/base.hpp" (app does not list base, which it reaches only through mid)' \
  "printf '#include \"base/base.hpp\"\n' >>src/app/app.cpp"
check "the same include once its module is listed" 0 "$ok" \
  "printf '#include \"base/base.hpp\"\n' >>src/app/app.cpp && sed -i 's/^app  : the window *: mid\$/app : the window : mid base/' cmake/modules.txt &&
   bash '$root/tools/check_layers.sh' --write-readme . >/dev/null"
check "a listed module no file includes" 1 \
  'stale listing: cmake/modules.txt:6: main lists base, but no file under src/main includes it' \
  "sed -i '/base\/base.hpp/d' src/main/main.cpp"
check "a listed module whose include is commented out" 1 'stale listing: cmake/modules.txt:6: main lists base' \
  "sed -i 's|^#include \"base/base.hpp\"|// #include \"base/base.hpp\"|' src/main/main.cpp"
check "a listing kept by an include in a subfolder" 0 "$ok" \
  "mkdir src/app/screens && printf '#include \"mid/mid.hpp\"\n' >src/app/screens/page.cpp && sed -i '/mid\/mid.hpp/d' src/app/app.cpp"
check "a folder that is no module" 1 'unknown module folder: src/extra (src/extra/extra.cpp)' \
  "mkdir src/extra && printf '#include \"base/base.hpp\"\n' >src/extra/extra.cpp"
check "a tool including the window" 1 'tools do not include the window' \
  "printf '#include \"app/app.hpp\"\n' >>tools/cli/cli.cpp"
check "a tool other than artwork using the picture codecs" 1 'only the artwork tool uses the picture codecs' \
  "printf '#include \"app/image/picture.hpp\"\n' >>tools/cli/cli.cpp"
check "a tool including the launcher's entry" 1 "tools do not include the launcher's entry" \
  "printf '#include \"main/main.hpp\"\n' >>tools/artwork/artwork.cpp"
check "a graph line naming a module that comes after it" 1 'cmake/modules.txt:3: base lists mid, which is not on a line above it' \
  "sed -i 's/^base : the bottom *:\$/base : the bottom : mid/' cmake/modules.txt"
check "a graph line naming an unknown module" 1 'mid lists nowhere, which is not on a line above it' \
  "sed -i 's/^mid  : the middle *: base\$/mid : the middle : base nowhere/' cmake/modules.txt"
check "a module listed twice" 1 'cmake/modules.txt:7: base is listed twice' \
  "echo 'base : again :' >>cmake/modules.txt"
check "a graph line of another shape" 1 'cmake/modules.txt:7: not "<module> : <what it is> : <the modules it includes>"' \
  "echo 'extra = base' >>cmake/modules.txt"
check "a module without its folder" 1 'cmake/modules.txt: extra has no folder src/extra' \
  "echo 'extra : more : base' >>cmake/modules.txt && { bash '$root/tools/check_layers.sh' --write-readme . >/dev/null || true; }"
check "a README whose table was edited" 1 'README.md: the module graph differs from cmake/modules.txt' \
  "sed -i 's/^| \`mid\` | the middle | base |\$/| \`mid\` | the middle | base, app |/' README.md"
check "a graph changed without redrawing the README" 1 '> | `app` | the window | mid, base |' \
  "sed -i 's/^app  : the window *: mid\$/app : the window : mid base/' cmake/modules.txt && printf '#include \"base/base.hpp\"\n' >>src/app/app.cpp"
check "a README without the graph" 1 'README.md: no module graph between' \
  "sed -i '/module graph/d' README.md"
check "a graph changed and the README redrawn" 0 "$ok" \
  "sed -i 's/^mid  : the middle *: base\$/mid : the middle in two words : base/' cmake/modules.txt &&
   bash '$root/tools/check_layers.sh' --write-readme . >/dev/null && grep -qF '| \`mid\` | the middle in two words | base |' README.md"

# The drawing: one row per layer, top first, each module above what it uses.
expected_drawing='```
main   the entry
app    the window
mid    the middle
base   the bottom
```'
drawing=$(sed -n '/^```$/,/^```$/p' "$work/good/README.md")
[ "$drawing" = "$expected_drawing" ] || fail "the drawing of the good tree: $drawing"

# ---- The launcher's own graph: archives and update documents below the network --
# qor-pack links archive and documents without an HTTP library: neither may
# come to stand on updater or network, by an include or by its graph line.
# Each case changes a copy of this checkout's graph, README and sources.
real_check() {  # real_check <name> <expected status> <expected text> <change...>
  local name=$1 want_status=$2 want_text=$3 status=0 output
  shift 3
  rm -rf "$work/real" && mkdir -p "$work/real/cmake"
  cp "$root/cmake/modules.txt" "$work/real/cmake/" && cp "$root/README.md" "$work/real/" && cp -r "$root/src" "$work/real/"
  (cd "$work/real" && eval "$*") || { fail "$name: the change itself failed"; return; }
  output=$(bash "$root/tools/check_layers.sh" "$work/real" 2>&1) || status=$?
  if [ "$status" != "$want_status" ]; then
    fail "$name: status $status, expected $want_status; it said: $output"
  elif [[ "$output" != *"$want_text"* ]]; then
    fail "$name: expected \"$want_text\" in: $output"
  fi
}
real_check "this checkout as it is" 0 "$ok" true
real_check "an archive file including the updater" 1 \
  'layer violation: src/archive/extract.cpp includes "updater/events.hpp" (archive may not depend on updater)' \
  "printf '#include \"updater/events.hpp\"\n' >>src/archive/extract.cpp"
real_check "an archive file including the network" 1 \
  'layer violation: src/archive/zip_directory.hpp includes "network/http_client.hpp" (archive may not depend on network)' \
  "printf '#include \"network/http_client.hpp\"\n' >>src/archive/zip_directory.hpp"
real_check "a document reader including the network" 1 \
  'layer violation: src/documents/manifest.cpp includes "network/transfer.hpp" (documents may not depend on network)' \
  "printf '#include \"network/transfer.hpp\"\n' >>src/documents/manifest.cpp"
# Nor through a module in between: what each reaches, as CMake links it.
reach_of() { cmake -DQOR_MODULE_GRAPH="$root/cmake/modules.txt" -P "$root/cmake/module_graph.cmake" 2>&1 | sed -n "s/^-- $1 reaches: //p"; }
for module in archive documents; do
  reach=" $(reach_of $module) "
  [ "$reach" != "  " ] || fail "$module: not in the graph"
  [[ $reach != *" network "* && $reach != *" updater "* ]] || fail "$module reaches the network: $reach"
done

# ---- CMake: the graph file as configure reads it ------------------------------
graph_script() {  # graph_script <expected status> <expected text> <graph file>
  local status=0 output
  output=$(cmake -DQOR_MODULE_GRAPH="$3" -P "$root/cmake/module_graph.cmake" 2>&1 | squeeze) || status=$?
  [ "$status" = "$1" ] && [[ "$output" == *"$2"* ]] || fail "cmake -P on $3: status $status, expected $1 and \"$2\": $output"
}
graph_script 0 'modules.txt: 18 modules' "$root/cmake/modules.txt"
graph_script 0 'modules.txt: 4 modules' "$work/good/cmake/modules.txt"
# What a module reaches is what it lists and what those reach, in file order,
# each once: main reaches mid only through app.
graph_script 0 '-- base reaches: -- mid reaches: base -- app reaches: base mid -- main reaches: base mid app' \
  "$work/good/cmake/modules.txt"
printf 'a : one :\nb : two : a\nc : three : a\nd : four : c b\ne : five : a\n' >"$work/diamond.txt"
graph_script 0 '-- d reaches: a b c -- e reaches: a' "$work/diamond.txt"
printf 'base : the bottom : mid\nmid : the middle : base\n' >"$work/upward.txt"
graph_script 1 'upward.txt:1: base lists mid, which is not on a line above it' "$work/upward.txt"
printf 'base : the bottom :\nbase : again :\n' >"$work/twice.txt"
graph_script 1 'twice.txt:2: base is listed twice' "$work/twice.txt"
printf 'base = nothing\n' >"$work/shape.txt"
graph_script 1 'shape.txt:1: not "<module> : <what it is> : <the modules it includes>"' "$work/shape.txt"

# ---- CMake: module links checked at configure time ---------------------------
# A project of the good tree's modules whose targets are made the way the
# launcher's are (main also builds its frame loop, as the launcher's does);
# each case adds one link. A module links only the modules it lists; the rest
# of what it reaches comes through them.
project=$work/project
mkdir -p "$project/cmake"
cp "$root/cmake/module_graph.cmake" "$project/cmake/"
cp "$work/good/cmake/modules.txt" "$project/cmake/"
: >"$project/empty.cpp"
cat >"$project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(graph_check LANGUAGES CXX)
include(cmake/module_graph.cmake)
qor_read_module_graph(${CMAKE_SOURCE_DIR}/cmake/modules.txt)
foreach(module base mid app)
  qor_module_links(${module} links)
  add_library(qor_${module} STATIC empty.cpp)
  target_link_libraries(qor_${module} PUBLIC ${links})
endforeach()
qor_module_links(main links)
add_library(qor_loop STATIC empty.cpp)
target_link_libraries(qor_loop PUBLIC ${links})
qor_module_also_builds(main qor_loop)
if(NOT CASE STREQUAL "no-program")
  add_executable(qor-launcher empty.cpp)
  target_link_libraries(qor-launcher PRIVATE qor_loop ${links})
endif()
if(CASE STREQUAL "link-upward")
  target_link_libraries(qor_base PRIVATE qor_mid)
elseif(CASE STREQUAL "link-reached")
  target_link_libraries(qor_app PRIVATE qor_base)
elseif(CASE STREQUAL "link-through-a-library")
  add_library(bridge STATIC empty.cpp)
  target_link_libraries(bridge PRIVATE qor_app)
  target_link_libraries(qor_mid PUBLIC bridge)
elseif(CASE STREQUAL "second-target-upward")
  add_library(qor_mid_extra STATIC empty.cpp)
  target_link_libraries(qor_mid_extra PRIVATE qor_app)
  qor_module_also_builds(mid qor_mid_extra)
elseif(CASE STREQUAL "named-by-hand")
  qor_refuse_module_links(qor_app Threads::Threads qor_base)
elseif(CASE STREQUAL "unknown-module")
  qor_module_links(nowhere links)
endif()
qor_check_module_graph()
get_target_property(main_links qor-launcher LINK_LIBRARIES)
message(STATUS "main links: ${main_links}")
qor_module_reach(main reach)
message(STATUS "main reaches: ${reach}")
EOF
configure() {  # configure <case> <expected status> <expected text>
  local status=0 output
  output=$(cmake -S "$project" -B "$work/project-build" -DCASE="$1" 2>&1 | squeeze) || status=$?
  [ "$status" = "$2" ] && [[ "$output" == *"$3"* ]] || fail "configure $1: status $status, expected $2 and \"$3\": $output"
}
configure good 0 'main links: qor_loop;qor_base;qor_app -- main reaches: base;mid;app'
configure link-upward 1 'qor_base links qor_mid, but cmake/modules.txt does not let base reach mid'
configure link-reached 0 'main links'
configure link-through-a-library 1 'qor_mid links qor_app through bridge, but cmake/modules.txt does not let mid reach app'
configure second-target-upward 1 'qor_mid_extra links qor_app, but cmake/modules.txt does not let mid reach app'
configure named-by-hand 1 'qor_app names qor_base by hand'
configure unknown-module 1 'nowhere is not a module of cmake/modules.txt'
configure no-program 1 'cmake/modules.txt lists main, but there is no target qor-launcher'

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "module-graph checks: every case as expected"

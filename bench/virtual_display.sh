# shellcheck shell=bash
# Sourced by the window benchmarks: a work folder and a virtual display on a
# number Xvfb finds free itself, both gone when the script exits.
#   bench_virtual_display <work-name>   sets $work and $display; children in $pids are stopped at exit
pids=()
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

bench_virtual_display() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_cleanup EXIT
  : >"$work/display"
  timeout 600 Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
  display=":$(tr -dc '0-9' <"$work/display")"
}

# CPU time (user + system) of a process in milliseconds.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }

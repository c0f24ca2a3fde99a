# shellcheck shell=bash
# Sourced by the benchmarks: the box is shared, so each run is taken while
# the one-minute load average is at most 1.5 where that can be had, and the
# load is printed with every figure either way.
#   load_now                      the one-minute load average
#   run_while_quiet <tries> <fn>  runs fn, and again (at most <tries> times in
#                                 all, 20 s apart) while the load before or
#                                 after it was above 1.5; the last run counts,
#                                 and $run_load holds "before–after" of it
QUIET_LOAD=${QUIET_LOAD:-1.5}

load_now() { cut -d' ' -f1 /proc/loadavg; }

above_quiet() { awk -v l="$1" -v q="$QUIET_LOAD" 'BEGIN { exit !(l > q) }'; }

run_while_quiet() {
  local tries=$1 fn=$2 try before after
  for try in $(seq 1 "$tries"); do
    before=$(load_now)
    "$fn"
    after=$(load_now)
    run_load="$before–$after"
    if ! above_quiet "$before" && ! above_quiet "$after"; then return 0; fi
    if [ "$try" -lt "$tries" ]; then
      echo "load average $run_load is above $QUIET_LOAD: run $try of $tries repeated" >&2
      sleep 20
    fi
  done
  echo "load average stayed above $QUIET_LOAD (last run: $run_load): figures taken on a busy machine" >&2
}

#!/usr/bin/env bash
# Benchmark of a restart over an existing index (not a test): for each corpus
# size, indexes the corpus once with tools/bench-service.sh (the folder is
# kept as restart-SIZE beside the corpora and reused by later runs, so that
# two builds restart over the same index), then stops and starts the service
# over that index several times and reports the time from the start to idle:
# the enumeration has ended (its "finish, total:" lines) and the status block
# shows the queues empty (state 3). The file system cache is warm, so the
# figures are the service's own work, not the disk's.
#
#   tools/bench-restart.sh [SIZE...]      sizes default to 20000
#   BR_BENCH_RESTARTS=N                   restarts per size (default 3)
#   BR_BENCH_KILL=1                       end each run with kill -9 instead of
#                                         a stop, so that every start but the
#                                         first follows a crash
#   and bench-service.sh's variables (BR_BENCH_APP, BR_BENCH_BUILD,
#   BR_BENCH_WORK) for the build and the corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20000)
build=${BR_BENCH_BUILD:-build/bench-service}
restarts=${BR_BENCH_RESTARTS:-3}
base=${BR_BENCH_WORK:-${TMPDIR:-/tmp}}

# One start over the kept folder; prints the seconds to idle.
restart_once() {
  local work=$1 scmctl=$2
  local log=$BR_SCM_ROOT/run/BRService/output.log shm=/dev/shm${BR_SHM_NAME}
  local from start state
  from=$(stat -c %s "$log" 2>/dev/null || echo 0)
  start=$(date +%s.%N)
  "$scmctl" start BRService >/dev/null
  while :; do
    state=$(od -An -tu1 -N1 "$shm" 2>/dev/null | tr -d ' ' || echo 0)
    if [ "$state" = 3 ] && tail -c +"$((from + 1))" "$log" | grep -q "finish, total:"; then break; fi
    sleep 0.05
  done
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f\n", e - s}'
  if [ -n "${BR_BENCH_KILL:-}" ]; then
    local pid
    pid=$("$scmctl" query BRService | awk '/^PID:/ {print $2}')
    kill -9 "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    # The supervisor's restart is not the one measured.
    "$scmctl" stop BRService >/dev/null 2>&1 || true
  else
    "$scmctl" stop BRService >/dev/null
  fi
}

for n in "${sizes[@]}"; do
  # A link to the kept folder, whose path the installation recorded.
  link=$base/restart-$n
  if [ ! -f "$link/.complete" ]; then
    rm -rf "$link"
    # Its figures are those of a cold indexing: shown, so that the run is not
    # lost. BR_BENCH_KILL means a kill after that many seconds there.
    BR_BENCH_KEEP=1 env -u BR_BENCH_KILL tools/bench-service.sh "$n" 2> "$base/first-$n.log" | sed -n 's/^/first indexing: /;1p' || true
    kept=$(awk '/^kept / {print $2}' "$base/first-$n.log" | tail -1)
    [ -d "$kept" ] || { echo "the first indexing of $n files failed:" >&2; cat "$base/first-$n.log" >&2; exit 1; }
    ln -s "$kept" "$link"
    touch "$kept/.complete"
  fi
  work=$(readlink -f "$link")
  if [ -n "${BR_BENCH_APP:-}" ]; then
    cp "$BR_BENCH_APP/BRService" "$BR_BENCH_APP/libbrdumpwriter.so" "$work/app/"
  else
    cp "$build/service/BRService" "$build/service/libbrdumpwriter.so" "$work/app/"
  fi
  export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
  export BR_DRIVES="C=$base/corpus-$n" BR_SHM_NAME=/br-bench-restart-$$ BR_SCM_RESTART_DELAY_MS=600000
  scmctl=$(realpath "$build/tools/scmctl")
  times=()
  for ((i = 0; i < restarts; i++)); do
    times+=("$(restart_once "$work" "$scmctl")")
  done
  index=$(stat -c %s "$work/app/C.db")
  printf '%d files (index %.0f MB): restart to idle %s s\n' "$n" "$(echo "$index / 1000000" | bc -l)" \
    "${times[*]}"
  rm -f "/dev/shm${BR_SHM_NAME}"
done

#!/usr/bin/env bash
# Benchmark of the idle service's cost beside a busy neighbour (not a test):
# a service on a small drive of its own goes idle, then another process
# creates and writes small files elsewhere on the same file system for a
# while; the service's CPU time (utime + stime of /proc/PID/stat) and its
# threads' context switches over that time are reported. Run as root, the
# drive is watched with fanotify (one mark on the whole file system); the
# same service is then run in a user namespace of its own (unshare -U -r),
# where fanotify is not allowed and it watches with inotify.
#
#   tools/bench-watch-idle.sh
#   BR_BENCH_APP=DIR        take BRService and libbrdumpwriter.so from DIR
#                           (another build, for a before/after comparison)
#   BR_BENCH_BUILD=DIR      the release build folder (default build/release)
#   BR_BENCH_WORK=DIR       where the temporary folders go (default $TMPDIR or
#                           /tmp); the neighbour writes there too, so it is
#                           the file system measured
#   BR_BENCH_SECONDS=N      how long the neighbour writes (default 30)
#   BR_BENCH_RATE=N         files the neighbour writes a second (default 1000)
#   BR_BENCH_KINDS="fanotify inotify"   which watchers to measure
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${BR_BENCH_BUILD:-build/release}
seconds=${BR_BENCH_SECONDS:-30}
rate=${BR_BENCH_RATE:-1000}
kinds=${BR_BENCH_KINDS:-fanotify inotify}
base=${BR_BENCH_WORK:-${TMPDIR:-/tmp}}

if [ -n "${BR_BENCH_APP:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBR_TESTS=OFF -DBR_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "${BR_BENCH_JOBS:-4}" --target scmctl >/dev/null
  app=$BR_BENCH_APP
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBR_TESTS=OFF -DBR_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "${BR_BENCH_JOBS:-4}" --target BRService brdumpwriter scmctl >/dev/null
  app=$build/service
fi
scmctl=$(realpath "$build/tools/scmctl")
hz=$(getconf CLK_TCK)

work=$(mktemp -d "$base/br-watch-idle-XXXXXX")
chmod 0755 "$work"
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    "$scmctl" stop BRService >/dev/null 2>&1 || kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "/dev/shm${BR_SHM_NAME:-/none}"
  rm -rf "$work"
}
trap cleanup EXIT

export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
export BR_DRIVES="C=$work/c" BR_SHM_NAME=/br-bench-watch-idle-$$ BR_SCM_RESTART_DELAY_MS=600000
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$work/app" "$work/c/docs" "$work/home" "$work/runtime"
chmod 0700 "$work/runtime"
cp "$app/BRService" "$app/libbrdumpwriter.so" "$work/app/"
for i in $(seq 1 10); do echo "document$i words of a small drive" > "$work/c/docs/f$i.txt"; done
"$work/app/BRService" -i >/dev/null
# The watch lines name the drive, so they are written only with the paths.
python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("INSERT INTO Setting (key, value) VALUES (\x27LogPaths\x27, \x271\x27)"); c.commit()' "$work/app/config.db"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}

# Started, enumerated, queues empty, and then left alone for a while, so
# that the first commits and the page check are over.
start_idle() {
  local kind=$1 log=$BR_SCM_ROOT/run/BRService/output.log shm=/dev/shm${BR_SHM_NAME} from state
  from=$(stat -c %s "$log" 2>/dev/null || echo 0)
  if [ "$kind" = inotify ]; then
    unshare -U -r /bin/sh -c 'exec "$0" start BRService' "$scmctl" >/dev/null
  else
    "$scmctl" start BRService >/dev/null
  fi
  pid=$("$scmctl" query BRService | awk '/^PID:/ {print $2}')
  while :; do
    state=$(od -An -tu1 -N1 "$shm" 2>/dev/null | tr -d ' ' || echo 0)
    if [ "$state" = 3 ] && tail -c +"$((from + 1))" "$log" | grep -q "finish, total:"; then break; fi
    kill -0 "$pid" 2>/dev/null || { echo "the service ended early:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.2
  done
  if ! tail -c +"$((from + 1))" "$log" | grep -q "is watched with $kind"; then
    echo "the drive is not watched with $kind here:" >&2
    tail -c +"$((from + 1))" "$log" | grep "Watch" >&2 || true
    "$scmctl" stop BRService >/dev/null
    pid=
    return 1
  fi
  sleep 20
}

# Creates and writes rate files a second for seconds, in a new folder each
# second, beside the service's folders.
neighbour() {
  python3 - "$work/neighbour" "$seconds" "$rate" <<'PY'
import os, sys, time
root, seconds, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start = time.monotonic()
for s in range(seconds):
    d = os.path.join(root, "s%03d" % s)
    os.makedirs(d)
    for i in range(rate):
        with open(os.path.join(d, "f%04d.tmp" % i), "w") as f:
            f.write("a small file written by another program\n")
    late = start + s + 1 - time.monotonic()
    if late > 0:
        time.sleep(late)
PY
}

for kind in $kinds; do
  rm -rf "$work/neighbour"
  mkdir -p "$work/neighbour"
  start_idle "$kind" || continue
  idle0=$(cpu_ticks "$pid") sw0=$(switches "$pid")
  sleep "$seconds"
  idle1=$(cpu_ticks "$pid") sw1=$(switches "$pid")
  load0=$(cut -d' ' -f1 /proc/loadavg)
  t0=$(date +%s.%N)
  neighbour
  t1=$(date +%s.%N)
  busy1=$(cpu_ticks "$pid") sw2=$(switches "$pid")
  load1=$(cut -d' ' -f1 /proc/loadavg)
  awk -v k="$kind" -v hz="$hz" -v s="$seconds" -v i0="$idle0" -v i1="$idle1" -v b1="$busy1" \
      -v w0="$sw0" -v w1="$sw1" -v w2="$sw2" -v t0="$t0" -v t1="$t1" -v r="$rate" -v l0="$load0" -v l1="$load1" \
      'BEGIN {
         printf "%s: alone %.2f CPU s in %d s (%.2f %% of a core, %d switches); ", k, (i1 - i0) / hz, s,
                100 * (i1 - i0) / hz / s, w1 - w0
         printf "beside %d files a second: %.2f CPU s in %.1f s (%.2f %% of a core, %d switches); load %s -> %s\n",
                r, (b1 - i1) / hz, t1 - t0, 100 * (b1 - i1) / hz / (t1 - t0), w2 - w1, l0, l1
       }'
  "$scmctl" stop BRService >/dev/null
  pid=
done

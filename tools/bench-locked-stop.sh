#!/usr/bin/env bash
# Benchmark of the service's answers under other programs' locks (not a
# test): indexes a small corpus once, leaves the files as an older version
# did (the folder 0755, the databases 0644), then has another user (nobody,
# when run as root) take a shared flock, an open-file-description read lock
# and a POSIX read lock on every file of the installation it can open, and
# the same user's other program take them on config.db and log.db. Then, for
# each round, it starts the service, waits for its enumeration, sends two
# reloads and stops it, and reports the seconds each took: the start until
# RUNNING, each reload until scmctl returned, the stop until the service
# reads as stopped with no process.
#
# With BR_BENCH_HOLD=exclusive the same user's other program instead holds
# config.db and log.db inside BEGIN EXCLUSIVE (no other connection may even
# read them), taken in each round once the enumeration has ended and given
# back after the stop; the rounds then also time the index check (control
# 130) and the start after the stop, and count the log rows and settings
# that came through.
#
#   tools/bench-locked-stop.sh            200 files, 3 rounds
#   BR_BENCH_FILES=N  BR_BENCH_ROUNDS=N   corpus size and rounds
#   BR_BENCH_HOLD=locks|exclusive         what the other programs hold
#   BR_BENCH_LOAD=N                       beside N busy loops per core
#                                         (scripts/load, nice 19)
#   and bench-service.sh's variables (BR_BENCH_APP, BR_BENCH_BUILD,
#   BR_BENCH_WORK, BR_BENCH_JOBS) for the build and the corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${BR_BENCH_LOAD:-}" ] && [ -z "${BR_BENCH_LOADED:-}" ]; then
  BR_BENCH_LOADED=1 exec scripts/load "$BR_BENCH_LOAD" "$0" "$@"
fi

# shellcheck source=tools/bench-service.sh
source tools/bench-service.sh
build_bench
files=${BR_BENCH_FILES:-200}
rounds=${BR_BENCH_ROUNDS:-3}
corpus=$base/corpus-$files
make_corpus "$files" "$corpus"

work=$(mktemp -d "$base/locked-XXXXXX")
chmod 0755 "$work"
export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
export BR_DRIVES="C=$corpus" BR_SHM_NAME=/br-bench-locked-$$
shm=/dev/shm${BR_SHM_NAME}
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  "$scmctl" stop BRService >/dev/null 2>&1 || true
  rm -f "$shm"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.2f", b - a}'; }
state_of() { "$scmctl" query BRService | awk '/^STATE:/ {print $2}'; }
pid_of() { "$scmctl" query BRService | awk '/^PID:/ {print $2}'; }
enumerated() { grep "finish, total:" "$BR_SCM_ROOT/run/BRService/output.log" 2>/dev/null | grep -c "\.txt" || true; }
# Polls until the command succeeds; false after 300 s.
wait_until() {
  local end=$(($(date +%s) + 300))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.05
  done
}
running() { [ "$(state_of)" = 4 ]; }
enumerated_since() { [ "$(enumerated)" -gt "$1" ]; }
gone() { [ "$(state_of)" = 1 ] && [ "$(pid_of)" = 0 ]; }
idle() { [ -r "$shm" ] && [ "$(od -An -tu1 -N1 "$shm" | tr -d ' ')" = 3 ]; }

mkdir -p "$work/app"
cp "$app/BRService" "$app/libbrdumpwriter.so" "$work/app/"
"$work/app/BRService" -i >/dev/null
"$scmctl" start BRService >/dev/null
wait_until idle
"$scmctl" stop BRService >/dev/null

# As an older version left them.
chmod 0755 "$work/app"
find "$work/app" -name '*.db' -exec chmod 0644 {} +

# Takes the three kinds of lock on every file given that it can open, as
# the user of the command prefix in the array named by $1 (none: this one),
# and keeps them; returns once they are taken.
hold_locks() {
  local -n as=$1
  shift
  local ready=$work/ready-${#holders[@]}
  "${as[@]}" /usr/bin/python3 - "$@" >"$ready" <<'PY' &
import fcntl, os, signal, struct, sys
held = []
for path in sys.argv[1:]:
    try:
        a = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        b = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        continue
    lock = struct.pack("hhqqi", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0)
    for call in (lambda: fcntl.flock(a, fcntl.LOCK_SH | fcntl.LOCK_NB),
                 lambda: fcntl.fcntl(b, fcntl.F_OFD_SETLK, lock),
                 lambda: fcntl.fcntl(a, fcntl.F_SETLK, lock)):
        try:
            call()
        except OSError:
            pass
    held += [a, b]
print(len(held) // 2, flush=True)
signal.pause()
PY
  holders+=("$!")
  wait_until test -s "$ready"
  echo "$(cat "$ready") files locked by ${as[*]:-this user}" >&2
}
# Holds each database given inside BEGIN EXCLUSIVE until killed; returns
# once all are held.
hold_exclusive() {
  local ready=$work/ready-${#holders[@]}
  /usr/bin/python3 - "$@" >"$ready" <<'PY' &
import signal, sqlite3, sys
held = []
for path in sys.argv[1:]:
    c = sqlite3.connect(path, timeout=60, isolation_level=None)
    c.execute("BEGIN EXCLUSIVE")
    held.append(c)
print(len(held), flush=True)
signal.pause()
PY
  holders+=("$!")
  wait_until test -s "$ready"
}
release_last() {
  local last=$((${#holders[@]} - 1))
  kill "${holders[$last]}"
  wait "${holders[$last]}" 2>/dev/null || true
  unset "holders[$last]"
}
# Each prints the seconds it took.
control() {
  local t
  t=$(now)
  "$scmctl" control BRService "$1" >/dev/null
  since "$t"
}
# Until RUNNING; returns once the start's enumeration has ended.
start_enumerated() {
  local from t
  from=$(enumerated)
  t=$(now)
  "$scmctl" start BRService >/dev/null
  wait_until running
  since "$t"
  wait_until enumerated_since "$from"
}
# Until the service reads as stopped with no process.
stop_gone() {
  local t
  t=$(now)
  "$scmctl" control BRService 1 >/dev/null
  wait_until gone
  since "$t"
}
rows() { /usr/bin/python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1], timeout=60).execute(sys.argv[2]).fetchone()[0])' "$@"; }

if [ "${BR_BENCH_HOLD:-locks}" = exclusive ]; then
  # A file whose text cannot be read: one log row each time it is tried.
  broken() { /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7919) % 31 for i in range(3000)))' >"$1"; }
  printf '| round | reload 1 s | reload 2 s | check s | stop s | start after s | row kept across the stop |\n'
  printf '|---|---|---|---|---|---|---|\n'
  for ((round = 1; round <= rounds; round++)); do
    start_enumerated >/dev/null
    wait_until idle
    hold_exclusive "$work/app/config.db" "$work/app/log.db"
    reload1=$(control 129)
    reload2=$(control 129)
    check=$(control 130)
    # Its row waits in the file of kept writes.
    broken "$corpus/held-$round.txt"
    wait_until test -e "$work/app/kept-writes"
    stopped=$(stop_gone)
    release_last
    started=$(start_enumerated)
    wait_until idle
    stop_gone >/dev/null
    kept=$(rows "$work/app/log.db" "SELECT COUNT(*) FROM Logs WHERE content LIKE '%held-$round.txt%'")
    printf '| %d | %s | %s | %s | %s | %s | %s |\n' "$round" "$reload1" "$reload2" "$check" "$stopped" \
      "$started" "$kept"
  done
  exit 0
fi

mapfile -t every < <(find "$work/app" "$work/kobj" "$BR_SCM_ROOT" -type f 2>/dev/null; echo "$shm")
self=()
if [ "$(id -u)" = 0 ]; then
  nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  hold_locks nobody "${every[@]}"
fi
hold_locks self "$work/app/config.db" "$work/app/log.db"

printf '| round | start s | reload 1 s | reload 2 s | stop s |\n|---|---|---|---|---|\n'
for ((round = 1; round <= rounds; round++)); do
  started=$(start_enumerated)
  reload1=$(control 129)
  reload2=$(control 129)
  stopped=$(stop_gone)
  printf '| %d | %s | %s | %s | %s |\n' "$round" "$started" "$reload1" "$reload2" "$stopped"
done

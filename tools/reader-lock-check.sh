#!/usr/bin/env bash
# Check of the service with a reader holding its index (not a test): installs
# BRService (the release build of tools/bench-service.sh) in a folder of its
# own over a small drive, waits until a first file is found, then holds a
# shared lock on all of C.db from another process (Python's
# fcntl.lockf(LOCK_SH), as a script or a sqlite3 shell may take it) for a
# minute, writes a second file and reports how long it took until a search
# found it, and how long `scmctl stop` took and what it returned, the lock
# still held.
#
#   tools/reader-lock-check.sh
#   BR_LOCK_SECONDS=60                    how long the reader holds the lock
#   and bench-service.sh's variables (BR_BENCH_APP, BR_BENCH_BUILD,
#   BR_BENCH_WORK) for the build and the folders.
set -euo pipefail
# shellcheck source=bench-service.sh
source "$(dirname "$0")/bench-service.sh"

build_bench
work=$(mktemp -d "$base/lock-XXXXXX")
chmod 0755 "$work"
export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
export BR_DRIVES="C=$work/c" BR_SHM_NAME=/br-lock-check-$$
mkdir -p "$work/app" "$work/c"
cp "$app/BRService" "$app/libbrdumpwriter.so" "$work/app/"
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  "$scmctl" stop BRService >/dev/null 2>&1 || true
  rm -f "/dev/shm$BR_SHM_NAME"
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN {printf "%.1f", e - s}'; }
# Waits up to two minutes until a search for the word finds a file.
found() {
  local word=$1 until=$(($(date +%s) + 120))
  while [ "$(date +%s)" -lt "$until" ]; do
    n=$("$indexsql" "$work/app/C.db" --read-only \
        "SELECT count(*) FROM indexer WHERE indexer MATCH 'content: $word'" 2>/dev/null || echo 0)
    [ "$n" -gt 0 ] && return 0
    sleep 0.2
  done
  return 1
}

echo "an ocelot" > "$work/c/a.txt"
"$work/app/BRService" -i >/dev/null
"$scmctl" start BRService >/dev/null
found ocelot || { echo "the first file was never found" >&2; exit 1; }

fifo=$work/locked
mkfifo "$fifo"
python3 - "$work/app/C.db" "${BR_LOCK_SECONDS:-60}" > "$fifo" <<'PY' &
import fcntl, sys, time
with open(sys.argv[1], "rb") as f:
    fcntl.lockf(f, fcntl.LOCK_SH)
    print("locked", flush=True)
    time.sleep(int(sys.argv[2]))
PY
holder=$!
read -r _ < "$fifo"

start=$(now)
echo "a margay" > "$work/c/b.txt"
if found margay; then
  echo "a file written under the reader's lock was found after $(since "$start") s"
else
  echo "a file written under the reader's lock was not found within 120 s"
fi
start=$(now)
rc=0
"$scmctl" stop BRService >/dev/null 2>&1 || rc=$?
echo "scmctl stop returned $rc after $(since "$start") s, the lock still held"
kill -0 "$holder" 2>/dev/null || echo "(the lock was given up before the stop ended)"

#!/usr/bin/env bash
# Benchmark of the indexing service (not a test): generates a tree of plain
# text files, installs BRService in a folder of its own, starts it cold (no
# index, no settings) through the service-manager stand-in and waits until
# the status block shows every file inserted and the queues empty (state 3).
# Reports the files indexed per second and the service's peak memory.
#
#   tools/bench-service.sh [FILES]     FILES defaults to 20000
#   BR_BENCH_BUILD=build/bench-service  where the release build goes
#   BR_BENCH_KEEP=1                     keep the generated folder
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-20000}
build=${BR_BENCH_BUILD:-build/bench-service}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBR_TESTS=OFF -DBR_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target BRService brdumpwriter scmctl >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/br-bench-service-XXXXXX")
chmod 0755 "$work"
export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
export BR_DRIVES="C=$work/c" BR_SHM_NAME=/br-bench-service-$$
mkdir -p "$work/app" "$work/c"
cp "$build/service/BRService" "$build/service/libbrdumpwriter.so" "$work/app/"
scmctl=$build/tools/scmctl

cleanup() {
  "$scmctl" stop BRService >/dev/null 2>&1 || true
  rm -f "/dev/shm${BR_SHM_NAME}"
  if [ "${BR_BENCH_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# 100 files a folder, each a few hundred bytes of words drawn from a fixed
# vocabulary (the same tree on every run).
echo "generating $files files in $work/c"
awk -v n="$files" -v root="$work/c" 'BEGIN {
  srand(4711)
  split("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike " \
        "november oscar papa quebec romeo sierra tango uniform victor whiskey xray " \
        "yankee zulu indexing service drive folder window search engine query", vocab, " ")
  nv = length(vocab)
  for (i = 0; i < n; i++) {
    dir = sprintf("%s/d%03d", root, int(i / 100))
    if (i % 100 == 0) system("mkdir -p " dir)
    f = sprintf("%s/file%05d.txt", dir, i)
    line = "document " i
    for (w = 0; w < 60; w++) line = line " " vocab[int(rand() * nv) + 1] int(rand() * 1000)
    print line > f
    close(f)
  }
}'
sync

"$work/app/BRService" -i >/dev/null
start=$(date +%s.%N)
"$scmctl" start BRService >/dev/null
pid=$("$scmctl" query BRService | awk '/^PID:/ {print $2}')

shm=/dev/shm${BR_SHM_NAME}
peak=0
while :; do
  if [ -r "$shm" ]; then
    state=$(od -An -tu1 -N1 "$shm" | tr -d ' ')
    inserted=$(od -An -td4 -j8 -N4 "$shm" | tr -d ' ')
    if [ "$state" = 3 ] && [ "$inserted" -ge "$files" ]; then break; fi
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the service ended early; its output:" >&2
    cat "$BR_SCM_ROOT/run/BRService/output.log" >&2
    exit 1
  fi
  sleep 0.2
done
end=$(date +%s.%N)
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")

awk -v n="$files" -v s="$start" -v e="$end" -v kb="$peak" 'BEGIN {
  t = e - s
  printf "indexed %d files from cold start to state 3 in %.2f s: %.0f files/s\n", n, t, n / t
  printf "peak memory of the service (VmHWM): %.1f MiB\n", kb / 1024
}'

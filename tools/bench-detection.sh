#!/usr/bin/env bash
# Benchmark of content detection on large files that no reader takes (not a
# test): builds extract-text in release mode, writes 200 MB files of a few
# kinds under a name whose extension names no reader (so that detection by
# content runs at once), and reports the seconds and the peak memory each
# extraction takes. The reader for a failed office or PDF file ends in the
# same detection.
#
#   tools/bench-detection.sh [MEGABYTES]   MEGABYTES defaults to 200
#   BR_BENCH_BUILD=build/bench-detection   where the release build goes
#   BR_BENCH_JOBS=N                        build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${1:-200}
build=${BR_BENCH_BUILD:-build/bench-detection}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBR_TESTS=OFF -DBR_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${BR_BENCH_JOBS:-$(nproc)}" --target extract-text >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/br-bench-detection-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Random bytes; one line of text with no line end (the worst case for a
# header reader); short lines of text with no empty line between them.
# (yes ends by SIGPIPE once head has enough.)
set +o pipefail
head -c "${megabytes}M" /dev/urandom >"$work/random.bin"
yes 'abcdefghij' | tr -d '\n' | head -c "${megabytes}M" >"$work/oneline.bin"
yes 'X-Field: a header-like line of text' | head -c "${megabytes}M" >"$work/lines.bin"
set -o pipefail

printf '%-12s %10s %14s\n' file seconds "peak KiB"
for f in random oneline lines; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$build/tools/extract-text" "$work/$f.bin" >/dev/null 2>&1 || true
  read -r seconds peak < <(tail -n 1 "$work/time")
  printf '%-12s %10s %14s\n' "$f.bin" "$seconds" "$peak"
done

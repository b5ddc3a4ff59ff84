#!/usr/bin/env bash
# Benchmark (not a test): the indexing service against the floor of what
# indexing a corpus can cost here. On one generated corpus (that of
# tools/bench-service.sh: plain text files of 1 to 20 KB), runs in turn,
# ROUNDS times:
# - the service, cold (no index, no settings), from its start until a reader
#   sees every file and its queues are empty (tools/bench-service.sh);
# - the floor (tools/fts4-floor): the system's SQLite alone inserting the
#   same files into a plain FTS4 table from one thread, with the service's
#   PRAGMAs, a commit every 300 files, no page codec and the unicode61
#   tokenizer;
# and prints, per round and as the median of the rounds, the time, files
# per second, CPU seconds and peak memory (VmHWM) of each, and the ratio of
# the service's time to the floor's. Say how loaded the machine was (the
# load averages are printed before and after every run).
#
#   tools/bench-floor.sh [FILES [ROUNDS]]   defaults: 20000 files, 3 rounds
#   BR_BENCH_BRT=1                         also run the floor with the
#                                          service's tokenizer (brt), to see
#                                          its share
#   and the BR_BENCH_* variables of tools/bench-service.sh (BR_BENCH_JOBS:
#   build jobs).
set -euo pipefail
# shellcheck source=bench-service.sh
source "$(dirname "$0")/bench-service.sh"

n=${1:-20000}
rounds=${2:-3}
build_bench fts4-floor
floor=$(realpath "$build/tools/fts4-floor")
corpus=$base/words-$n
make_corpus "$n" "$corpus"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Warm the page cache for both alike: the first reader of the corpus would
# otherwise pay for the disk.
find "$corpus" -type f -exec cat {} + >/dev/null

lines=()
for ((r = 1; r <= rounds; r++)); do
  l0=$(load)
  s=$(run_once "$n" "$corpus")
  l1=$(load)
  work=$(mktemp -d "$base/floor-XXXXXX")
  # At the priority of the service's workers (nice 19, I/O best-effort 7),
  # so that a loaded machine holds both back alike.
  f=$(nice -n 19 ionice -c 2 -n 7 "$floor" "$corpus" "$work/floor.db")
  l2=$(load)
  if [ "${BR_BENCH_BRT:-0}" = 1 ]; then
    nice -n 19 ionice -c 2 -n 7 "$floor" "$corpus" "$work/brt.db" brt |
      awk '{printf "round '"$r"': floor with brt %.2f s, %.0f files/s, %.2f CPU s\n", $2, $1 / $2, $3}'
  fi
  rm -rf "$work"
  echo "$r $s $f $l0 $l1 $l2" | awk '{
    printf "round %d: service %.2f s, %.0f files/s, %.2f CPU s, peak %.1f MiB | floor %.2f s, %.0f files/s, %.2f CPU s, peak %.1f MiB | ratio %.2f x | load %s %s %s, %s %s %s, %s %s %s\n",
      $1, $3, $2 / $3, $4, $5 / 1024, $8, $7 / $8, $9, $10 / 1024, $3 / $8, $12, $13, $14, $15, $16, $17, $18, $19, $20}'
  lines+=("$s $f")
done
printf '%s\n' "${lines[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
n = int(rows[0][0])
med = lambda i: statistics.median(r[i] for r in rows)
print("\nmedian of %d rounds, %d files:" % (len(rows), n))
print("| run | s | files/s | CPU s | VmHWM MiB |\n|---|---|---|---|---|")
print("| service | %.2f | %.0f | %.2f | %.1f |" % (med(1), n / med(1), med(2), med(3) / 1024))
print("| FTS4 floor | %.2f | %.0f | %.2f | %.1f |" % (med(6), n / med(6), med(7), med(8) / 1024))
print("service / floor: %.2f x (median of the rounds\x27 ratios)" % statistics.median(r[1] / r[6] for r in rows))
'

#!/usr/bin/env bash
# Benchmark of the indexing service (not a test): for each corpus size,
# generates (or reuses) a tree of plain text files of 1 to 20 KB (words of
# the system's word list with a Zipf-like frequency: make_corpus), installs
# BRService in a folder of its own, starts it cold (no index, no settings)
# through the service-manager stand-in and waits until the status block shows
# every file inserted and the queues empty (state 3). Reports, per size, the
# time to the end of indexing, files per second, the CPU seconds the service
# used, its peak memory (VmHWM) and the index size, then the per-file ratios
# of each size to the first one.
#
#   tools/bench-service.sh [SIZE...]      sizes default to 20000
#   BR_BENCH_BUILD=build/bench-service    where the release build goes
#   BR_BENCH_APP=DIR                      use the BRService (and
#                                         libbrdumpwriter.so) in DIR instead
#                                         of building (to compare builds)
#   BR_BENCH_WORK=DIR                     where corpora and runs go (default
#                                         $TMPDIR); corpora are kept there as
#                                         words-SIZE and reused
#   BR_BENCH_KILL=SECONDS                 kill -9 the service that long after
#                                         its start, start it again and check
#                                         that every file is indexed once
#   BR_BENCH_TRACE=FILE                   append "size seconds rss_kib new inserted
#                                         log_bytes" about once a second while
#                                         indexing; the service's waits of
#                                         20 ms or more (its commits, merges,
#                                         restarts of the log, page check runs)
#                                         go to FILE.waits, "seconds what ms
#                                         detail" from the start, and the
#                                         longest time between two commits of
#                                         files is reported
#   BR_BENCH_HEAPTRACK=FILE               attach heaptrack to the service
#                                         right after its start; its record
#                                         goes to FILE.zst at the stop
#   BR_BENCH_PERF=FILE                    perf record -g the service from its
#                                         start to its stop into FILE
#   BR_BENCH_SETTLE=1                     after state 3, wait until the
#                                         service is idle (under 1 % of a
#                                         core for 3 s) and count its CPU
#                                         to then: the merges it left for
#                                         idle time are part of what the
#                                         files cost (they end 3 to 12 s
#                                         after state 3 here)
#   BR_BENCH_KEEP=1                       keep each run's folder
#   BR_BENCH_JOBS=N                       build jobs (default: every core)
#
# tools/bench-floor.sh sources this file for build_bench, make_corpus and
# run_once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Builds the release programs (and any further targets given); sets build,
# app, scmctl, indexsql and base.
build_bench() {
  build=${BR_BENCH_BUILD:-build/bench-service}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBR_TESTS=OFF -DBR_BENCHMARKS=OFF >/dev/null
  if [ -n "${BR_BENCH_APP:-}" ]; then
    cmake --build "$build" -j "${BR_BENCH_JOBS:-$(nproc)}" --target scmctl index-sql "$@" >/dev/null
    app=$BR_BENCH_APP
  else
    cmake --build "$build" -j "${BR_BENCH_JOBS:-$(nproc)}" --target BRService brdumpwriter scmctl index-sql "$@" \
      >/dev/null
    app=$build/service
  fi
  scmctl=$(realpath "$build/tools/scmctl")
  indexsql=$(realpath "$build/tools/index-sql")
  base=${BR_BENCH_WORK:-${TMPDIR:-/tmp}}
  mkdir -p "$base"
}

# Files of 1 to 20 KB, 100 a folder, of text like real text: words of the
# system's word list (wamerican), shuffled once into a fixed order of rank
# and drawn with a Zipf-like frequency (rank r weighs 1/(r+3)), so that common
# words have the long doclists real text gives them, plus a word of each
# file's own; the same tree on every run. A tree of another generator is
# made anew.
corpus_words=/usr/share/dict/words
corpus_kind=zipf-words-1
make_corpus() {
  local n=$1 dir=$2
  [ "$(cat "$dir/.complete" 2>/dev/null)" = "$corpus_kind" ] && return 0
  if [ ! -r "$corpus_words" ]; then
    echo "the corpus needs $corpus_words: apt-get install wamerican" >&2
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "generating $n files in $dir" >&2
  python3 - "$n" "$dir" "$corpus_words" <<'PY'
import bisect, itertools, multiprocessing, os, random, sys
n, root, wordfile = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(wordfile, encoding="utf-8") as f:
    words = sorted({w.strip().lower() for w in f if w.strip().isalpha()})
random.Random(4711).shuffle(words)
cum = list(itertools.accumulate(1.0 / (r + 3) for r in range(1, len(words) + 1)))

def own_word(i):
    # Letters only, so that the tokenizer keeps it whole: "qx" + i in base 26.
    s = ""
    while True:
        s = chr(97 + i % 26) + s
        i //= 26
        if i == 0:
            return "qx" + s

def folder(d):
    os.makedirs("%s/d%04d" % (root, d), exist_ok=True)
    for i in range(d * 100, min(n, d * 100 + 100)):
        rnd = random.Random(i * 7919 + 4711)
        size = rnd.randrange(1024, 20 * 1024)
        count = size // 9
        drawn = rnd.choices(words, cum_weights=cum, k=count)
        drawn[rnd.randrange(count)] = own_word(i)
        lines = ["document %d" % i] + [" ".join(drawn[j:j + 12]) for j in range(0, count, 12)]
        with open("%s/d%04d/file%06d.txt" % (root, d, i), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
    pool.map(folder, range((n + 99) // 100), chunksize=16)
PY
  echo "$corpus_kind" > "$dir/.complete"
  sync
}

# Installs BRService cold (no index, no settings) for a drive C on corpus,
# in a new folder $base/KIND-XXXXXX; sets work and shm (the status block).
install_cold() {
  local corpus=$1 kind=$2
  work=$(mktemp -d "$base/$kind-XXXXXX")
  chmod 0755 "$work"
  export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
  export BR_DRIVES="C=$corpus" BR_SHM_NAME=/br-bench-$kind-$$
  mkdir -p "$work/app"
  cp "$app/BRService" "$app/libbrdumpwriter.so" "$work/app/"
  shm=/dev/shm${BR_SHM_NAME}
  rm -f "$shm"
  "$work/app/BRService" -i >/dev/null
}

# Waits until the service PID used less than 1 % of a core over the last
# 3 s (at most 20 minutes), and says on stderr how long after END that was.
# Called from run_once, whose cpu_of it uses.
settle() {
  local pid=$1 end=$2 last now i
  last=$(cpu_of "$pid")
  for ((i = 0; i < 400; i++)); do
    sleep 3
    now=$(cpu_of "$pid")
    awk -v a="$last" -v b="$now" 'BEGIN {exit !(b - a < 0.03)}' && break
    last=$now
  done
  awk -v e="$end" -v now="$(date +%s.%N)" 'BEGIN {printf "idle %.1f s after state 3\n", now - e}' >&2
}

# One cold run over a corpus; prints "files seconds cpu peak_kib index_bytes".
run_once() {
  local n=$1 corpus=$2
  local work shm
  install_cold "$corpus" run
  if [ -n "${BR_BENCH_TRACE:-}" ]; then export BR_TRACE_WAITS=1; fi
  local start end pid state inserted killed=0 cpu0=0
  start=$(date +%s.%N)
  "$scmctl" start BRService >/dev/null
  pid=$("$scmctl" query BRService | awk '/^PID:/ {print $2}')
  if [ -n "${BR_BENCH_HEAPTRACK:-}" ]; then
    heaptrack -o "$BR_BENCH_HEAPTRACK" -p "$pid" >/dev/null 2>&1 &
  fi
  if [ -n "${BR_BENCH_PERF:-}" ]; then
    perf record -g -o "$BR_BENCH_PERF" -p "$pid" >/dev/null 2>&1 &
  fi
  local hz
  hz=$(getconf CLK_TCK)
  cpu_of() { awk -v hz="$hz" '{print ($14 + $15) / hz}' "/proc/$1/stat" 2>/dev/null || echo 0; }
  local peak=0
  while :; do
    if [ -r "$shm" ]; then
      state=$(od -An -tu1 -N1 "$shm" | tr -d ' ')
      inserted=$(od -An -td4 -j8 -N4 "$shm" | tr -d ' ')
      if [ "$state" = 3 ] && [ "$inserted" -ge "$n" ] && [ "$killed" = 0 ]; then break; fi
      # After a restart the count starts again at 0: the files indexed
      # before the kill are not new any more.
      if [ "$killed" = 2 ] && [ "$state" = 3 ]; then
        rows=$("$indexsql" "$work/app/C.db" --read-only "SELECT count(*) FROM file_list" 2>/dev/null || echo 0)
        [ "$rows" -ge "$n" ] && break
      fi
    fi
    if [ -n "${BR_BENCH_KILL:-}" ] && [ "$killed" = 0 ] &&
       awk -v s="$start" -v now="$(date +%s.%N)" -v k="$BR_BENCH_KILL" 'BEGIN {exit !(now - s >= k)}'; then
      cpu0=$(cpu_of "$pid")
      kill -9 "$pid"
      while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
      "$scmctl" start BRService >/dev/null
      pid=$("$scmctl" query BRService | awk '/^PID:/ {print $2}')
      killed=2
      echo "killed the service after ${BR_BENCH_KILL} s and started it again" >&2
      sleep 1
      continue
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the service ended early; its output:" >&2
      cat "$BR_SCM_ROOT/run/BRService/output.log" >&2
      return 1
    fi
    if [ -n "${BR_BENCH_TRACE:-}" ] && [ -r "$shm" ]; then
      tick=$((${tick:-0} + 1))
      if [ $((tick % 5)) = 0 ]; then
        awk -v n="$n" -v s="$start" -v now="$(date +%s.%N)" -v nf="$(od -An -td4 -j4 -N4 "$shm" | tr -d ' ')" \
            -v ins="$inserted" -v wal="$(stat -c %s "$work/app/C.db-wal" 2>/dev/null || echo 0)" \
            '/^VmRSS:/ {printf "%d %.1f %d %d %d %d\n", n, now - s, $2, nf, ins, wal}' \
            "/proc/$pid/status" >> "$BR_BENCH_TRACE" 2>/dev/null || true
      fi
    fi
    sleep 0.2
  done
  end=$(date +%s.%N)
  if [ "${BR_BENCH_SETTLE:-0}" = 1 ]; then settle "$pid" "$end"; fi
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  local cpu
  cpu=$(awk -v a="$cpu0" -v b="$(cpu_of "$pid")" 'BEGIN {print a + b}')
  "$scmctl" stop BRService >/dev/null 2>&1 || true
  if [ -n "${BR_BENCH_TRACE:-}" ]; then
    local waits
    waits=$(awk -v s="$start" '{ for (k = 1; k < NF && $k != "Wait:"; k++); if ($k != "Wait:") next
                                  printf "%.2f %s %s", $(k + 5) - s, $(k + 1), $(k + 2)
                                  for (i = k + 6; i <= NF; i++) printf " %s", $i; print "" }' \
              "$BR_SCM_ROOT/run/BRService/output.log" 2>/dev/null || true)
    printf '%s\n' "$waits" >> "$BR_BENCH_TRACE.waits"
    # How long new files waited at most: the time between the ends of two
    # commits that carried writes.
    printf '%s\n' "$waits" | awk '$2 == "commit" && $5 > 0 {
        e = $1 + $3 / 1000; if (n++) { g = e - last; if (g > 3) over++; if (g > most) most = g } last = e }
      END { printf "longest time without a commit of files: %.2f s (%d over 3 s)\n", most, over }' >&2
  fi
  local size visible
  size=$(stat -c %s "$work/app/C.db")
  # The end counts only when a reader sees every file.
  visible=$("$indexsql" "$work/app/C.db" --read-only "SELECT count(*) FROM file_list")
  if [ "$visible" -lt "$n" ]; then
    echo "a reader sees $visible of $n files" >&2
    return 1
  fi
  if [ "$killed" = 2 ]; then
    local rows keys
    rows=$("$indexsql" "$work/app/C.db" --read-only "SELECT count(*) FROM file_list")
    keys=$("$indexsql" "$work/app/C.db" --read-only "SELECT count(DISTINCT crc) FROM file_list")
    docs=$("$indexsql" "$work/app/C.db" --read-only "SELECT count(*) FROM indexer")
    echo "after the kill: $rows file_list rows, $keys keys, $docs indexer rows for $n files" >&2
    if [ "$rows" != "$n" ] || [ "$keys" != "$n" ] || [ "$docs" != "$n" ]; then
      echo "kill -9 and restart lost or doubled files" >&2
      return 1
    fi
  fi
  rm -f "$shm"
  if [ "${BR_BENCH_KEEP:-0}" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
  awk -v n="$n" -v s="$start" -v e="$end" -v c="$cpu" -v kb="$peak" -v b="$size" \
    'BEGIN {printf "%d %.2f %.2f %d %.0f\n", n, e - s, c, kb, b}'
}

main() {
  local sizes=("$@")
  [ ${#sizes[@]} -gt 0 ] || sizes=(20000)
  build_bench
  results=()
  for n in "${sizes[@]}"; do
    corpus=$base/words-$n
    make_corpus "$n" "$corpus"
    # A corpus may be a link to a tree elsewhere (the runs on another file
    # system): the service watches no drive through a link.
    r=$(run_once "$n" "$(realpath "$corpus")")
    echo "$r" | awk -v to="${BR_BENCH_SETTLE:+ to idle}" '{
      printf "%d files: %.2f s to state 3, %.0f files/s, %.2f CPU s%s, peak %.1f MiB, index %.1f MB\n",
             $1, $2, $1 / $2, $3, to, $4 / 1024, $5 / 1e6}'
    results+=("$r")
  done

  printf '%s\n' "${results[@]}" | awk '
    NR == 1 {n0 = $1; t0 = $2 / $1; c0 = $3 / $1; m0 = $4 / $1; b0 = $5 / $1}
    {rows[NR] = $0; n[NR] = $1; t[NR] = $2; c[NR] = $3; m[NR] = $4; b[NR] = $5}
    END {
      printf "\n| files | s to end | files/s | CPU s | ms/file | CPU ms/file | VmHWM MiB | index MB | bytes/file |\n"
      printf "|---|---|---|---|---|---|---|---|---|\n"
      for (i = 1; i <= NR; i++)
        printf "| %d | %.1f | %.0f | %.1f | %.3f | %.3f | %.1f | %.1f | %.0f |\n", n[i], t[i], n[i] / t[i], c[i],
               1000 * t[i] / n[i], 1000 * c[i] / n[i], m[i] / 1024, b[i] / 1e6, b[i] / n[i]
      if (NR > 1) {
        printf "\nper-file ratios to %d files:\n", n0
        for (i = 2; i <= NR; i++)
          printf "  %d files: time %.2f x, CPU %.2f x, index %.2f x (peak memory %.2f x in total)\n", n[i],
                 (t[i] / n[i]) / t0, (c[i] / n[i]) / c0, (b[i] / n[i]) / b0, m[i] / m[1]
      }
    }'
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi

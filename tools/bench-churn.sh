#!/usr/bin/env bash
# Benchmark of the index's size under rewrites (not a test): a corpus of
# N files (default 5000, text like real text: tools/bench-service.sh's
# make_corpus) is indexed cold by BRService; then every file is written anew
# ROUNDS times (default 5; new words of the same kind, same sizes), each
# round waited for until a reader finds its round's word in every file and
# the service is idle. Once the index has settled (its page count unchanged
# for a while), a second, cold run indexes the last texts alone: the fresh
# index. Reports the index's pages and file size after each round and the
# ratio to the fresh one.
#
#   tools/bench-churn.sh [N [ROUNDS]]
#   BR_BENCH_APP, BR_BENCH_BUILD, BR_BENCH_WORK, BR_BENCH_JOBS: as in
#   tools/bench-service.sh
#   BR_CHURN_SETTLE=SECONDS   how long the page count must stay unchanged
#                             (default 30)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source tools/bench-service.sh

n=${1:-5000}
rounds=${2:-5}
settle=${BR_CHURN_SETTLE:-30}

# Rewrites every file of dir for round r: the sizes and the kind of text
# of make_corpus, other words, and "qround" + r in letters as the first word.
rewrite_round() {
  local dir=$1 r=$2
  python3 - "$n" "$dir" "$corpus_words" "$r" <<'PY'
import itertools, os, random, sys
n, root, wordfile, r = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
with open(wordfile, encoding="utf-8") as f:
    words = sorted({w.strip().lower() for w in f if w.strip().isalpha()})
random.Random(4711).shuffle(words)
cum = list(itertools.accumulate(1.0 / (k + 3) for k in range(1, len(words) + 1)))
mark = "qround" + "abcdefghijklmnopqrstuvwxyz"[r]
for i in range(n):
    rnd = random.Random(i * 7919 + 4711 + r * 104729)
    size = random.Random(i * 7919 + 4711).randrange(1024, 20 * 1024)
    count = size // 9
    drawn = rnd.choices(words, cum_weights=cum, k=count)
    lines = [mark + " document %d" % i] + [" ".join(drawn[j:j + 12]) for j in range(0, count, 12)]
    path = "%s/d%04d/file%06d.txt" % (root, i // 100, i)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(path + ".new", path)
PY
}

# Starts the service cold on corpus in a folder of its own; sets work, shm.
start_cold() {
  install_cold "$1" churn
  "$scmctl" start BRService >/dev/null
}

state() { od -An -tu1 -N1 "$shm" 2>/dev/null | tr -d ' '; }
sql() { "$indexsql" "$work/app/C.db" --read-only "$1" 2>/dev/null || echo -1; }

# Waits until the service is idle and a reader finds word in n files.
wait_for_word() {
  local word=$1
  while :; do
    if [ "$(state)" = 3 ] && [ "$(sql "SELECT count(*) FROM indexer WHERE indexer MATCH 'content: $word'")" -ge "$n" ]; then
      return 0
    fi
    sleep 1
  done
}

# Waits until the index's page count stays the same for settle seconds.
wait_settled() {
  local last=-2 since=$SECONDS pages
  while :; do
    pages=$(sql "PRAGMA page_count")
    if [ "$pages" != "$last" ]; then
      last=$pages
      since=$SECONDS
    elif [ $((SECONDS - since)) -ge "$settle" ] && [ "$(state)" = 3 ]; then
      return 0
    fi
    sleep 2
  done
}

report() {
  local label=$1
  printf '| %s | %s | %s | %.1f | %.1f | %s |\n' "$label" "$(sql "PRAGMA page_count")" \
    "$(sql "PRAGMA freelist_count")" "$(($(sql "PRAGMA page_count") * 4096))e-6" \
    "$(stat -c %s "$work/app/C.db")e-6" "$(uptime | sed 's/.*load average: //')"
}

build_bench
corpus=$base/churn-words-$n
corpus_kind="$corpus_kind churn"
make_corpus "$n" "$corpus"
# A corpus left by an earlier run holds its last round: made anew.
rm -f "$corpus/.complete"
make_corpus "$n" "$corpus"

echo "| after | pages | free pages | index MB (pages) | C.db MB | load |"
echo "|---|---|---|---|---|---|"
start_cold "$corpus"
begin=$SECONDS
wait_for_word document
wait_settled
report "cold index ($((SECONDS - begin)) s)"
for r in $(seq 1 "$rounds"); do
  begin=$SECONDS
  rewrite_round "$corpus" "$r"
  wait_for_word "qround$(echo abcdefghijklmnopqrstuvwxyz | cut -c$((r + 1)))"
  report "round $r ($((SECONDS - begin)) s)"
done
begin=$SECONDS
wait_settled
report "settled ($((SECONDS - begin)) s)"
churned=$(sql "PRAGMA page_count")
churnedFile=$(stat -c %s "$work/app/C.db")
"$scmctl" stop BRService >/dev/null 2>&1 || true
rm -rf "$work"

start_cold "$corpus"
begin=$SECONDS
wait_for_word "qround$(echo abcdefghijklmnopqrstuvwxyz | cut -c$((rounds + 1)))"
wait_settled
report "fresh index of the last texts ($((SECONDS - begin)) s)"
fresh=$(sql "PRAGMA page_count")
"$scmctl" stop BRService >/dev/null 2>&1 || true
rm -rf "$work"
awk -v c="$churned" -v f="$fresh" -v cf="$churnedFile" \
  'BEGIN {printf "\nrewritten %d times: %.2f x the fresh index (pages), C.db %.2f x\n", '"$rounds"', c / f, cf / (f * 4096)}'

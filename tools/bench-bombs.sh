#!/usr/bin/env bash
# Benchmark (not a test): the indexing service with ZIP bombs on its drive.
# Writes four office bombs with Python's zipfile (a .docx, .odt, .pptx and
# .xlsx of about 1 MB whose body inflates to MIB MiB of repeated
# paragraphs) beside a few hundred ordinary text files, starts BRService
# cold on that drive through the service-manager stand-in, then writes a
# new text file every 3 seconds and times each until a reader of the index
# finds it by its word. Reports, per new file, the seconds until found, then
# the largest of them, the service's peak memory (VmHWM), its CPU seconds,
# how long the stop took while copies of the bombs were being read (they are
# written a few seconds before it) and the log lines of the bombs. Say how loaded the
# machine was: the load averages are printed before and after.
#
#   tools/bench-bombs.sh [MIB [NEW_FILES]]   defaults: 200 MiB, 20 new files
#   BR_BENCH_STOP_AFTER=SECONDS   between writing the copies and the stop
#                                 (default 3)
#   and the BR_BENCH_* variables of tools/bench-service.sh (BR_BENCH_BUILD,
#   BR_BENCH_APP, BR_BENCH_WORK, BR_BENCH_KEEP, BR_BENCH_JOBS).
set -euo pipefail
# shellcheck source=bench-service.sh
source "$(dirname "$0")/bench-service.sh"

mib=${1:-200}
count=${2:-20}
build_bench
work=$(mktemp -d "$base/bombs-XXXXXX")
chmod 0755 "$work"
drive=$work/drive
mkdir -p "$drive" "$work/app"
python3 - "$drive" "$mib" <<'PY'
import os, random, sys, zipfile
root, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
para = " ".join("word%d" % rnd.randrange(50) for _ in range(60))
kinds = {
    "docx": ("word/document.xml", "<w:p><w:r><w:t>%s</w:t></w:r></w:p>",
             '<w:document xmlns:w="urn:w"><w:body>', "</w:body></w:document>", {}),
    "odt": ("content.xml", "<text:p>%s</text:p>",
            '<office:document-content xmlns:office="urn:o" xmlns:text="urn:t"><office:body><office:text>',
            "</office:text></office:body></office:document-content>",
            {"mimetype": "application/vnd.oasis.opendocument.text"}),
    "pptx": ("ppt/slides/slide1.xml", "<a:p><a:r><a:t>%s</a:t></a:r></a:p>",
             '<p:sld xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree><p:sp><p:txBody>',
             "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>",
             {"ppt/presentation.xml": '<p:presentation xmlns:p="urn:p"/>'}),
    "xlsx": ("xl/worksheets/sheet1.xml", '<row><c t="inlineStr"><is><t>%s</t></is></c></row>',
             '<worksheet xmlns="urn:x"><sheetData>', "</sheetData></worksheet>",
             {"xl/workbook.xml": '<workbook xmlns="urn:x"/>'}),
}
for ext, (entry, wrap, head, tail, others) in kinds.items():
    chunk = (wrap % para) * 200
    with zipfile.ZipFile(os.path.join(root, "bomb." + ext), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in others.items():
            z.writestr(name, data)
        with z.open(entry, "w", force_zip64=True) as f:
            f.write(('<?xml version="1.0"?>' + head).encode())
            for _ in range((mib << 20) // len(chunk) + 1):
                f.write(chunk.encode())
            f.write(tail.encode())
os.makedirs(os.path.join(root, "plain"))
for i in range(300):
    with open(os.path.join(root, "plain", "note%03d.txt" % i), "w") as f:
        f.write("ordinary note %d %s\n" % (i, para))
PY
ls -l "$drive"/bomb.* >&2

export BR_SCM_ROOT=$work/scm BR_KOBJ_DIR=$work/kobj BR_APPDIR=$work/app
export BR_DRIVES="C=$drive" BR_SHM_NAME=/br-bench-bombs-$$
cp "$app/BRService" "$app/libbrdumpwriter.so" "$work/app/"
"$work/app/BRService" -i >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$scmctl" start BRService >/dev/null
pid=$("$scmctl" query BRService | awk '/^PID:/ {print $2}')
found() {
  "$indexsql" "$work/app/C.db" --read-only \
    "SELECT path FROM file_list WHERE crc IN (SELECT crc FROM indexer WHERE indexer MATCH 'content: $1')" \
    2>/dev/null | grep -q .
}
declare -a written
worst=0
# Notes the time of file j when the index finds it.
look() {
  local j=$1 s
  [ "${written[j]}" = done ] && return 0
  found "zqx$j" || return 1
  s=$(awk -v a="${written[j]}" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
  echo "fresh$j.txt found after <= $s s"
  worst=$(awk -v a="$worst" -v b="$s" 'BEGIN {print (b > a) ? b : a}')
  written[j]=done
}
for ((i = 0; i < count; i++)); do
  echo "a fresh note numbered zqx$i" > "$drive/fresh$i.txt"
  written[i]=$(date +%s.%N)
  sleep 3
  for ((j = 0; j <= i; j++)); do look "$j" || true; done
done
# The last ones: polled without writing more.
deadline=$(($(date +%s) + 600))
for ((j = 0; j < count; j++)); do
  until look "$j" || [ "$(date +%s)" -ge "$deadline" ]; do sleep 0.5; done
  [ "${written[j]}" = done ] || echo "fresh$j.txt not found within 10 minutes"
done
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
cpu=$(awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$pid/stat")
# New bombs, so that the stop meets them being read.
mkdir "$drive/copies"
for b in "$drive"/bomb.*; do cp "$b" "$drive/copies/"; done
sleep "${BR_BENCH_STOP_AFTER:-3}"
t0=$(date +%s.%N)
"$scmctl" stop BRService >/dev/null 2>&1 || true
stopped=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "worst: $worst s until found; VmHWM $((peak / 1024)) MiB; CPU $cpu s; stop took $stopped s"
python3 - "$work/app/log.db" <<'PY'
import sqlite3, sys
for (line,) in sqlite3.connect(sys.argv[1]).execute("SELECT content FROM Logs"):
    print("log:", line)
PY
"$indexsql" "$work/app/C.db" --read-only \
  "SELECT path, length(CAST(content AS BLOB)) FROM indexer JOIN file_list USING (crc) WHERE path LIKE '%/drive/bomb.%'"
rm -f "/dev/shm$BR_SHM_NAME"
if [ "${BR_BENCH_KEEP:-0}" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi

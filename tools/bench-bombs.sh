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
#   BR_BENCH_HOSTILE="KIND..."    further hostile files beside the four bombs,
#                                 each starting with a word of its own that
#                                 the run then looks for: docx16 (16 docx
#                                 bombs written at once), rtf (400 MB of
#                                 paragraphs), mail (a 300 MB base64 text
#                                 part), pdf (a content stream deflated twice
#                                 from 2 GB of text operators), html (200 MB);
#                                 copied onto the drive 3 s after the start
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
# The hostile files are written to the drive once the service runs: the
# enumeration lists no file past its size bound (50 MiB), the watcher any.
mkdir -p "$work/hostile"
python3 - "$work/hostile" "${BR_BENCH_HOSTILE:-}" "$drive/bomb.docx" <<'PY'
import base64, os, shutil, sys, zlib
root, kinds, docx = sys.argv[1], sys.argv[2].split(), sys.argv[3]
para = "a paragraph of ordinary words said again and again to make the file large "
def fill(f, total, unit):
    unit = unit * max(1, (1 << 20) // len(unit))
    for _ in range(total // len(unit) + 1):
        f.write(unit)
for kind in kinds:
    if kind == "docx16":
        for i in range(16):
            shutil.copy(docx, os.path.join(root, "many%02d.docx" % i))
    elif kind == "rtf":
        with open(os.path.join(root, "hostile.rtf"), "wb") as f:
            f.write(b"{\\rtf1\\ansi firstrtf words\\par ")
            fill(f, 400 << 20, (para + "\\par ").encode())
            f.write(b"}")
    elif kind == "mail":
        with open(os.path.join(root, "hostile.eml"), "wb") as f:
            f.write(b"From: a@example.com\r\nTo: b@example.com\r\nSubject: firstmail\r\nMIME-Version: 1.0\r\n"
                    b"Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\n"
                    b"firstmail body\r\n--XX\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n")
            line = base64.b64encode((para * 2)[:57].encode()) + b"\r\n"
            fill(f, 300 << 20, line)
            f.write(b"--XX--\r\n")
    elif kind == "pdf":
        inner, outer = zlib.compressobj(9), zlib.compressobj(9)
        first = b"BT /F1 12 Tf 72 720 Td (firstpdf words) Tj ET\n"
        op = b"BT /F1 12 Tf 72 700 Td (" + para.encode() + b") Tj ET\n"
        body = outer.compress(inner.compress(first))
        unit = op * ((1 << 20) // len(op))
        for _ in range(2048):
            body += outer.compress(inner.compress(unit))
        body += outer.compress(inner.flush()) + outer.flush()
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                b" /Resources << /Font << /F1 5 0 R >> >> >>",
                b"<< /Length %d /Filter [/FlateDecode /FlateDecode] >>\nstream\n" % len(body) + body + b"\nendstream",
                b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
        out, offsets = b"%PDF-1.4\n", []
        for n, o in enumerate(objs, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % n + o + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
        out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
        with open(os.path.join(root, "hostile.pdf"), "wb") as f:
            f.write(out)
    elif kind == "html":
        with open(os.path.join(root, "hostile.html"), "wb") as f:
            f.write(b"<html><body><p>firsthtml words</p>")
            fill(f, 200 << 20, ("<p>" + para + "</p>\n").encode())
            f.write(b"</body></html>")
PY
ls -l "$drive"/bomb.* "$work"/hostile >&2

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
  if [ "$i" = 1 ]; then
    for h in "$work"/hostile/*; do [ -f "$h" ] && cp "$h" "$drive/"; done
  fi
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
# Each hostile file's first word, once the queues are empty.
for ((t = 0; t < 1200; t++)); do
  [ "$(od -An -tu1 -N1 "/dev/shm$BR_SHM_NAME" | tr -d ' ')" = 3 ] && break
  sleep 0.5
done
for kind in ${BR_BENCH_HOSTILE:-}; do
  [ "$kind" = docx16 ] && continue
  if found "first$kind"; then echo "first$kind found"; else echo "first$kind NOT found"; fi
done
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
cpu=$(awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$pid/stat")
# New bombs, so that the stop meets them being read.
mkdir "$drive/copies"
for b in "$drive"/hostile.rtf "$drive"/bomb.*; do [ -f "$b" ] && cp "$b" "$drive/copies/"; done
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
  "SELECT path, length(CAST(content AS BLOB)) FROM indexer JOIN file_list USING (crc) WHERE path LIKE '%/drive/bomb.%' OR path LIKE '%/drive/hostile.%'"
rm -f "/dev/shm$BR_SHM_NAME"
if [ "${BR_BENCH_KEEP:-0}" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi

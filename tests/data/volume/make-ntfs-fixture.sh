#!/usr/bin/env bash
# Makes nested.ntfs.qz: a 4 MiB NTFS image holding a small tree with folders
# (which ntfscp cannot make), compressed in qCompress form (4-byte big-endian
# length, then zlib) so that the tests unpack it with Qt alone.
# Needs ntfs-3g (mkntfs, and a FUSE mount of the image: run as root).
# The tree and its times are those that tests/service/CVolumeScannerTest.cpp
# builds again on disk to compare the NTFS pass with a walk.
set -euo pipefail
export TZ=UTC
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && fusermount -u "$work/mnt"; rm -rf "$work"' EXIT
truncate -s 4M "$work/img"
mkntfs -F -Q -q "$work/img" 2>/dev/null
mkdir "$work/mnt"
ntfs-3g "$work/img" "$work/mnt"
m=$work/mnt
mkdir -p "$m/Docs/Sub" "$m/folder.pdf" "$m/Empty"
printf 'abcd' > "$m/four.txt"
printf 'abcde' > "$m/five.txt"
printf '%%PDF-1.4 report\n' > "$m/REPORT.PDF"
printf 'temporary office\n' > "$m/~\$x.txt"
printf '%%PDF-1.4 nested b\n' > "$m/Docs/Sub/b.pdf"
printf 'inner' > "$m/Docs/inner.txt"
printf 'x%.0s' $(seq 1 3000) > "$m/Docs/Sub/nonres.txt"
truncate -s 52428800 "$m/limit.txt"
truncate -s 52428801 "$m/big.txt"
# Fixed times (UTC), one per file, so that a test can compare them.
touch -d '2021-03-04 05:06:07' "$m/four.txt"
touch -d '2021-03-04 05:06:08' "$m/five.txt"
touch -d '2021-03-04 05:06:09' "$m/REPORT.PDF"
touch -d '2021-03-04 05:06:10' "$m/~\$x.txt"
touch -d '2021-03-04 05:06:11' "$m/Docs/Sub/b.pdf"
touch -d '2021-03-04 05:06:12' "$m/Docs/inner.txt"
touch -d '2021-03-04 05:06:13' "$m/Docs/Sub/nonres.txt"
touch -d '2021-03-04 05:06:14' "$m/limit.txt"
touch -d '2021-03-04 05:06:15' "$m/big.txt"
fusermount -u "$m"
python3 - "$work/img" "$here/nested.ntfs.qz" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(struct.pack('>I', len(data)) + zlib.compress(data, 9))
PY
echo "wrote $here/nested.ntfs.qz"

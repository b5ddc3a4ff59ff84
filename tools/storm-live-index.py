#!/usr/bin/env python3
"""Storm check of the live index (not a test): does the index stay true to
the disk while the service runs, without a restart?

Builds a drive of text files, each with a unique token as its first word,
starts the real service on it (release build, temporary BR_* folders of its
own), waits until the first indexing is done, then makes several thousand
ordinary changes within about a minute: files created, saved, renamed and
deleted; folders renamed, renamed twice within a second, renamed and then
deleted, moved off the drive; files saved just before their folder is
renamed; folders made and filled just before the folder holding them is
renamed. Once the service is idle again it compares the index with the
disk and prints:

  stale rows      rows whose path is not a file on the disk
  two paths       files whose current token is also held under another path
  missing         files on the disk without a row
  old text        files whose row does not hold their current token
  doubled rows    paths held by more than one row

With --kills N the service is killed (SIGKILL) N times at random moments
of the storm and started again each time (by the supervisor while it
still restarts, else by the script); the storm goes on meanwhile. After
each start it also samples, until the start's enumeration is done:

  vanished        files that had a row before the kill, are still on the
                  disk at that path and have none after the start (the
                  most of any sample)

The comparison at the end is made without any further restart.

With --inotify the service is started in a user namespace of its own
(unshare -U -r), where fanotify is not allowed, so that its drive is
watched with inotify as it is for every user who is not root; with --pause S
it is stopped (SIGSTOP) for S seconds in the middle of the storm and then
continued. Once idle, the folders its inotify watches hold are compared with
the folders on the disk:

  unwatched       folders of the drive that no inotify watch holds

Exit status 0 when all five are 0 (and nothing vanished), 1 otherwise, 2
when the run failed.

  tools/storm-live-index.py [--files N] [--changes N] [--seconds S]
                            [--kills N] [--build DIR] [--app DIR] [--seed N]
                            [--inotify] [--pause S] [--keep]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBR_TESTS=OFF", "-DBR_BENCHMARKS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j3", "--target", "BRService", "brdumpwriter", "scmctl",
                    "index-sql"], check=True, stdout=subprocess.DEVNULL)


class Drive:
    """The drive's tree and the changes made to it; the disk is the truth."""

    def __init__(self, root, outside, rnd):
        self.root, self.outside, self.rnd = root, outside, rnd
        self.serial = 0
        self.folders = 0

    def token(self):
        self.serial += 1
        return "st%07dq" % self.serial

    def write(self, path):
        with open(path, "w") as f:
            f.write("%s words of the storm %d\n" % (self.token(), self.serial % 97))

    def new_folder(self):
        self.folders += 1
        path = os.path.join(self.root, "f%05d" % self.folders)
        os.makedirs(path, exist_ok=True)
        return path

    def files(self):
        out = []
        for dirpath, _, names in os.walk(self.root):
            out.extend(os.path.join(dirpath, n) for n in names if n.endswith(".txt"))
        return out

    def top_folders(self):
        return [os.path.join(self.root, d) for d in os.listdir(self.root)
                if os.path.isdir(os.path.join(self.root, d))]

    def populate(self, n, per_folder=25):
        folder = None
        for i in range(n):
            if i % per_folder == 0:
                folder = self.new_folder()
                if i % (per_folder * 4) == 0:  # some nesting
                    folder = os.path.join(folder, "inner")
                    os.makedirs(folder)
            self.write(os.path.join(folder, "file%06d.txt" % i))

    def fresh_name(self, folder, stem="n"):
        self.serial += 1
        return os.path.join(folder, "%s%07d" % (stem, self.serial))

    # One change of each kind; each returns how many changes it made.
    def create(self, files, folders):
        folder = self.rnd.choice(folders)
        self.write(self.fresh_name(folder) + ".txt")
        return 1

    def save(self, files, folders):
        self.write(self.rnd.choice(files))
        return 1

    def delete(self, files, folders):
        os.remove(self.rnd.choice(files))
        return 1

    def rename_file(self, files, folders):
        src = self.rnd.choice(files)
        os.rename(src, self.fresh_name(self.rnd.choice(folders)) + ".txt")
        return 1

    def renamed_folder(self, folders):
        """Renames a folder in its place; its new path."""
        src = self.rnd.choice(folders)
        to = self.fresh_name(os.path.dirname(src), "r")
        os.rename(src, to)
        return to

    def rename_folder(self, files, folders):
        self.renamed_folder(folders)
        return 1

    def rename_folder_twice(self, files, folders):
        mid = self.renamed_folder(folders)
        time.sleep(self.rnd.uniform(0, 0.5))
        os.rename(mid, self.fresh_name(os.path.dirname(mid), "r"))
        return 2

    def rename_then_delete(self, files, folders):
        shutil.rmtree(self.renamed_folder(folders))
        return 2

    def move_off_drive(self, files, folders):
        os.rename(self.renamed_folder(folders), self.fresh_name(self.outside, "gone"))
        return 2

    def fill_new_folder_then_rename_parent(self, files, folders):
        src = self.rnd.choice(folders)
        made = self.fresh_name(src, "nd")
        os.makedirs(made)
        self.write(os.path.join(made, "k.txt"))
        os.rename(src, self.fresh_name(os.path.dirname(src), "r"))
        return 3

    def save_then_rename_folder(self, files, folders):
        src = self.rnd.choice(folders)
        inside = [os.path.join(src, n) for n in os.listdir(src) if n.endswith(".txt")]
        for f in inside[:5]:
            self.write(f)
        os.rename(src, self.fresh_name(os.path.dirname(src), "r"))
        return 1 + len(inside[:5])


def storm(drive, changes, seconds, rnd, at=None):
    """at: {change count: callable}, each called once the storm has made
    that many changes."""
    at = dict(at or {})
    kinds = [(drive.create, 20), (drive.save, 25), (drive.delete, 8), (drive.rename_file, 15),
             (drive.rename_folder, 4), (drive.rename_folder_twice, 2), (drive.rename_then_delete, 1),
             (drive.move_off_drive, 1), (drive.save_then_rename_folder, 3),
             (drive.fill_new_folder_then_rename_parent, 2)]
    weights = [w for _, w in kinds]
    made, begin = 0, time.monotonic()
    files, folders, listed = [], [], -1
    counts = {}
    while made < changes:
        if listed != made // 100:  # the tree is listed again now and then
            listed = made // 100
            files = drive.files()
            folders = [d for d, _, _ in os.walk(drive.root) if d != drive.root]
            if len(drive.top_folders()) < 20:
                drive.new_folder()
                folders = [d for d, _, _ in os.walk(drive.root) if d != drive.root]
        change = rnd.choices(kinds, weights)[0][0]
        try:
            n = change(files, folders)
        except (IndexError, OSError):
            listed = -1  # a path from an older listing that has moved on
            continue
        made += n
        for mark in sorted(m for m in at if m <= made):
            at.pop(mark)()
        counts[change.__name__] = counts.get(change.__name__, 0) + n
        # Spread over the time asked for.
        ahead = made * seconds / changes - (time.monotonic() - begin)
        if ahead > 0:
            time.sleep(ahead)
    return made, time.monotonic() - begin, counts


class Service:
    def __init__(self, work, app_src, build_dir, drive, inotify=False):
        self.work = work
        self.inotify = inotify
        self.scmctl = os.path.join(build_dir, "tools", "scmctl")
        self.indexsql = os.path.join(build_dir, "tools", "index-sql")
        self.app = os.path.join(work, "app")
        os.makedirs(self.app)
        for f in ("BRService", "libbrdumpwriter.so"):
            shutil.copy2(os.path.join(app_src, f), self.app)
        self.shm = "/br-storm-%d" % os.getpid()
        self.env = dict(os.environ, BR_SCM_ROOT=os.path.join(work, "scm"), BR_KOBJ_DIR=os.path.join(work, "kobj"),
                        BR_APPDIR=self.app, BR_DRIVES="C=" + drive, BR_SHM_NAME=self.shm)
        # The supervisor restarts a dead service after this delay.
        self.env["BR_SCM_RESTART_DELAY_MS"] = "500"
        self.pid = None

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, check=check, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)

    def start(self, log_paths=False):
        self.run(os.path.join(self.app, "BRService"), "-i")
        if log_paths:
            import sqlite3
            with sqlite3.connect(os.path.join(self.app, "config.db")) as db:
                db.execute("INSERT INTO Setting (key, value) VALUES ('LogPaths', '1')")
        self.start_again()

    def start_again(self):
        if self.inotify:
            self.run("unshare", "-U", "-r", "/bin/sh", "-c", 'exec "$0" start BRService', self.scmctl)
        else:
            self.run(self.scmctl, "start", "BRService")
        self.pid = self.query_pid()

    def watched_inodes(self):
        """The inodes the service's inotify instances watch."""
        out = set()
        proc = "/proc/%d" % self.pid
        for fd in os.listdir(proc + "/fd"):
            try:
                if os.readlink("%s/fd/%s" % (proc, fd)) != "anon_inode:inotify":
                    continue
                with open("%s/fdinfo/%s" % (proc, fd)) as f:
                    for line in f:
                        if line.startswith("inotify wd:") and " ino:" in line:
                            out.add(int(line.split(" ino:")[1].split()[0], 16))
            except OSError:
                pass
        return out

    def query_pid(self):
        for line in self.run(self.scmctl, "query", "BRService", check=False).stdout.splitlines():
            if line.startswith("PID:") and int(line.split()[1]) > 0:
                return int(line.split()[1])
        return None

    def kill_and_start(self, within=4.0):
        """SIGKILL; the supervisor's restart, else a start of our own."""
        os.kill(self.pid, 9)
        dead = self.pid
        end = time.monotonic() + within
        while time.monotonic() < end:
            pid = self.query_pid()
            if pid and pid != dead and self.alive_pid(pid):
                self.pid = pid
                return "supervisor"
            time.sleep(0.1)
        self.start_again()
        return "script"

    @staticmethod
    def alive_pid(pid):
        try:
            os.kill(pid, 0)
            return True
        except ProcessLookupError:
            return False

    def stop(self):
        self.run(self.scmctl, "stop", "BRService", check=False)
        if self.pid:
            try:
                os.kill(self.pid, 0)
                os.kill(self.pid, 9)
            except ProcessLookupError:
                pass
        try:
            os.unlink("/dev/shm" + self.shm)
        except FileNotFoundError:
            pass

    def alive(self):
        try:
            os.kill(self.pid, 0)
            return True
        except (ProcessLookupError, TypeError):
            return False

    def state(self):
        try:
            with open("/dev/shm" + self.shm, "rb") as f:
                return f.read(1)[0]
        except (OSError, IndexError):
            return -1

    def sql(self, statement):
        r = self.run(self.indexsql, os.path.join(self.app, "C.db"), "--read-only", statement, check=False)
        if r.returncode != 0:
            return None
        return r.stdout.splitlines()

    def index(self):
        """Rows of the index: list of (path, first word of its text)."""
        texts = self.sql("SELECT crc, substr(content, 1, 40) FROM indexer;")
        rows = self.sql("SELECT crc, path FROM file_list;")
        if texts is None or rows is None:
            return None
        word = {}
        for line in texts:
            crc, _, text = line.partition("|")
            word[crc] = text.split(" ", 1)[0]
        return [(path, word.get(crc, "")) for crc, _, path in (line.partition("|") for line in rows)]

    def wait_idle(self, ceiling, steady=6.0):
        """Until the queues have stayed empty for steady seconds."""
        end = time.monotonic() + ceiling
        since = None
        while time.monotonic() < end:
            if not self.alive():
                raise RuntimeError("the service ended")
            if self.state() == 3:
                since = since or time.monotonic()
                if time.monotonic() - since >= steady:
                    return True
            else:
                since = None
            time.sleep(0.2)
        return False


class Kills:
    """Kills the service at the storm's marks; measures what vanished."""

    def __init__(self, service, marks):
        self.service, self.marks = service, marks
        self.vanished, self.samplers, self.by, self.examples = [], [], [], {}

    def at(self):
        return {m: self.kill for m in self.marks}

    def kill(self):
        before = self.service.index() or []
        self.by.append(self.service.kill_and_start())
        self.vanished.append(0)
        t = threading.Thread(target=self.sample, args=(set(p for p, _ in before), len(self.vanished) - 1))
        t.start()
        self.samplers.append(t)

    def sample(self, had, slot):
        # Until the start's first enumeration is done (idle once), at most
        # two minutes.
        end = time.monotonic() + 120
        while time.monotonic() < end:
            index = self.service.index()
            if index is not None:
                rows = set(p for p, _ in index)
                gone = [p for p in had if p not in rows and os.path.isfile(p)]
                if len(gone) > self.vanished[slot]:
                    self.vanished[slot] = len(gone)
                    self.examples[slot] = sorted(gone)[:3]
                if self.service.state() == 3:
                    return
            time.sleep(0.3)

    def join(self):
        for t in self.samplers:
            t.join()


def compare(index, disk):
    """The five figures (and examples) of the index against the disk."""
    on_disk = {}
    for path in disk:
        try:
            with open(path) as f:
                on_disk[path] = f.read(40).split(" ", 1)[0]
        except OSError:
            pass
    by_path, holders = {}, {}
    for path, word in index:
        by_path.setdefault(path, []).append(word)
        holders.setdefault(word, set()).add(path)
    figures = {
        "stale rows": [p for p in by_path if p not in on_disk],
        "two paths": [p for p, w in on_disk.items() if holders.get(w, set()) - {p}],
        "missing": [p for p in on_disk if p not in by_path],
        "old text": [p for p, w in on_disk.items() if p in by_path and w not in by_path[p]],
        "doubled rows": [p for p, words in by_path.items() if len(words) > 1],
    }
    return figures, len(on_disk), len(index)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--files", type=int, default=4000)
    ap.add_argument("--changes", type=int, default=4000)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench-service"))
    ap.add_argument("--app", help="folder with BRService and libbrdumpwriter.so, to compare builds "
                    "(nothing is built; scmctl and index-sql are taken from --build)")
    ap.add_argument("--kills", type=int, default=0, help="SIGKILLs during the storm, each followed by a start")
    ap.add_argument("--seed", type=int, default=4711)
    ap.add_argument("--keep", action="store_true", help="keep the run's folder")
    ap.add_argument("--log-paths", action="store_true", help="the service logs each file it handles")
    ap.add_argument("--inotify", action="store_true", help="watch with inotify (a user namespace of its own)")
    ap.add_argument("--pause", type=float, default=0, help="seconds the service is stopped (SIGSTOP) mid-storm")
    args = ap.parse_args()

    if not args.app:
        build(args.build)
    app = args.app or os.path.join(args.build, "service")
    work = tempfile.mkdtemp(prefix="storm-")
    os.chmod(work, 0o755)
    drive_root = os.path.join(work, "drive")
    outside = os.path.join(work, "outside")
    os.makedirs(drive_root)
    os.makedirs(outside)
    rnd = random.Random(args.seed)
    drive = Drive(drive_root, outside, rnd)
    drive.populate(args.files)
    service = Service(work, app, args.build, drive_root, args.inotify)
    status = 2
    try:
        service.start(args.log_paths)
        t0 = time.monotonic()
        if not service.wait_idle(1800):
            raise RuntimeError("the first indexing did not end")
        print("first indexing of %d files: %.1f s" % (args.files, time.monotonic() - t0))
        kills = Kills(service, sorted(rnd.sample(range(args.changes // 10, args.changes * 9 // 10), args.kills)))
        marks = kills.at()
        pauser = []
        if args.pause > 0:
            def pause():
                os.kill(service.pid, 19)  # SIGSTOP
                timer = threading.Timer(args.pause, lambda: os.kill(service.pid, 18))  # SIGCONT
                timer.start()
                pauser.append(timer)
            marks[args.changes // 3] = pause
        made, took, counts = storm(drive, args.changes, args.seconds, rnd, marks)
        for timer in pauser:
            timer.join()
        print("%d changes in %.1f s: %s" % (made, took, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
        kills.join()
        if args.kills:
            print("%d kills at changes %s, started again by %s; vanished after each start: %s" % (
                args.kills, kills.marks, ", ".join(kills.by), kills.vanished))
            for slot, paths in sorted(kills.examples.items()):
                print("  vanished after start %d, e.g. %s" % (slot + 1, ", ".join(paths)))
        t1 = time.monotonic()
        # Idle, and the comparison no longer moving (the last commit is in).
        last = None
        while True:
            if not service.wait_idle(1800):
                raise RuntimeError("the service did not become idle")
            index = service.index()
            figures, files, rows = compare(index or [], drive.files())
            summary = {k: len(v) for k, v in figures.items()}
            if summary == last or time.monotonic() - t1 > 1800:
                break
            last = summary
        print("idle %.1f s after the storm; %d files on disk, %d rows in the index" % (
            time.monotonic() - t1, files, rows))
        if args.inotify:
            watched = service.watched_inodes()
            figures["unwatched"] = [d for d, _, _ in os.walk(drive_root) if os.lstat(d).st_ino not in watched]
        for name, paths in figures.items():
            print("  %-13s %d%s" % (name, len(paths), ("  e.g. " + ", ".join(sorted(paths)[:3])) if paths else ""))
        status = 0 if all(not v for v in figures.values()) and not any(kills.vanished) else 1
    except (RuntimeError, subprocess.CalledProcessError) as e:
        print("storm failed: %s" % e, file=sys.stderr)
        log = os.path.join(work, "scm", "run", "BRService", "output.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                sys.stderr.write(f.read()[-4000:])
    finally:
        service.stop()
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())

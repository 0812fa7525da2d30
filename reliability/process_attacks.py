#!/usr/bin/python3
"""Whole-process attacks on qsf-batch: real limits, signals, pipes and
processes racing each other.

    /usr/bin/python3 reliability/process_attacks.py --batch build/tools/qsf-batch [-k NAME]

Each attack starts the program as a user would and checks what it leaves
behind: the exit status, the messages, every earlier file whole, no
temporary in the folder. Runs in under a minute on 2 cores.
"""

import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BATCH = None
NOLOCK_SHIM = None  # a preload library that makes every flock fail
SUFFIXES = None  # the ends of the four files' names, as qsf-batch's help lists them

PRM = "VEG 0.11 0.11 -12.3\nVEG 0.32 0.54 -27.4\nPAVE 0.72 0.54 -40.2\nPAVE 0.70 0.29 -17.3\n" \
      "BLD 0.82 0.34 -55.0\nBLD 0.50 0.28 -31.5\nSOIL 0.38 0.56 -27.3\n"


def settings_text(prm_path, members=20):
    return (f"PRM_file:{prm_path}\nVEG_FRAC:0.110000\nTREE_FRAC:0.000000\nGRASS_FRAC:0.000000\n"
            "CROP_FRAC:0.000000\nPAVE_FRAC:0.220000\nBUILD_FRAC:0.620000\nSOIL_FRAC:0.050000\n"
            f"WATER_FRAC:0.000000\nDetailedVegetation:0\nBootstrapNum:{members}\nRunPerDayRadio:1\n")


def forcing_text(days, shift=0.0):
    rows = ["Date,Qstar", "--,W m-2"]
    for d in range(days):
        month, day = 1 + (d // 28) % 12, 1 + d % 28
        for s in range(48):
            value = 400.0 * max(0.0, 1 - abs(s - 24) / 14.0) - 50 + shift + (d * 7 + s) % 13
            rows.append(f"2021/{month:02d}/{day:02d} {s // 2:02d}:{30 * (s % 2):02d},{value:.1f}")
    return "\n".join(rows) + "\n"


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def outputs(folder, title):
    return {s: read(os.path.join(folder, title + s)) for s in SUFFIXES
            if os.path.exists(os.path.join(folder, title + s))}


def strays(folder, expected):
    """Names in `folder` that are not among `expected`: temporaries left."""
    return sorted(set(os.listdir(folder)) - set(expected))


def run(args, **kw):
    return subprocess.run([BATCH] + args, capture_output=True, text=True, errors="replace",
                          timeout=kw.pop("timeout", 60), **kw)


class Site:
    """A site in its own folder: parameter and settings files, an input,
    and the output folder holding the result of one finished earlier run."""

    def __init__(self, root, days=2, members=20, title="site"):
        self.root = root
        self.prm = os.path.join(root, "site.prm.txt")
        self.settings = os.path.join(root, "site.set.txt")
        self.input = os.path.join(root, title + ".csv")
        self.out = os.path.join(root, "out")
        self.title = title
        os.makedirs(self.out, exist_ok=True)
        write(self.prm, PRM)
        write(self.settings, settings_text(self.prm, members))
        write(self.input, forcing_text(days))

    def args(self, *extra):
        return list(extra) + ["--threads", "1", self.settings, self.input, self.out]

    def names(self):
        return [self.title + s for s in SUFFIXES]


class Attacks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qsf-attack-")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def new_site(self, name="a", **kw):
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        return Site(folder, **kw)

    # A file-size limit is a write error like a full disk: reported, the
    # temporary removed, the earlier file kept.
    def test_file_size_limit(self):
        site = self.new_site()
        self.assertEqual(run(site.args()).returncode, 0)
        before = outputs(site.out, site.title)
        write(site.input, forcing_text(60, shift=1))  # a per-step file far over the limit

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))

        r = run(site.args(), preexec_fn=limit)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("File too large", r.stderr)
        self.assertIn("Fail in writing output file.", r.stderr)
        self.assertEqual(strays(site.out, site.names()), [])
        self.assertEqual(outputs(site.out, site.title), before)

    # SIGINT, SIGTERM and SIGHUP while the files are being written: the
    # process removes its temporaries and ends by the signal; each result
    # file is either the earlier one or the new one, whole.
    def test_signals_during_the_write_phase(self):
        site = self.new_site(days=700, members=2)
        self.assertEqual(run(site.args()).returncode, 0)
        old = outputs(site.out, site.title)
        write(site.input, forcing_text(700, shift=3))
        fresh = self.new_site("fresh", days=0, members=2)
        write(fresh.input, read(site.input).decode())
        self.assertEqual(run(fresh.args()).returncode, 0)
        new = outputs(fresh.out, fresh.title)
        # A signal sent on seeing a temporary lands in the write phase only
        # when the process is not far ahead of this poll; how often that is
        # depends on the machine and its load, so the rounds go on, up to a
        # bound, until 12 signals have landed.
        hit = 0
        for round_ in range(60):
            if hit == 12:
                break
            sig = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)[round_ % 3]
            p = subprocess.Popen([BATCH] + site.args(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            deadline = time.monotonic() + 30
            while p.poll() is None and time.monotonic() < deadline:
                if any(n.endswith(".tmp") for n in strays(site.out, site.names())):
                    time.sleep((round_ % 4) * 0.002)
                    p.send_signal(sig)
                    break
            _, err = p.communicate(timeout=30)
            if p.returncode == -sig:
                hit += 1
            else:
                self.assertEqual(p.returncode, 0, err)
            self.assertEqual(strays(site.out, site.names()), [], f"after {sig.name}")
            for suffix, data in outputs(site.out, site.title).items():
                self.assertIn(data, (old[suffix], new[suffix]), f"{suffix} after {sig.name}")
        self.assertGreater(hit, 6, "too few signals arrived while writing")

    # SIGKILL leaves the temporary (nothing can remove it then); the next
    # run into the folder recognises it by its name and removes it, and
    # leaves alone one whose process still runs and files not its own.
    def test_the_next_run_removes_what_a_killed_run_left(self):
        site = self.new_site(days=700, members=2)
        self.assertEqual(run(site.args()).returncode, 0)
        left = []
        for _ in range(20):
            p = subprocess.Popen([BATCH] + site.args(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            while p.poll() is None:
                temps = [n for n in strays(site.out, site.names()) if n.endswith(".tmp")]
                if temps:
                    p.kill()
                    break
            p.wait()
            left = [n for n in strays(site.out, site.names()) if n.endswith(".tmp")]
            if left:
                break
        self.assertTrue(left, "no kill landed while a temporary was open")
        host = left[0].split("-")[1]
        alive = f".qsf-{host}-{os.getpid()}-abcdef.tmp"  # this test's own process runs
        other = ".qsf-zzzzzzzz-1-abcdef.tmp"  # not this machine's
        old_style = "site" + SUFFIXES[0] + ".tmp123_1"
        for name in (alive, other, old_style):
            write(os.path.join(site.out, name), "x")
        self.assertEqual(run(site.args()).returncode, 0)
        self.assertEqual(strays(site.out, site.names()),
                         sorted([alive, other, old_style]))

    # Runs writing the same title into the same folder at once: each that
    # reports success had its whole set in place, so the folder ends with
    # the four files of one run, never a mix.
    def test_concurrent_runs_leave_one_whole_set(self):
        site = self.new_site(days=30)
        variants = [3, 4, 5, 6]
        sets = {}
        for n in variants:
            ref = os.path.join(self.root, f"ref{n}")
            os.makedirs(ref)
            self.assertEqual(run(["--bootstrap", str(n)] + site.args()[:-1] + [ref]).returncode, 0)
            sets[n] = outputs(ref, site.title)
        for round_ in range(16):
            count = 2 + round_ % 3
            procs = [subprocess.Popen([BATCH, "--bootstrap", str(n)] + site.args(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for n in variants[:count]]
            for p in procs:
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 0, err)
            got = outputs(site.out, site.title)
            self.assertIn(got, [sets[n] for n in variants[:count]], f"round {round_}: a mixed set")
            self.assertEqual(strays(site.out, site.names()), [])

    # Where the folder cannot be locked, runs go on unlocked (never waiting
    # for a lock that cannot come) and each says so once.
    @unittest.skipUnless(NOLOCK_SHIM or "--nolock-shim" in sys.argv, "no preload library given")
    def test_a_folder_without_locks(self):
        if os.environ.get("QSF_SANITIZED"):
            self.skipTest("a preload library cannot come before the sanitizer's runtime")
        site = self.new_site()
        env = dict(os.environ, LD_PRELOAD=NOLOCK_SHIM)
        procs = [subprocess.Popen([BATCH] + site.args(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, env=env) for _ in range(3)]
        for p in procs:
            _, err = p.communicate(timeout=30)
            self.assertEqual(p.returncode, 0, err)
            note = f"note: files in {site.out} cannot be locked (No locks available); runs that " \
                   "write the same files there at the same time are not kept apart\n"
            self.assertEqual(err.count(note), 1, err)
        self.assertEqual(strays(site.out, site.names()), [])

    # When the per-year file cannot be opened, the run names, after its
    # messages, which of its files are new and which were left as they were.
    def test_a_failed_set_names_its_files(self):
        site = self.new_site()
        step, daily, annual, echo = SUFFIXES
        os.makedirs(os.path.join(site.out, site.title + annual))
        r = run(site.args())
        self.assertEqual(r.returncode, 1)
        p = lambda suffix: os.path.join(site.out, site.title + suffix)
        self.assertIn("Output file could not opened.\nFail in writing output file.\n", r.stderr)
        self.assertTrue(r.stderr.endswith(
            f"qsf-batch: replaced by this run: {p(step)}, {p(daily)}\n"
            f"qsf-batch: left as they were: {p(annual)}, {p(echo)}\n"),
            r.stderr)

    # A FIFO that nobody writes to is reported within seconds; a pipe with a
    # writer is read as a file is.
    def test_pipes(self):
        site = self.new_site()
        self.assertEqual(run(site.args()).returncode, 0)
        want = outputs(site.out, site.title)
        for role in ("input", "parameter", "settings"):
            fifo = os.path.join(self.root, "a", role + ".fifo")
            os.mkfifo(fifo)
            args = site.args()
            if role == "input":
                args[-2] = fifo
            elif role == "settings":
                args[-3] = fifo
            else:
                args[:0] = ["--prm", fifo]
            start = time.monotonic()
            r = run(args, timeout=30)
            self.assertLess(time.monotonic() - start, 10, role)
            self.assertEqual(r.returncode, 1, role)
            said = {"input": "Fail in opening input file.\n",
                    "parameter": "Fail in setting input file.\n",
                    "settings": ""}[role]
            self.assertIn(said + "qsf-batch: cannot read " + fifo +
                          ": no program is writing into this pipe", r.stderr, role)
        # A pipe with a writer, as <(cat site.csv) gives it, with --plot.
        plot_file = os.path.join(self.root, "from-file.svg")
        self.assertEqual(run(site.args("--plot", plot_file)).returncode, 0)
        rfd, wfd = os.pipe()
        feeder = threading.Thread(target=lambda: (os.write(wfd, read(site.input)), os.close(wfd)))
        feeder.start()
        piped = os.path.join(self.root, "piped")
        os.makedirs(piped)
        plot_pipe = os.path.join(self.root, "from-pipe.svg")
        r = subprocess.run([BATCH, "--threads", "1", "--plot", plot_pipe, site.settings,
                            f"/dev/fd/{rfd}", piped], pass_fds=(rfd,), capture_output=True,
                           text=True, timeout=60)
        os.close(rfd)
        feeder.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        got = outputs(piped, str(rfd))
        for suffix in SUFFIXES[:3]:
            self.assertEqual(got[suffix], want[suffix], suffix)
        # The plot shows the series the run read: the same time axis as from the file.
        axis = lambda svg: [l for l in read(svg).decode().splitlines() if "text-anchor=\"middle\"" in l]
        self.assertEqual(axis(plot_pipe), axis(plot_file))

    # A NUL byte ends a settings line for the path too.
    def test_nul_in_the_settings_path(self):
        site = self.new_site()
        write(site.settings, settings_text("\0" + site.prm))
        r = run(site.args())
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.splitlines()
        self.assertEqual(lines[-1], "Set input setting file.")
        self.assertTrue(any("NUL byte" in l for l in lines), r.stderr)

    # Memory follows the rows that hold data: 64 MB of blank lines and one
    # row run in a 1 GB address space (reserving per line wanted 2.5 GB).
    @unittest.skipIf(os.environ.get("QSF_SANITIZED"),
                     "the sanitizers reserve terabytes of address space")
    def test_blank_lines_cost_their_bytes_only(self):
        site = self.new_site()
        with open(site.input, "w") as f:
            f.write("Date,Qstar\n--,W m-2\n")
            f.write("\n" * (64 << 20))
            f.write("2021/01/01 00:00,100\n")

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

        r = run(site.args(), preexec_fn=limit)
        self.assertEqual(r.returncode, 0, r.stderr)


def main():
    global BATCH, NOLOCK_SHIM, SUFFIXES
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--nolock-shim")
    args, rest = parser.parse_known_args()
    BATCH = os.path.abspath(args.batch)
    usage = subprocess.run([BATCH, "--help"], capture_output=True, text=True, check=True).stdout
    names = next(line for line in usage.splitlines() if line.startswith("  TITLE")).split()
    SUFFIXES = tuple(name.replace("TITLE", "", 1) for name in names)
    NOLOCK_SHIM = args.nolock_shim and os.path.abspath(args.nolock_shim)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

"""Runs: the generator state, threads, Ctrl+C, running out of memory, and
every way the arguments can be wrong."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import qsf
from conftest import lcg, same_bits

LIB = {"VEG": [(0.3, 0.4, -20), (0.2, 0.1, -10), (0.25, 0.3, -12)],
       "PAVE": [(0.7, 0.3, -30), (0.8, 0.1, -60)],
       "BLD": [(0.8, 0.4, -50), (0.6, 0.3, -40), (0.5, 0.2, -30)], "SOIL": [(0.3, 0.2, -15)]}


def year_flux(days=365, seed=1):
    rng = np.random.default_rng(seed)
    t = np.arange(days * 48)
    return -60 + 600 * np.clip(np.sin((t % 48 / 2 - 6) / 12 * np.pi), 0, None) \
        + rng.uniform(-30, 30, t.size)


def test_draw_state_goes_in_and_comes_out():
    flux = year_flux(3)
    s = qsf.Settings(bootstrap_count=50)
    first = qsf.run(flux, s, LIB)
    state = 1
    for _ in range(50 * 4):  # one draw per member and taking-part class
        state, _ = lcg(state)
    assert first.draw_state == state and first.initial_draw_state == 1
    # Two runs in a row continue the sequence, as in the desktop program: the
    # second differs from the first and equals a run started at its state.
    second = qsf.run(flux, s, LIB, draw_state=first.draw_state)
    again = qsf.run(flux, s, LIB, draw_state=first.draw_state)
    assert not same_bits(first._raw[0], second._raw[0])
    assert all(same_bits(a, b) for a, b in zip(second._raw, again._raw))
    # A fresh run at 1 draws what the first did: there is no hidden state.
    assert all(same_bits(a, b) for a, b in zip(first._raw, qsf.run(flux, s, LIB)._raw))


def test_two_runs_in_two_threads_are_independent_and_release_the_interpreter():
    # Seven sets in each of four classes: members rarely share their draws,
    # so each run takes the better part of a second.
    lib = {t: [(0.1 * i, 0.01 * i, -i) for i in range(1, 8)] for t in ("VEG", "PAVE", "BLD", "SOIL")}
    flux = year_flux(365 * 2)
    s = qsf.Settings(bootstrap_count=20000)
    states = [1, 123456789]
    alone = [qsf.run(flux, s, lib, draw_state=st, threads=1) for st in states]
    out = [None, None]

    def work(i):
        out[i] = qsf.run(flux, s, lib, draw_state=states[i], threads=1)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    ticks = 0
    while any(t.is_alive() for t in threads):
        ticks += 1  # Python code runs here only while the runs let go of the interpreter
        time.sleep(0.002)
    for t in threads:
        t.join()
    for a, b in zip(alone, out):
        assert all(same_bits(x, y) for x, y in zip(a._raw, b._raw))
        assert a.draw_state == b.draw_state
    assert out[0].draw_state != out[1].draw_state
    assert ticks >= 10, "the main thread did not run while the ensemble ran"


def test_thread_count_does_not_change_a_bit():
    flux = year_flux(30)
    s = qsf.Settings(bootstrap_count=700)
    one = qsf.run(flux, s, LIB, threads=1)
    for n in (2, 0):
        other = qsf.run(flux, s, LIB, threads=n)
        assert all(same_bits(a, b) for a, b in zip(one._raw, other._raw))


def test_ctrl_c_stops_a_long_run_with_keyboard_interrupt():
    # A run of many seconds on one thread; SIGINT shortly after it starts.
    code = textwrap.dedent("""
        import sys, time, numpy as np, qsf
        flux = np.tile(np.linspace(-50, 500, 48), 365 * 40)
        lib = {t: [(0.1 * i, 0.01 * i, -i) for i in range(1, 6)] for t in ("VEG", "PAVE", "BLD", "SOIL")}
        s = qsf.Settings(bootstrap_count=100000)
        print("start", flush=True)
        t = time.monotonic()
        try:
            qsf.run(flux, s, lib, threads=1)
            print("finished", time.monotonic() - t, flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t, flush=True)
    """)
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "start"
    time.sleep(1.0)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    line = p.stdout.readline().split()
    waited = time.monotonic() - sent
    p.wait(timeout=120)
    assert line[0] == "interrupted", line
    # Generous, for a loaded machine: the run itself takes far longer.
    assert waited < 10, f"KeyboardInterrupt came {waited:.1f} s after Ctrl+C"


def test_running_out_of_memory_raises_memory_error_and_the_interpreter_lives_on():
    code = textwrap.dedent("""
        import resource, numpy as np, qsf
        flux = np.zeros(10)
        lib = {"PAVE": [(0.5, 0.1, -10)]}
        s = qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0, soil_frac=0, bootstrap_count=5)
        qsf.run(flux, s, lib)  # everything loaded before the limit
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        limit = used + (300 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        big = np.zeros(30_000_000)  # 240 MB in; the run needs several times that
        try:
            qsf.run(big, s, lib, threads=1)
            print("ran")
        except MemoryError as e:
            print("memory", e)
        r = qsf.run(flux, s, lib)
        print("alive", len(r.step_mean))
    """)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0].startswith("memory") and lines[-1] == "alive 10", p.stdout


GOOD = qsf.Settings(bootstrap_count=3)


@pytest.mark.parametrize("call,error,text", [
    (lambda: qsf.run(np.zeros((4, 2)), GOOD, LIB), ValueError, "one-dimensional"),
    (lambda: qsf.run(["1", "2"], GOOD, LIB), ValueError, "numbers"),
    (lambda: qsf.run(np.array([1.0, "x"], dtype=object), GOOD, LIB), ValueError, "not text"),
    (lambda: qsf.run([1.0, None, {}], GOOD, LIB), ValueError, "numbers"),
    (lambda: qsf.run([1 + 2j], GOOD, LIB), ValueError, "numbers"),
    (lambda: qsf.run([1.0, 2.0], GOOD, LIB, labels=["a"]), ValueError, "labels: 1 for 2"),
    (lambda: qsf.run([1.0], GOOD, {"TREES": [(1, 2, 3)]}), ValueError, "unknown class tag 'TREES'"),
    (lambda: qsf.run([1.0], GOOD, {"PAVE": [(1, 2)]}), ValueError, "PAVE set 0: expected three"),
    (lambda: qsf.run([1.0], GOOD, {"PAVE": [(1, 2, "x")]}), ValueError, "finite numbers"),
    (lambda: qsf.run([1.0], GOOD, {"PAVE": (1, 2, 3)}), ValueError, "PAVE set 0"),
    (lambda: qsf.run([1.0], GOOD, [(1, 2, 3)]), TypeError, "ParameterLibrary"),
    (lambda: qsf.run([1.0], {"veg_frac": 1}, LIB), TypeError, "qsf.Settings"),
    (lambda: qsf.run([1.0], GOOD, LIB, draw_state=-1), ValueError, "draw_state"),
    (lambda: qsf.run([1.0], GOOD, LIB, draw_state=2**32), ValueError, "draw_state"),
    (lambda: qsf.run([1.0], GOOD, LIB, threads=-2), ValueError, "threads"),
    (lambda: qsf.Settings(veg_frac=1.5), ValueError, "veg_frac must be a number from 0 to 1"),
    (lambda: qsf.Settings(soil_frac=-0.01), ValueError, "soil_frac"),
    (lambda: qsf.Settings(pave_frac=float("nan")), ValueError, "pave_frac"),
    (lambda: qsf.Settings(pave_frac="0.2"), TypeError, "pave_frac"),
    (lambda: qsf.Settings(bootstrap_count=0), ValueError, "1 to 100000"),
    (lambda: qsf.Settings(bootstrap_count=2.5), TypeError, "bootstrap_count"),
    (lambda: qsf.Settings(run_per_day_choice=2), ValueError, "run_per_day_choice"),
    (lambda: setattr(qsf.Settings(), "members", 5), AttributeError, "no setting 'members'"),
    (lambda: qsf.run([1.0], qsf.Settings(veg_frac=0.2), LIB), qsf.QsfError,
     "Sum of landcover fraction is not 1.0.\n [Sum : 1.090000]"),
])
def test_bad_arguments_raise_clear_errors(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert text in str(e.value)


def test_run_files_reports_what_qsf_batch_reports(qsf_batch, tmp_path):
    from conftest import run_batch
    (tmp_path / "in.csv").write_text("Date,Q\n--,W m-2\n2020/01/01 00:00,1\n")
    (tmp_path / "bad.prm.txt").write_text("PAVE 1 2 3\n\nBLD 1 2\n")
    (tmp_path / "good.prm.txt").write_text("PAVE 1 2 3\nBLD 0.5 0.1 -3\n")
    cases = {
        "sum": "PRM_file:good.prm.txt\nVEG_FRAC:0.2\n",
        "noprm": "PRM_file:\n",
        "badprm": "PRM_file:bad.prm.txt\n",
        "noinput": "PRM_file:good.prm.txt\n",
        "nooutput": "PRM_file:good.prm.txt\n",
    }
    for name, text in cases.items():
        (tmp_path / f"{name}.set.txt").write_text(text)
    os.chdir(tmp_path)
    for name in cases:
        inp = "missing.csv" if name == "noinput" else "in.csv"
        out = "no-such-folder" if name == "nooutput" else "."
        status, err, out_text = run_batch(qsf_batch, f"{name}.set.txt", inp, out)
        assert status == 1
        with pytest.raises(qsf.QsfError) as e:
            qsf.run_files(f"{name}.set.txt", inp, out)
        # qsf-batch prints the readers' lines on standard output and every
        # box on standard error; the error holds them in the order shown.
        shown = [l for l in out_text.splitlines() if l] + \
            [l for l in err.splitlines() if l and not l.startswith("qsf-batch:")]
        assert [l for l in "\n".join(e.value.messages).splitlines() if l] == shown, name
    with pytest.raises(qsf.QsfError) as e:
        qsf.run_files("badprm.set.txt", "in.csv")
    assert e.value.messages == ["In consistent parameter num. [line : 3;  Num : 2]",
                                "Fail in setting input file."]
    assert e.value.path == "bad.prm.txt"


def test_garbage_files_give_results_or_clear_errors_never_a_crash(tmp_path):
    # The readers are fuzzed in C++; this is the same through the package:
    # random bytes in every file, then a run of what was read.
    code = textwrap.dedent(f"""
        import os, random, warnings, qsf
        warnings.simplefilter("ignore")
        rng = random.Random(3)
        d = {str(tmp_path)!r}
        for i in range(40):
            for name in ("in.csv", "p.prm.txt", "s.set.txt"):
                head = rng.choice([b"", b"Date,Q\\n--,W m-2\\n", b"PAVE 1 2 3\\n", b"PRM_file:p.prm.txt\\n"])
                body = bytes(rng.randrange(256) for _ in range(rng.randrange(400)))
                open(os.path.join(d, name), "wb").write(head + body)
            for call in (lambda: qsf.read_forcing(os.path.join(d, "in.csv")),
                         lambda: qsf.read_parameters(os.path.join(d, "p.prm.txt")),
                         lambda: qsf.load_settings(os.path.join(d, "s.set.txt")),
                         lambda: qsf.run_files(os.path.join(d, "s.set.txt"),
                                               os.path.join(d, "in.csv"), d)):
                try:
                    call()
                except (qsf.QsfError, ValueError):
                    pass
        print("done")
    """)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                       cwd=tmp_path)
    assert p.returncode == 0 and p.stdout.strip() == "done", p.stderr[-2000:]

"""Shared fixtures: the qsf-batch program built beside the package, the
source tree, generated cases and a literal reference of the ensemble."""

import math
import os
import random
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import qsf

SOURCE = Path(os.environ.get("QSF_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE / "examples"
M = qsf.MISSING_VALUE


@pytest.fixture(scope="session")
def qsf_batch():
    path = os.environ.get("QSF_BATCH")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("QSF_BATCH must name the qsf-batch program (the CTest test sets it)")
    return path


def run_batch(qsf_batch, settings_path, input_path, outdir, cwd=None, *extra):
    """qsf-batch as a script runs it; returns (exit status, stderr, stdout)."""
    p = subprocess.run([qsf_batch, "--quiet", *extra, str(settings_path), str(input_path),
                        str(outdir)], cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stderr, p.stdout


# The ends of the four files' names after the title, from the program's
# own table: the step, daily and annual results and the settings echo.
STEP, DAILY, ANNUAL, ECHO = qsf._native.FILE_SUFFIXES


def output_files(outdir, title):
    return {title + s: (Path(outdir) / (title + s)).read_bytes()
            for s in qsf._native.FILE_SUFFIXES}


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and bool(np.all(a.view(np.uint64) == b.view(np.uint64)))


# --- generated cases --------------------------------------------------------

def make_flux(rng, steps, per_day, gaps=0):
    """A day-shaped radiation series with noise, and `gaps` missing values."""
    flux = []
    for t in range(steps):
        hour = (t % per_day) * 24.0 / per_day
        day = max(0.0, math.sin((hour - 6) / 12 * math.pi))
        flux.append(round(-60 + 600 * day + rng.uniform(-40, 40), 1))
    for _ in range(gaps):
        flux[rng.randrange(steps)] = float("nan")
    return np.array(flux)


def make_library(rng, sets_per_class, classes=qsf.CLASS_TAGS):
    return {tag: [(round(rng.uniform(0.05, 0.9), 3), round(rng.uniform(-0.2, 0.7), 3),
                   round(rng.uniform(-80, 0), 2)) for _ in range(rng.randint(*sets_per_class))]
            for tag in classes}


def labels_for(steps, per_day, year=2019):
    import datetime
    start = datetime.datetime(year, 1, 1)
    step = datetime.timedelta(minutes=24 * 60 // per_day)
    return [(start + i * step).strftime("%Y/%m/%d %H:%M") for i in range(steps)]


def write_case(folder, title, flux, labels, library, settings):
    """The input, parameter and settings files of a case, as a user writes them."""
    folder = Path(folder)
    rows = ["Date,Qstar", "--,W m-2"]
    for label, x in zip(labels, flux):
        rows.append(f"{label},{'#N/A' if np.isnan(x) else repr(float(x))}")
    (folder / f"{title}.csv").write_text("\n".join(rows) + "\n")
    prm = ["// generated"]
    for tag, sets in library.items():
        prm += [f"{tag} {a1!r} {a2!r} {a3!r}" for a1, a2, a3 in sets]
    (folder / f"{title}.prm.txt").write_text("\n".join(prm) + "\n")
    settings.parameter_path = str(folder / f"{title}.prm.txt")
    qsf.save_settings(settings, folder / f"{title}.set.txt")
    return folder / f"{title}.set.txt", folder / f"{title}.csv"


# --- a literal reference ----------------------------------------------------

def lcg(state):
    state = (state * 214013 + 2531011) % 2**32
    return state, (state >> 16) & 0x7FFF


def reference_run(flux, settings, library, state=1):
    """The ensemble as its definition reads, member by member and step by step,
    in Python's doubles (every operation rounded; no fused multiply-add).
    Returns the six series (marker for missing) and the state after."""
    x = [M if math.isnan(v) else float(v) for v in flux]
    n = len(x)
    D = settings.steps_per_day
    Y = D * 365
    h = 2 if settings.run_per_day_choice == 1 else 1
    lib = qsf.ParameterLibrary(library)
    parts = []
    for tag in qsf.CLASS_TAGS:
        f = settings.fractions[tag]
        sets = lib[tag]
        detailed = settings.detailed_vegetation
        takes = f > 0 and sets and (
            (tag == "VEG" and detailed == 0) or (tag in ("TREE", "GRASS", "CROP") and detailed == 1)
            or tag in ("PAVE", "BLD", "SOIL", "WATER"))
        if takes:
            parts.append((f, sets))

    def class_flux(a1, a2, a3):
        out = []
        for k in range(n):
            lo, hi = k - h, k + h
            if lo < 0 or hi > n - 1:
                rate = 0.0
            elif x[lo] == M or x[hi] == M:
                rate = M
            else:
                rate = (x[hi] - x[lo]) * 0.5
            g = (x[k] * a1 + rate * a2) + a3
            out.append(M if (x[k] == M or rate == M) else g)
        return out

    steps, days, years = [], [], []
    for _ in range(settings.bootstrap_count):
        series = []
        for f, sets in parts:
            state, r = lcg(state)
            series.append((f, class_flux(*sets[r % len(sets)])))
        L = n if series else 0
        member_steps, member_days, member_years = [], [], []
        ds = dc = ys = yc = 0
        for t in range(L):
            if any(s[t] == M for _, s in series):
                v = M
            else:
                v = series[0][1][t] * series[0][0]
                for f, s in series[1:]:
                    v = v + s[t] * f
            member_steps.append(v)
            if v != M:
                ds += v
                dc += 1
                ys += v
                yc += 1
            if t % D == D - 1:
                member_days.append(ds / dc if dc else M)
                ds = dc = 0
            if t % Y == Y - 1:
                member_years.append(ys / yc if yc else M)
                ys = yc = 0
        steps.append(member_steps)
        days.append(member_days)
        years.append(member_years)

    def stats(members):
        if not members:
            return [], []
        mean, sd = [], []
        for i in range(len(members[0])):
            k, s, q = 0, 0.0, 0.0
            for m in members:
                v = m[i]
                if v != M:
                    k += 1
                    s += v
                    q += v * v
            mean.append(s / k if k > 0 else M)
            if k > 1:
                var = (q - (s * s) / k) / (k - 1)
                sd.append(0.0 if var < 0 else math.sqrt(var))
            else:
                sd.append(M)
        return mean, sd

    out = []
    for members in (steps, days, years):
        out += stats(members)
    return [np.array(a, dtype=np.float64) for a in out], state


def subprocess_python(code, **kw):
    """Runs `code` in a fresh interpreter that imports the package from here."""
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          **kw)


@pytest.fixture(scope="module")
def client():
    """Two Dask worker processes, started once a test module: results travel
    back pickled, as they would from a cluster."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, \
            distributed.Client(cluster) as c:
        yield c

#!/usr/bin/python3
"""Sites per second: qsf.run_sites in this process, on 2 and on all local
Dask workers, against one qsf-batch process per site with GNU parallel.

    PYTHONPATH=build-gui/python /usr/bin/python3 python/bench/sites_bench.py \
        [--sites 1000] [--members 100] [--batch build/tools/qsf-batch]

Every site runs the urban-year example (one year at 48 steps a day) with the
example's parameter file and fractions of its own, each on one thread. The
cluster's start is timed apart from the runs. The Dask figures include
sending the results back and gathering them into one Dataset; the qsf-batch
figure includes starting the processes, reading the files and writing four
files per site.
"""

import argparse
import os
import random
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import qsf

ROOT = Path(__file__).resolve().parents[2]
SITE = ROOT / "examples" / "urban-year"


def site_table(count, members):
    rng = random.Random(2024)
    rows = []
    for i in range(count):
        f = [rng.random() + 0.05 for _ in range(5)]
        t = sum(f)
        pave, bld, soil, water = (round(x / t, 3) for x in f[:4])
        rows.append({"site": f"site{i:04d}", "veg_frac": round(1 - pave - bld - soil - water, 3),
                     "pave_frac": pave, "build_frac": bld, "soil_frac": soil,
                     "water_frac": water, "members": members})
    return pd.DataFrame(rows)


def timed(label, sites, fn):
    t = time.perf_counter()
    out = fn()
    s = time.perf_counter() - t
    load = os.getloadavg()[0]
    print(f"{label:<40} {s:8.2f} s  {sites / s:8.1f} sites/s  (load {load:.1f})", flush=True)
    return s, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sites", type=int, default=500)
    ap.add_argument("--members", type=int, default=1000)
    ap.add_argument("--batch", default=str(ROOT / "build-gui" / "tools" / "qsf-batch"))
    ap.add_argument("--workers", default="2,4,6", help="worker counts, comma-separated")
    ap.add_argument("--sites-per-task", type=int, default=None)
    ap.add_argument("--peak", type=int, default=0, metavar="SITES",
                    help="instead: the calling process's memory for SITES one-week sites "
                         "into a Zarr store on the largest worker count")
    a = ap.parse_args()
    if a.peak:
        return peak(a)
    counts = [int(x) for x in a.workers.split(",")]

    table = site_table(a.sites, a.members)
    forcing = qsf.read_forcing(SITE / "urban-year.csv")
    params = qsf.read_parameters(SITE / "urban.prm.txt")
    base = qsf.Settings(detailed_vegetation=0)
    print(f"{a.sites} sites x 1 year at 48 steps a day x {a.members} members; "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
    results = {}
    work = Path(tempfile.mkdtemp(prefix="qsf-sites-bench-"))
    try:
        # The imports (xarray, dask, zarr) are paid once by any first call:
        # not part of the figures.
        qsf.run_sites(table[:2], forcing, params, settings=base, store=work / "warm.zarr")
        results["in-process"], run = timed("run_sites, this process, in memory", a.sites,
                                           lambda: qsf.run_sites(table, forcing, params,
                                                                 settings=base))
        ref = run.to_xarray()
        results["in-process zarr"], _ = timed(
            "run_sites, this process, Zarr store", a.sites,
            lambda: qsf.run_sites(table, forcing, params, settings=base,
                                  store=work / "here.zarr"))

        from dask.distributed import Client, LocalCluster
        for n in counts:
            t = time.perf_counter()
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                   dashboard_address="127.0.0.1:0", silence_logs=40)
            client = Client(cluster)
            client.wait_for_workers(n)
            # The workers' imports are part of their start.
            client.run(lambda: __import__("qsf") and __import__("zarr"))
            print(f"  (cluster of {n} started in {time.perf_counter() - t:.1f} s)")
            store = work / f"dask{n}.zarr"
            results[f"dask {n} zarr"], run = timed(
                f"run_sites, {n} Dask workers, Zarr store", a.sites,
                lambda: qsf.run_sites(table, forcing, params, client=client, settings=base,
                                      store=store, sites_per_task=a.sites_per_task))
            got = run.to_xarray()
            assert np.array_equal(got.G.values, ref.G.values, equal_nan=True)
            assert np.array_equal(got.G_annual.values, ref.G_annual.values, equal_nan=True)
            client.close()
            cluster.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if shutil.which("parallel") and os.access(a.batch, os.X_OK):
        with tempfile.TemporaryDirectory() as d:
            d = Path(d)
            lines = []
            for row in table.itertuples():
                s = qsf.Settings(**{**vars(base), "veg_frac": row.veg_frac,
                                    "pave_frac": row.pave_frac, "build_frac": row.build_frac,
                                    "soil_frac": row.soil_frac, "water_frac": row.water_frac,
                                    "bootstrap_count": row.members,
                                    "parameter_path": str(SITE / "urban.prm.txt")})
                qsf.save_settings(s, d / f"{row.site}.set.txt")
                (d / row.site).mkdir()
                lines.append(f"{d / (row.site + '.set.txt')} {SITE / 'urban-year.csv'} "
                             f"{d / row.site}")
            (d / "sites.txt").write_text("\n".join(lines) + "\n")
            for n in counts:
                cmd = ["parallel", "-j", str(n), "--colsep", " ",
                       f"{a.batch} --quiet --threads 1 {{1}} {{2}} {{3}}", "::::",
                       str(d / "sites.txt")]
                results[f"parallel {n}"], _ = timed(f"qsf-batch per site, parallel -j{n}",
                                                    a.sites,
                                                    lambda: subprocess.run(cmd, check=True))
            annual = qsf._native.FILE_SUFFIXES[2]
            back = qsf.read_results(d / "site0000" / ("urban-year" + annual))
            assert abs(back.G.iloc[0] - ref.sel(site="site0000").G_annual.values[0]) < 5e-7
    else:
        print("(GNU parallel or qsf-batch missing: no qsf-batch figures)")

    print()
    first = results["in-process"]
    zarr_first = results["in-process zarr"]
    for k, v in results.items():
        print(f"{k:<18} {a.sites / v:8.1f} sites/s   {first / v:5.1f}x in-process in memory   "
              f"{zarr_first / v:5.1f}x in-process to a store")


def peak(a):
    """The caller's resident memory before and at most during run_sites with
    a store: it holds the table and a summary, not the sites' arrays."""
    import threading

    import psutil
    from dask.distributed import Client, LocalCluster

    me = psutil.Process()
    forcing = qsf.read_forcing(SITE / "urban-year.csv")
    week = qsf.Forcing(forcing.labels[:48 * 7], forcing.flux[:48 * 7])
    params = qsf.read_parameters(SITE / "urban.prm.txt")
    base = qsf.Settings(detailed_vegetation=0)
    n = int(a.workers.split(",")[-1])
    work = Path(tempfile.mkdtemp(prefix="qsf-sites-peak-"))
    try:
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                          dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, \
                Client(cluster) as client:
            client.run(lambda: __import__("qsf") and __import__("zarr"))
            qsf.run_sites(site_table(10, a.members), week, params, client=client,
                          settings=base, store=work / "warm.zarr")
            table = site_table(a.peak, a.members)
            before = me.memory_info().rss / 2**20
            top = [before]
            done = threading.Event()

            def sample():
                while not done.wait(0.05):
                    top[0] = max(top[0], me.memory_info().rss / 2**20)

            threading.Thread(target=sample, daemon=True).start()
            t = time.perf_counter()
            run = qsf.run_sites(table, week, params, client=client, settings=base,
                                store=work / "peak.zarr")
            seconds = time.perf_counter() - t
            done.set()
            print(f"{a.peak} sites x one week x {a.members} members on {n} workers: "
                  f"{seconds:.1f} s; {run}")
            print(f"caller's memory: {before:.0f} MB with the table made, {top[0]:.0f} MB "
                  f"at the most during run_sites (table: "
                  f"{table.memory_usage(deep=True).sum() / 2**20:.0f} MB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

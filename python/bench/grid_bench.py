#!/usr/bin/python3
"""Cells per second of qsf.run_grid: a lone qsf.run per cell on one core,
run_grid in this process, on Dask workers, and the limit mode (with a flux
per cell, and with one series for the whole grid).

    PYTHONPATH=build-gui/python /usr/bin/python3 python/bench/grid_bench.py \\
        [--size 20] [--members 1000] [--workers 2,4,6]

The grid is size x size cells of the urban-year example's year at 48 steps a
day, each cell's flux scaled and its fractions its own; results stay in
memory (qsf-grid's writing is measured by its own run). The cluster's start
and the workers' imports are timed apart.

    ... grid_bench.py --command 100 --workers 1,8

runs qsf-grid from files instead (the ensemble into Zarr and netCDF, the
limit, and both under one series for the whole grid), each with its peak
worker memory and where the workers' time went (Dask's task stream), and
the limit's map written alone, the most cells/s the write allows.
"""

import argparse
import os
import shutil
import time
from pathlib import Path

import numpy as np
import pandas as pd
import xarray as xr

import qsf

ROOT = Path(__file__).resolve().parents[2]
SITE = ROOT / "examples" / "urban-year"


def grid(size, shared=False):
    f = qsf.read_forcing(SITE / "urban-year.csv")
    rng = np.random.default_rng(7)
    steps = len(f.flux)
    times = pd.date_range("2021-01-01 00:30", periods=steps, freq="30min")
    if shared:
        q = xr.Variable(("time",), f.flux)
    else:
        scale = rng.uniform(0.8, 1.2, (size, size))
        q = xr.Variable(("time", "y", "x"), np.round(f.flux[:, None, None] * scale, 1))
    pave = rng.uniform(0.1, 0.4, (size, size)).round(3)
    bld = rng.uniform(0.1, 0.4, (size, size)).round(3)
    soil = rng.uniform(0.0, 0.1, (size, size)).round(3)
    veg = (1 - pave - bld - soil).round(3)
    return xr.Dataset({"Qstar": q, "pave_frac": (("y", "x"), pave),
                       "build_frac": (("y", "x"), bld), "soil_frac": (("y", "x"), soil),
                       "veg_frac": (("y", "x"), veg)},
                      coords={"time": times, "y": np.arange(size), "x": np.arange(size)})


def timed(label, cells, fn):
    t = time.perf_counter()
    out = fn()
    s = time.perf_counter() - t
    print(f"{label:<46} {s:8.2f} s {cells / s:9.1f} cells/s  (load {os.getloadavg()[0]:.1f})",
          flush=True)
    return cells / s, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=20)
    ap.add_argument("--members", type=int, default=1000)
    ap.add_argument("--workers", default="2,4,6")
    ap.add_argument("--command", type=int, default=0, metavar="SIZE",
                    help="instead: qsf-grid on a SIZE x SIZE grid from files, streamed into "
                         "a Zarr store and a netCDF file, at each worker count")
    a = ap.parse_args()
    if a.command:
        return command(a)
    counts = [int(x) for x in a.workers.split(",")]
    ds = grid(a.size)
    cells = a.size * a.size
    params = qsf.read_parameters(SITE / "urban.prm.txt")
    s = qsf.Settings(bootstrap_count=a.members, detailed_vegetation=0)
    print(f"{a.size} x {a.size} cells x 1 year at 48 steps a day x {a.members} members; "
          f"{os.cpu_count()} cores")
    rates = {}

    def lone():
        q = ds.Qstar.values
        for i in range(a.size):
            for j in range(a.size):
                c = qsf.Settings(bootstrap_count=a.members, detailed_vegetation=0,
                                 **{k: float(ds[k].values[i, j]) for k in
                                    ("pave_frac", "build_frac", "soil_frac", "veg_frac")},
                                 tree_frac=0.0, grass_frac=0.0, crop_frac=0.0, water_frac=0.0)
                qsf.run(q[:, i, j], c, params, threads=1)

    rates["lone"], _ = timed("a lone qsf.run per cell, one core", cells, lone)
    rates["here"], ref = timed("run_grid, this process", cells,
                               lambda: qsf.run_grid(ds, params, settings=s))
    rates["limit"], _ = timed("run_grid limit, this process", cells,
                              lambda: qsf.run_grid(ds, params, settings=s, mode="limit"))
    big = grid(a.size * 5, shared=True)
    rates["limit shared"], _ = timed(f"run_grid limit, one series, {a.size * 5}^2 cells",
                                     (a.size * 5) ** 2,
                                     lambda: qsf.run_grid(big, params, settings=s,
                                                          mode="limit"))

    from dask.distributed import Client, LocalCluster
    for n in counts:
        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                               dashboard_address="127.0.0.1:0", silence_logs=40)
        client = Client(cluster)
        client.wait_for_workers(n)
        client.run(lambda: __import__("qsf"))
        rates[f"dask {n}"], got = timed(f"run_grid, {n} Dask workers", cells,
                                        lambda: qsf.run_grid(ds, params, settings=s,
                                                             client=client))
        assert np.array_equal(got.G.values, ref.G.values, equal_nan=True)
        client.close()
        cluster.close()
    print()
    for k, v in rates.items():
        print(f"{k:<14} {v:9.1f} cells/s  {v / rates['lone']:6.1f}x a lone run per cell")


class Sampler:
    """The largest resident size of any of `pids`, sampled every 20 ms."""

    def __init__(self, pids):
        import threading

        import psutil
        self.procs = [psutil.Process(p) for p in pids]
        self.start = max(p.memory_info().rss for p in self.procs) / 2**20
        self.peak = self.start
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(0.02):
            self.peak = max(self.peak, max(p.memory_info().rss for p in self.procs) / 2**20)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.start, self.peak


def phases(tasks, cells, workers, seconds):
    """Where the workers' time went, from Dask's task stream: per kind of
    task (the cells' own, the store's writes, the slices of a task's block)
    and action (compute, transfer between workers, deserialize), in ms a
    cell of one worker's time, and the share of the workers' time idle."""
    import collections

    spent = collections.defaultdict(float)
    for task in tasks:
        key = task["key"] if isinstance(task["key"], str) else task["key"][0]
        kind = key.strip("('").rsplit("-", 1)[0] if "-" in key else key
        for span in task["startstops"]:
            spent[(kind, span["action"])] += span["stop"] - span["start"]
    busy = sum(spent.values())
    shown = sorted(((v, k) for k, v in spent.items() if v * 1e3 / cells >= 0.01), reverse=True)
    print("    " + ", ".join(f"{k[0]} {k[1]} {v * 1e3 / cells:.2f}" for v, k in shown)
          + f" ms a cell; idle {max(0.0, 1 - busy / (workers * seconds)):.0%} of the "
          "workers' time", flush=True)


def floor(client, store, cells, workers):
    """The write alone: a map of `store`'s variables, chunks and bytes
    (random doubles, which compress about as the results do), made on the
    workers and written into a Zarr store as qsf-grid writes its own; the
    most cells/s any run into the same store on this disk can reach."""
    import dask.array as da

    written = xr.open_zarr(store)
    fake = xr.Dataset(coords=written.coords)
    for name, v in written.data_vars.items():
        data = da.random.RandomState(1).random(v.shape, chunks=v.data.chunks) if \
            v.dtype.kind == "f" else da.zeros(v.shape, chunks=v.data.chunks, dtype=v.dtype)
        fake[name] = (v.dims, data)
    target = str(store) + ".floor.zarr"
    t = time.perf_counter()
    client.compute(fake.to_zarr(target, mode="w-", compute=False)).result()
    seconds = time.perf_counter() - t
    shutil.rmtree(target, ignore_errors=True)
    print(f"    the same map's write alone (random values): {seconds:.2f} s, "
          f"{cells / seconds:.0f} cells/s on {workers} workers  "
          f"(load {os.getloadavg()[0]:.1f})", flush=True)


def command(a):
    """qsf-grid from files on a cluster the bench starts (so that it can ask
    the workers for their peak memory afterwards)."""
    import tempfile

    from dask.distributed import Client, LocalCluster, get_task_stream
    from qsf._grid_command import main as qsf_grid

    size = a.command
    work = Path(tempfile.mkdtemp(prefix="qsf-grid-bench-"))
    try:
        ds = grid(size)
        ds[["Qstar"]].to_netcdf(work / "flux.nc")
        # One series for the whole grid.
        grid(2, shared=True)[["Qstar"]].to_netcdf(work / "series.nc")
        ds[["pave_frac", "build_frac", "soil_frac", "veg_frac"]].to_netcdf(work / "frac.nc")
        s = qsf.Settings(bootstrap_count=a.members, detailed_vegetation=0)
        qsf.save_settings(s, work / "g.set.txt")
        params = qsf.read_parameters(SITE / "urban.prm.txt")
        q = ds.Qstar.values
        sample = 100
        t = time.perf_counter()
        for k in range(sample):
            i, j = divmod(k * 37 % (size * size), size)
            c = qsf.Settings(bootstrap_count=a.members, detailed_vegetation=0, tree_frac=0.0,
                             grass_frac=0.0, crop_frac=0.0, water_frac=0.0,
                             **{n: float(ds[n].values[i, j]) for n in
                                ("pave_frac", "build_frac", "soil_frac", "veg_frac")})
            qsf.run(q[:, i, j], c, params, threads=1)
        lone = sample / (time.perf_counter() - t)
        cells = size * size
        print(f"{size} x {size} cells x 1 year at 48 steps a day x {a.members} members; "
              f"a lone qsf.run per cell: {lone:.1f} cells/s on one core")
        for n in [int(x) for x in a.workers.split(",")]:
            for out, extra, flux in (("out.zarr", [], "flux.nc"), ("out.nc", [], "flux.nc"),
                                     ("limit.zarr", ["--limit"], "flux.nc"),
                                     ("one-series.zarr", [], "series.nc"),
                                     ("one-series-limit.zarr", ["--limit"], "series.nc")):
                # A cluster of its own for each, so each peak is its own.
                cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                       dashboard_address="127.0.0.1:0", silence_logs=40)
                client = Client(cluster)
                client.wait_for_workers(n)
                client.run(lambda: __import__("qsf"))
                pids = list(client.run(os.getpid).values())
                sampler = Sampler(pids)
                t = time.perf_counter()
                with get_task_stream(client) as stream:
                    code = qsf_grid(["--flux", str(work / flux), "--fractions",
                                     str(work / "frac.nc"), "--prm",
                                     str(SITE / "urban.prm.txt"), "--settings",
                                     str(work / "g.set.txt"), "--scheduler",
                                     cluster.scheduler_address, "--quiet", *extra,
                                     "-o", str(work / out)])
                seconds = time.perf_counter() - t
                assert code == 0
                rate = cells / seconds
                start, peak = sampler.stop()
                print(f"qsf-grid {' '.join(extra) or 'ensemble':<9} -> {out:<21} {n} workers "
                      f"{seconds:7.2f} s {rate:8.1f} cells/s  {rate / lone:5.2f}x one core "
                      f"({rate / lone / n:4.2f} x workers); worker memory {start:.0f} MB at "
                      f"the start, {peak:.0f} MB at the most  (load {os.getloadavg()[0]:.1f})",
                      flush=True)
                phases(stream.data, cells, n, seconds)
                if out == "limit.zarr":
                    floor(client, work / out, cells, n)
                shutil.rmtree(work / out, ignore_errors=True)
                if out.endswith(".nc"):
                    (work / out).unlink()
                client.close()
                cluster.close()
        print(f"(the grid's flux is {q.nbytes / 2**20:.0f} MB, its result about "
              f"{cells * q.shape[0] * 16 / 2**20:.0f} MB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""qsf-grid: a gridded run from files, written in pieces as it is computed.

    qsf-grid --flux FLUX.nc --fractions FRAC.nc|FRAC.tif --prm FILE.prm.txt
             --settings FILE.set.txt [--limit] [--scheduler ADDRESS | --workers N]
             -o OUT.nc|OUT.zarr
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from typing import List, Optional

USAGE_ERROR = 2


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="qsf-grid",
        description="G for every cell of a grid: each cell a site of its own, on a Dask "
                    "cluster or local workers, written in pieces as the cells are computed.")
    p.add_argument("--flux", required=True, metavar="FLUX.nc",
                   help="the driving flux, CF netCDF, on (time, y, x) or on time alone")
    p.add_argument("--flux-var", metavar="NAME",
                   help="its variable (default: the one time series in W m-2)")
    p.add_argument("--fractions", required=True, metavar="FRAC.nc|.tif",
                   help="the fractions: netCDF variables veg_frac, pave_frac, ... or a GeoTIFF "
                        "band per class named in its description; with --mapping, a "
                        "categorical land-cover raster")
    p.add_argument("--mapping", metavar="MAP.csv",
                   help="code,class[,share] lines: the classes of a categorical raster "
                        "(class 'none' leaves a code out)")
    p.add_argument("--prm", required=True, metavar="FILE", help="the parameter file")
    p.add_argument("--settings", required=True, metavar="FILE",
                   help="the settings file (members, detailed vegetation, steps a day; its "
                        "fractions and PRM_file are not used)")
    p.add_argument("--limit", action="store_true",
                   help="the exact limit for infinitely many members, with each class's share "
                        "of the variance, in place of the ensemble")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler (tcp://host:8786 or a scheduler file)")
    where.add_argument("--workers", type=int, metavar="N",
                       help="start N local worker processes (default: one per core)")
    p.add_argument("--chunk", type=int, default=None, metavar="CELLS",
                   help="cells along each grid dimension of a task (default: whole rows, "
                        "about four tasks a worker, and a task's results about 128 MB at most)")
    p.add_argument("--float32", action="store_true",
                   help="store float32 (half the bytes; G moves by up to about 1.5e-5 W m-2)")
    p.add_argument("-o", "--output", required=True, metavar="OUT.nc|OUT.zarr")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    from . import _native
    p.add_argument("--version", action="version", version=f"qsf-grid {_native.VERSION}")
    return p


def _read_mapping(path: str) -> dict:
    import csv

    out: dict = {}
    with open(path, newline="", encoding="utf-8") as f:
        for n, row in enumerate(csv.reader(f), 1):
            row = [c.strip() for c in row]
            if not row or not row[0] or row[0].startswith("#"):
                continue
            if n == 1 and not row[0].lstrip("-").isdigit():
                continue  # a header line
            if len(row) < 2:
                raise ValueError(f"{path}:{n}: expected code,class[,share]")
            code = int(row[0])
            if row[1].lower() in ("none", ""):
                out[code] = None
                continue
            share = float(row[2]) if len(row) > 2 and row[2] else 1.0
            target = out.setdefault(code, {})
            if target is None:
                raise ValueError(f"{path}:{n}: code {code} is also mapped to none")
            target[row[1]] = share
    return out


def _task_cells(sizes: List[int], steps: int, workers: int) -> tuple:
    """A task's cells along the grid's two dimensions: whole rows where they
    fit, about four tasks a worker, and a task's results (every step of its
    cells, mean and spread) about 128 MB at most, which bounds a worker's
    memory. Rows because a flux file is mostly stored time-major: a task's
    read of whole rows is one run of bytes a step, a square block's many
    short ones (4x the read time for 7 x 7 cells against 3 rows of 100).
    A read costs about the same per step however many cells it takes from
    that step (0.72 ms a cell for 2 rows of 100, 0.14 for 10), so tasks are
    no smaller than they need to be."""
    ny, nx = sizes
    most = max(1, int(128e6 / (8 * 2 * steps)))
    if nx <= most:
        rows = max(1, min(most // nx, -(-ny // (4 * workers))))
        return rows, nx
    return 1, most


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    import numpy as np

    import qsf
    from qsf import _grid

    out = args.output
    kind = "zarr" if out.rstrip("/").endswith(".zarr") else "netcdf"
    if kind == "netcdf" and not out.endswith(".nc"):
        print(f"qsf-grid: -o {out}: name a .nc or a .zarr output", file=sys.stderr)
        return USAGE_ERROR
    for a, b in (("--flux", args.flux), ("--fractions", args.fractions), ("--prm", args.prm),
                 ("--settings", args.settings)):
        if os.path.exists(out) and os.path.exists(b) and os.path.samefile(out, b):
            print(f"qsf-grid: -o {out} is the file of {a} {b}", file=sys.stderr)
            return USAGE_ERROR
    if os.path.exists(out):
        print(f"qsf-grid: {out} exists: remove it or name another output", file=sys.stderr)
        return USAGE_ERROR
    try:
        settings = qsf.load_settings(args.settings)
        params = qsf.read_parameters(args.prm)
        # Lazily: each chunk task reads its own cells from the file.
        ds = _grid.open_flux(args.flux, args.flux_var)
        if args.mapping:
            raster = _grid.open_raster(args.fractions)
            # On the flux's grid where it has one in the raster's dimensions.
            like = ds if all(d in ds.coords for d in raster.dims if d != "band") else None
            fractions = _grid.fractions_from_classes(raster, _read_mapping(args.mapping),
                                                     like=like)
        else:
            fractions = _grid.open_fractions(args.fractions).load()
    except (qsf.QsfError, ValueError, OSError) as e:
        print(f"qsf-grid: {e}", file=sys.stderr)
        return 1

    client = cluster = None
    try:
        from dask.distributed import Client, LocalCluster
        if args.scheduler:
            client = (Client(scheduler_file=args.scheduler) if os.path.isfile(args.scheduler)
                      else Client(args.scheduler))
        else:
            n = args.workers or os.cpu_count() or 1
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                   dashboard_address=":0", silence_logs=40)
            client = Client(cluster)
        workers = max(1, sum(client.nthreads().values()))
        space = [d for d in fractions.dims]
        sizes = [fractions.sizes[d] for d in space]
        cells = sizes[0] * sizes[1]
        spatial = dict(zip(space, (args.chunk, args.chunk) if args.chunk else
                           _task_cells(sizes, ds.sizes["time"], workers)))
        merged = fractions.chunk(spatial)
        q = ds["Qstar"]
        if any(d in q.dims for d in space):
            missing = [d for d in space if d not in q.dims]
            if missing:
                raise ValueError(f"the flux is on {q.dims}, the fractions on {tuple(space)}")
            for d in space:
                # Cells are matched by their coordinates: other ones would
                # leave cells without a flux, so they are an error here.
                if d in q.coords and d in fractions.coords and not (
                        q.sizes[d] == fractions.sizes[d]
                        and np.allclose(q[d].values, fractions[d].values)):
                    raise ValueError(f"the flux's and the fractions' {d} coordinates differ "
                                     "(the same grid is needed)")
            merged["Qstar"] = q.chunk({"time": -1, **spatial})
        else:
            merged["Qstar"] = q.load()
        merged = merged.assign_coords(time=q["time"])
        # xarray gives a CF file's times in UTC, whatever zone its units name.
        # The maps as the file stores them (the marker where missing), so
        # that the write converts nothing.
        result = _grid._run_grid(merged, params, settings=settings, flux="Qstar",
                                 mode="limit" if args.limit else "ensemble", client=None,
                                 dtype="float32" if args.float32 else "float64",
                                 draw_state=1, chunks=None, utc_offset="+00:00", for_file=True)
        result.attrs["history"] = (result.attrs.get("history", "") + " qsf-grid "
                                   + " ".join(sys.argv[1:] if argv is None else argv)).strip()
        from qsf._result import encode_cf
        result = encode_cf(result)
        started = time.perf_counter()
        if kind == "zarr":
            delayed = result.to_zarr(out, mode="w-", compute=False, consolidated=True)
        else:
            # netCDF-4 through dask: each chunk is written by a worker as it is
            # computed, one writer at a time (HDF5 is not safe for more). The
            # file's chunks are the tasks' own, so a task's write is one
            # contiguous piece, not a hyperslab across the whole map.
            for v in result.data_vars.values():
                if v.chunks is not None and all(d in v.dims for d in space):
                    v.encoding["chunksizes"] = tuple(c[0] for c in v.chunks)
            delayed = result.to_netcdf(out, engine="netcdf4", compute=False)
        future = client.compute(delayed)
        if not args.quiet and sys.stderr.isatty():
            from dask.distributed import progress
            progress(future)
            print()
        future.result()
        seconds = time.perf_counter() - started
        failed = result.attrs.get("qsf_failed_cells", 0)
        if failed:
            print(f"qsf-grid: warning: {result.attrs['qsf_warning']}", file=sys.stderr)
        if not args.quiet:
            print(f"qsf-grid: {cells} cells in {seconds:.1f} s ({cells / seconds:.1f} cells/s) "
                  f"on {workers} workers: {out}", file=sys.stderr)
        return 0
    except (qsf.QsfError, ValueError, OSError) as e:
        print(f"qsf-grid: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())

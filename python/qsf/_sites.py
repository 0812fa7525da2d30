"""Many sites, one run each, in this process or on a Dask cluster.

Sites go to the workers in tasks of several sites, sized so that a task's
work outweighs its cost to schedule. A task runs its sites, stacks their
series and writes them itself (into a Zarr store, or each site's four files)
or, without a store, sends back one stacked block; the caller keeps a small
summary, so its memory does not grow with the number of sites when a store
is given.
"""

from __future__ import annotations

import dataclasses
import difflib
import hashlib
import json
import os
import time
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Union

import numpy as np

from . import _native
from ._errors import PathLike, QsfError
from ._forcing import Forcing
from ._result import MISSING_VALUE, VALID_STEP_VARIABLES, Result
from ._settings import Settings

if TYPE_CHECKING:  # pragma: no cover
    import pandas
    import xarray

_SETTING_FIELDS = tuple(f.name for f in dataclasses.fields(Settings) if f.name != "parameter_path")
_COLUMNS = set(_SETTING_FIELDS) | {"site", "members", "forcing", "draw_state", "threads"}
_VARIABLES = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")
_DIMS = ("time", "time", "day", "day", "year", "year")
# The CF names of the site columns a table most often has.
_SITE_COLUMN_ATTRS = {
    "latitude": {"standard_name": "latitude", "units": "degrees_north"},
    "lat": {"standard_name": "latitude", "units": "degrees_north"},
    "longitude": {"standard_name": "longitude", "units": "degrees_east"},
    "lon": {"standard_name": "longitude", "units": "degrees_east"},
    "altitude": {"standard_name": "altitude", "units": "m"},
    "elevation": {"standard_name": "height_above_mean_sea_level", "units": "m"},
}
# A task's work, in seconds of one core, that outweighs its scheduling
# and its write; and the cost model of one site (measured on the engine: a
# year at 48 steps costs about 1 ms at 10 members and 3 ms at 1000).
_TASK_SECONDS = 0.25


def _site_seconds(steps: int, members: int) -> float:
    return steps * (5e-8 + members * 1e-10)


class SiteError(QsfError):
    """A site failed (``run_sites(..., errors="raise")``): ``site`` is its
    id, ``stage`` what failed ("settings", "read", "check", "run" or
    "write") and ``message`` the text."""

    def __init__(self, site: Any, stage: str, message: str) -> None:
        super().__init__([f"site {site!r}: {message}"], None, stage)
        self.site = site
        self.message = message

    def __reduce__(self):
        # Whole across processes (a Dask worker's exception is pickled).
        return (SiteError, (self.site, self.stage, self.message))


class SitesRun:
    """What ``run_sites`` did: a summary, not the arrays.

    Attributes:
        sites: the number of sites in the table.
        done: the ids of the sites run and stored by this call, table order.
        skipped: the ids of the sites already complete in the store.
        failures: a DataFrame with ``site``, ``stage`` and ``message`` per
            failed site (empty when none failed).
        store: the store's path, or None.
        seconds: the call's wall time.
    """

    def __init__(self, sites: int, done: list, skipped: list, failures: list,
                 store: Optional[str], kind: Optional[str], seconds: float,
                 dataset: Optional["xarray.Dataset"] = None) -> None:
        import pandas as pd

        self.sites = sites
        self.done = done
        self.skipped = skipped
        self.failures = pd.DataFrame(failures, columns=["site", "stage", "message"])
        self.store = store
        self.seconds = seconds
        self._kind = kind
        self._dataset = dataset

    def __repr__(self) -> str:
        where = f", store={self.store!r}" if self.store else ""
        return (f"SitesRun({self.sites} sites: {len(self.done)} done, {len(self.skipped)} "
                f"skipped, {len(self.failures)} failed{where})")

    def to_xarray(self) -> "xarray.Dataset":
        """The sites' results along ``site``: the store opened lazily (Zarr),
        or the Dataset held in memory when no store was given. A site that
        failed has missing values and ``done`` 0."""
        if self._dataset is not None:
            return self._dataset
        if self._kind == "zarr":
            import xarray as xr
            return xr.open_zarr(self.store, consolidated=True)
        raise ValueError("the sites were written as each site's four files: read them with "
                         "qsf.read_results")


# --- the table ----------------------------------------------------------------

def _rows_of(table: Any) -> List[Dict[str, Any]]:
    import pandas as pd

    if isinstance(table, (str, bytes, os.PathLike)):
        table = pd.read_csv(os.fsdecode(os.fspath(table)), skipinitialspace=True)
    if isinstance(table, pd.DataFrame):
        return table.to_dict("records")
    return [dict(r) for r in table]


def _check_table(rows: List[Dict[str, Any]]) -> List[str]:
    """The table's own errors (raised, whatever `errors` says); returns the
    extra columns, kept as site variables."""
    if not rows:
        raise ValueError("the site table has no rows")
    columns: Dict[str, None] = {}
    for r in rows:
        columns.update(dict.fromkeys(r))
    extra = [c for c in columns if c not in _COLUMNS]
    # A column named almost like a setting is a typing slip, not a site
    # variable: taking it as one would run every site on the default.
    slips = [(c, difflib.get_close_matches(str(c), sorted(_COLUMNS), n=1, cutoff=0.8))
             for c in extra]
    slips = [(c, m[0]) for c, m in slips if m]
    if slips:
        raise ValueError("unknown site table columns: "
                         + ", ".join(f"{c} (did you mean {m}?)" for c, m in slips)
                         + f"; known: site, {', '.join(_SETTING_FIELDS)}, members, forcing, "
                           "draw_state, threads")
    seen = set()
    for i, row in enumerate(rows):
        if "site" not in row or _blank(row["site"]):
            raise ValueError(f"site table row {i}: no 'site' id")
        site = row["site"]
        if site in seen:
            raise ValueError(f"site table row {i}: site {site!r} comes twice")
        seen.add(site)
    return [str(c) for c in extra]


def _blank(x: Any) -> bool:
    return x is None or (isinstance(x, float) and np.isnan(x))


def _plain(x: Any) -> Any:
    # pandas hands out numpy scalars; a whole float from a column with gaps
    # stands for an integer there.
    if isinstance(x, np.generic):
        x = x.item()
    if isinstance(x, float) and x.is_integer():
        return int(x) if abs(x) < 2**53 else x
    return x


def _members_of(row: Dict[str, Any], base: Settings) -> int:
    for name in ("members", "bootstrap_count"):
        if not _blank(row.get(name)):
            try:
                return max(1, int(_plain(row[name])))
            except (TypeError, ValueError):
                break  # the site's own error, when it runs
    return base.bootstrap_count


def _site_settings(row: Dict[str, Any], base: Settings) -> Settings:
    s = dataclasses.replace(base)
    for name in _SETTING_FIELDS:
        if name in row and not _blank(row[name]):
            value = _plain(row[name])
            if name.endswith("_frac") and isinstance(value, int):
                value = float(value)
            setattr(s, name, value)
    if "members" in row and not _blank(row["members"]):
        s.bootstrap_count = _plain(row["members"])
    s.check()
    return s


# --- what every task shares -------------------------------------------------------

@dataclasses.dataclass
class _Shared:
    flux: Optional[np.ndarray]  # the shared forcing, marker for missing
    labels: Optional[List[str]]
    library: list               # the native form of the sets
    base: Settings
    steps: int                  # the axes' lengths
    days: int
    years: int
    steps_per_day: int


def _axis_lengths(steps: int, per_day: int) -> tuple:
    return steps, steps // per_day, steps // (per_day * 365)


def _flux_of_forcing(forcing: Any) -> tuple:
    from ._run import _flux_array

    if isinstance(forcing, Forcing):
        # Its mask says what is missing (a file's nan field is a value).
        return forcing.engine_flux(), forcing.labels
    return _flux_array(forcing), None


class _Failed(Exception):
    def __init__(self, stage: str, message: str) -> None:
        super().__init__(message)
        self.stage = stage
        self.message = message


def _run_one(row: Dict[str, Any], shared: _Shared, files: Dict[str, Any], threads: int):
    """One site: (settings, raw series, state after, labels or None), or
    raises _Failed."""
    from ._run import _draw_state, _threads, read_forcing

    try:
        settings = _site_settings(row, shared.base)
        state = _draw_state(_plain(row["draw_state"])) if not _blank(row.get("draw_state")) else 1
        t = _threads(_plain(row["threads"])) if not _blank(row.get("threads")) else threads
    except (TypeError, ValueError) as e:
        raise _Failed("settings", str(e)) from None
    if settings.steps_per_day != shared.steps_per_day:
        raise _Failed("settings", f"{settings.steps_per_day} steps a day where the other sites "
                                  f"have {shared.steps_per_day}")
    flux, labels = shared.flux, shared.labels
    path = row.get("forcing")
    if not _blank(path):
        path = os.fspath(path)
        if path not in files:
            try:
                f = read_forcing(path)
                files[path] = _flux_of_forcing(f)
            except QsfError as e:
                files[path] = e
        if isinstance(files[path], QsfError):
            e = files[path]
            raise _Failed(e.stage or "read", str(e))
        flux, labels = files[path]
        if len(flux) > shared.steps:
            raise _Failed("read", f"its forcing has {len(flux)} steps, more than the "
                                  f"{shared.steps} of the run's time axis ({path})")
        if shared.labels is not None and labels[:len(flux)] != shared.labels[:len(flux)]:
            first = next(i for i, (a, b) in enumerate(zip(labels, shared.labels)) if a != b)
            raise _Failed("read", f"its forcing's time labels differ from the run's from step "
                                  f"{first + 1} on ({labels[first]!r}, not "
                                  f"{shared.labels[first]!r}; {path})")
    if flux is None:
        raise _Failed("read", "no forcing (give one to run_sites, or a 'forcing' file in "
                              "its row)")
    try:
        # With the checks qsf.run makes (a class with a share but no set, ...).
        stage, messages, found, raw, after = _native.run_checked(
            flux, settings._to_native(), shared.library, state, t, False, None)
    except MemoryError:
        raise _Failed("run", "out of memory") from None
    if stage != "ok":
        raise _Failed("check", "\n".join(m.rstrip("\n") for m in (messages or found)))
    return settings, raw, after


class _Block:
    """The stacked results of a task's sites, missing values as the marker
    (as the files and the store's _FillValue have them)."""

    def __init__(self, count: int, shared: _Shared) -> None:
        lengths = {"time": shared.steps, "day": shared.days, "year": shared.years}
        self.series = {v: np.full((count, lengths[d]), MISSING_VALUE)
                       for v, d in zip(_VARIABLES, _DIMS)}
        self.values = {name: np.zeros(count, dtype=_site_dtype(name)) for name in _SITE_VALUES}
        self.counts = {name: np.zeros((count, lengths[d]), dtype=np.int64)
                       for name, d in zip(VALID_STEP_VARIABLES, ("day", "year"))}
        self.per_day = shared.steps_per_day

    def put(self, i: int, settings: Settings, raw: tuple, after: int) -> None:
        for v, a in zip(_VARIABLES, raw):
            a = np.asarray(a)
            self.series[v][i, :len(a)] = a
        # How many of each day's (year's) steps have a value, as one run's
        # Dataset says.
        valid = np.asarray(raw[0]) != MISSING_VALUE
        for (name, c), every in zip(self.counts.items(), (self.per_day, self.per_day * 365)):
            n = min(c.shape[1], len(valid) // every)
            c[i, :n] = valid[:n * every].reshape(n, every).sum(axis=1)
        for name in _SETTING_FIELDS:
            self.values[name][i] = getattr(settings, name)
        self.values["draw_state"][i] = after
        self.values["done"][i] = 1


_SITE_VALUES = _SETTING_FIELDS + ("draw_state", "done")


def _site_dtype(name: str):
    if name.endswith("_frac"):
        return np.float64
    if name == "done":
        return np.int8
    return np.int64


def _task(first: int, rows: List[Dict[str, Any]], shared: _Shared, threads: int,
          store: Optional[str], kind: Optional[str], errors: str,
          done_before: Optional[List[bool]] = None) -> Dict[str, Any]:
    """Runs the sites `rows` (table rows `first`...), writes them, and
    returns what the caller keeps: ids done, failures, and without a store
    the stacked block."""
    done, failures = [], []
    block = _Block(len(rows), shared) if kind != "files" else None
    files: Dict[str, Any] = {}
    todo = [i for i in range(len(rows)) if not (done_before and done_before[i])]
    if kind == "zarr" and len(todo) < len(rows):
        _read_block(store, first, len(rows), block)
    for i in todo:
        row = rows[i]
        site = row["site"]
        try:
            settings, raw, after = _run_one(row, shared, files, threads)
            if kind == "files":
                _write_files(store, site, settings, raw, after, shared, row, files)
            else:
                block.put(i, settings, raw, after)
            done.append(site)
        except _Failed as e:
            if errors == "raise":
                # What earlier sites of this task gave is kept.
                if kind == "zarr" and done:
                    _write_block(store, first, block)
                raise SiteError(site, e.stage, e.message) from None
            failures.append((site, e.stage, e.message))
            if block is not None:
                block.values["done"][i] = 0
    out: Dict[str, Any] = {"first": first, "done": done, "failures": failures}
    if kind == "zarr":
        try:
            _write_block(store, first, block)
        except OSError as e:
            # The store is the run's: a write that fails fails every site of the task.
            if errors == "raise":
                raise SiteError(done[0] if done else rows[0]["site"], "write", str(e)) from None
            out["failures"] = failures + [(s, "write", str(e)) for s in done]
            out["done"] = []
    elif kind is None:
        out["block"] = block
    return out


# --- the stores ---------------------------------------------------------------------

def _write_block(store: str, first: int, block: _Block) -> None:
    import zarr

    group = zarr.open_group(store, mode="r+")
    n = len(block.values["done"])
    for v, a in list(block.series.items()) + list(block.counts.items()):
        if a.size:
            group[v][first:first + n, :] = a
    for name, a in block.values.items():
        if name != "done":
            group[name][first:first + n] = a
    # Last: a site counts as stored only once all its values are.
    group["done"][first:first + n] = block.values["done"]


def _read_block(store: str, first: int, n: int, block: _Block) -> None:
    import zarr

    group = zarr.open_group(store, mode="r")
    for arrays in (block.series, block.counts):
        for v in arrays:
            if arrays[v].size:
                arrays[v][:] = group[v][first:first + n, :]
    for name in block.values:
        block.values[name][:] = group[name][first:first + n]


_FILE_SUFFIXES = _native.FILE_SUFFIXES


def _site_folder(store: str, site: Any) -> tuple:
    name = str(site)
    if not name or name in (".", "..") or "/" in name or os.sep in name or "\0" in name:
        raise _Failed("write", f"its id {name!r} cannot name a file")
    return os.path.join(store, name), name


def _write_files(store: str, site: Any, settings: Settings, raw: tuple, after: int,
                 shared: _Shared, row: Dict[str, Any], files: Dict[str, Any]) -> None:
    folder, title = _site_folder(store, site)
    labels = shared.labels
    path = row.get("forcing")
    if not _blank(path):
        labels = files[os.fspath(path)][1]
    result = Result(raw, settings, labels, after, 1)
    os.makedirs(folder, exist_ok=True)
    try:
        result.write(folder, title)
    except QsfError as e:
        raise _Failed("write", str(e)) from None


def _files_done(store: str, site: Any) -> bool:
    try:
        folder, title = _site_folder(store, site)
    except _Failed:
        return False
    return all(os.path.isfile(os.path.join(folder, title + s)) for s in _FILE_SUFFIXES)


def _run_key(rows, shared: _Shared, extra: List[str]) -> str:
    """A digest of what decides the results, so a store is continued only by
    the same run."""
    h = hashlib.sha256()
    for a in ([shared.flux] if shared.flux is not None else []) + list(shared.library):
        h.update(np.ascontiguousarray(a, dtype=np.float64).tobytes())
    h.update(repr(shared.base._to_native()).encode())
    h.update(json.dumps(shared.labels).encode() if shared.labels else b"-")
    for r in rows:
        h.update(repr(sorted((str(k), repr(_plain(v))) for k, v in r.items())).encode())
    return h.hexdigest()


def _template(shared: _Shared, rows: List[Dict[str, Any]], extra: List[str], chunk: int):
    """The store's Dataset, lazy (nothing of the series is computed): the
    coordinates and attributes of one run's ``to_xarray``, a ``site``
    dimension, and the site variables."""
    import dask.array as da
    import xarray as xr

    zeros = tuple(np.zeros(n) for n in (shared.steps, shared.steps, shared.days, shared.days,
                                        shared.years, shared.years))
    one = Result(zeros, shared.base, shared.labels, 1, 1).to_xarray()
    n = len(rows)
    ds = one.drop_vars(list(_VARIABLES) + list(VALID_STEP_VARIABLES))  # per-run values
    ds.attrs = {k: one.attrs[k] for k in ("Conventions", "title", "source", "qsf_version")
                if k in one.attrs}
    ds.attrs["featureType"] = "timeSeries"
    ids = [r["site"] for r in rows]
    ds = ds.assign_coords(site=("site", np.array(ids)))
    ds["site"].attrs = {"cf_role": "timeseries_id", "long_name": "site id"}
    for v, d in zip(_VARIABLES, _DIMS):
        length = one.sizes[d]
        # A series shorter than a year has no year: Zarr wants chunks of 1 or more.
        ds[v] = xr.Variable(("site", d), da.full((n, length), MISSING_VALUE,
                                                 chunks=(chunk, max(1, length))),
                            attrs=dict(one[v].attrs))
        ds[v].encoding = {"_FillValue": MISSING_VALUE, "chunks": (chunk, max(1, length))}
    for name, d in zip(VALID_STEP_VARIABLES, ("day", "year")):
        length = one.sizes[d]
        ds[name] = xr.Variable(("site", d), da.zeros((n, length), dtype=np.int64,
                                                     chunks=(chunk, max(1, length))),
                               attrs=dict(one[name].attrs))
        ds[name].encoding = {"chunks": (chunk, max(1, length))}
    for name in _SITE_VALUES:
        ds[name] = xr.Variable(("site",), da.zeros(n, dtype=_site_dtype(name), chunks=chunk))
        ds[name].encoding = {"chunks": (chunk,)}
    ds["draw_state"].attrs["long_name"] = "generator state after the site's run"
    ds["done"].attrs["long_name"] = "1 where the site's values are stored, 0 where not (yet)"
    for c in extra:
        values = np.array([r.get(c) for r in rows])
        ds[c] = xr.Variable(("site",), values, attrs=dict(_SITE_COLUMN_ATTRS.get(c.lower(), {})))
    coords = " ".join(c for c in extra if c.lower() in _SITE_COLUMN_ATTRS)
    if coords:
        for v in _VARIABLES:
            ds[v].attrs["coordinates"] = coords
    return ds


def _open_zarr_store(store: str, key: str, rows, shared, extra, chunk) -> tuple:
    """Creates the store or checks that it is this run's; returns (chunk,
    done flags)."""
    import zarr

    if os.path.exists(store):
        try:
            group = zarr.open_group(store, mode="r")
            theirs = group.attrs.get("qsf_run_key")
        except Exception:  # noqa: BLE001 - any unreadable store is not ours
            theirs = None
        if theirs is None:
            raise ValueError(f"{store} exists and is not a store of run_sites: "
                             "name a new path or remove it")
        if theirs != key:
            raise ValueError(f"{store} holds the results of another run (other sites, "
                             "settings, forcing or sets): name a new path to start afresh")
        return int(group.attrs["qsf_sites_per_task"]), list(group["done"][:] == 1)
    from ._result import encode_cf

    # The package's CF form of the time axes (minutes since the first label,
    # the zone where known, bounds), as a single run's netCDF has them.
    ds = encode_cf(_template(shared, rows, extra, chunk))
    ds.attrs["qsf_run_key"] = key
    ds.attrs["qsf_sites_per_task"] = chunk
    # Made aside and renamed whole: a store at the path is always complete,
    # so a run killed while making it leaves nothing a next run would trust.
    parent, name = os.path.split(os.path.abspath(store))
    making = os.path.join(parent, f".{name}.making-{os.getpid()}-{os.urandom(3).hex()}")
    try:
        ds.to_zarr(making, mode="w-", compute=False, consolidated=False)
        # Zarr's arrays without a fill value read unwritten chunks as whatever
        # memory held: the site values start as 0, ``done`` above all.
        group = zarr.open_group(making, mode="r+")
        for var in _SITE_VALUES + VALID_STEP_VARIABLES:
            group[var][:] = 0
        # The tasks write values only, never metadata: one read opens the store.
        zarr.consolidate_metadata(making)
        os.rename(making, store)
    except BaseException:
        import shutil
        shutil.rmtree(making, ignore_errors=True)
        raise
    return chunk, [False] * len(rows)


# --- the call -------------------------------------------------------------------------

def run_sites(table: Any, forcing: Union[Forcing, PathLike, Sequence[float], None],
              parameters: Any, client: Any = None, *, settings: Optional[Settings] = None,
              threads: int = 1, store: Optional[PathLike] = None, errors: str = "collect",
              sites_per_task: Optional[int] = None, progress: bool = False) -> SitesRun:
    """Runs one site per row of `table`.

    Args:
        table: a DataFrame (or a list of dicts, or a CSV file's path with a
            header line of column names), one row per site: ``site``
            (its id, unique), any of the Settings fields (``veg_frac``, ...
            ``build_frac``, ``detailed_vegetation``, ``bootstrap_count``,
            ``run_per_day_choice``), ``members`` (same as bootstrap_count),
            ``forcing`` (the site's own input file), ``draw_state`` (default
            1, as a run of qsf-batch) and ``threads``. A missing or empty cell
            keeps the value of `settings`. Other columns (``latitude``,
            ``longitude``, a name, ...) become site variables; one named
            almost like a setting is an error.
        forcing: the forcing of every site without a file of its own: a
            Forcing, an input file's path, or a flux array.
        parameters: the coefficient sets of every site.
        client: a ``dask.distributed.Client``: the sites run as tasks of
            several sites on its workers; without one they run here.
        settings: the settings the rows start from (default: the defaults).
        threads: ensemble threads per site (0 = one per core).
        store: where the workers write: a path ending in ``.zarr`` is a Zarr
            store with a ``site`` dimension; any other path is a folder with
            each site's four files in a folder named after the site. Sites
            complete in the store are skipped, so a killed run is continued
            by the same call. Without a store the results come back and are
            held in memory (``SitesRun.to_xarray()``).
        errors: "collect" records each failing site (``failures``) and runs
            the rest; "raise" raises SiteError naming the first that fails.
        sites_per_task: sites a task runs; by default from steps × members,
            so a task is about a quarter of a second of one core.
        progress: show Dask's progress bar (with a client).

    Every site's numbers are those of ``qsf.run`` on that site alone, bit for
    bit, on any cluster and for any `sites_per_task`.
    """
    from ._run import _library, _threads, read_forcing

    started = time.perf_counter()
    if errors not in ("collect", "raise"):
        raise ValueError(f"errors must be 'collect' or 'raise', not {errors!r}")
    threads = _threads(threads)
    rows = _rows_of(table)
    extra = _check_table(rows)
    base = settings if settings is not None else Settings()
    base = dataclasses.replace(base)
    base.check()
    library = _library(parameters)
    if isinstance(forcing, (str, bytes, os.PathLike)):
        forcing = read_forcing(forcing)
    if forcing is not None:
        flux, labels = _flux_of_forcing(forcing)
    else:
        # No shared forcing: the axes are those of the first site's file.
        flux, labels = None, None
        first_path = rows[0].get("forcing")
        if _blank(first_path):
            raise ValueError(f"site {rows[0]['site']!r}: no forcing (give one to run_sites, "
                             "or a 'forcing' file in its row)")
        labels = read_forcing(first_path).labels
    steps = len(flux) if flux is not None else len(labels)
    per_day = base.steps_per_day
    shared = _Shared(flux, labels, library._to_native(), base,
                     *_axis_lengths(steps, per_day), per_day)

    workers = sum(client.nthreads().values()) if client is not None else 1
    if sites_per_task is None:
        members = max(_members_of(r, base) for r in rows[:100])
        per_site = _site_seconds(steps, members)
        chunk = max(1, int(_TASK_SECONDS / per_site))
        # Enough tasks that every worker has several.
        chunk = min(chunk, max(1, -(-len(rows) // (4 * workers))))
    else:
        if isinstance(sites_per_task, bool) or not isinstance(sites_per_task, int) \
                or sites_per_task < 1:
            raise ValueError(f"sites_per_task must be a whole number of 1 or more, "
                             f"not {sites_per_task!r}")
        chunk = sites_per_task

    kind = None
    done_before = [False] * len(rows)
    store_path = None
    if store is not None:
        store_path = os.fsdecode(os.fspath(store))
        kind = "zarr" if store_path.rstrip("/").endswith(".zarr") else "files"
        if kind == "zarr":
            key = _run_key(rows, shared, extra)
            chunk, done_before = _open_zarr_store(store_path, key, rows, shared, extra, chunk)
        else:
            os.makedirs(store_path, exist_ok=True)
            done_before = [_files_done(store_path, r["site"]) for r in rows]

    skipped = [r["site"] for r, d in zip(rows, done_before) if d]
    tasks = []
    for first in range(0, len(rows), chunk):
        flags = done_before[first:first + chunk]
        if all(flags):
            continue
        tasks.append((first, rows[first:first + chunk], flags if any(flags) else None))

    blocks: Dict[int, _Block] = {}
    done_ids: Dict[int, list] = {}
    failures: Dict[int, list] = {}

    def keep(out: Dict[str, Any]) -> None:
        done_ids[out["first"]] = out["done"]
        failures[out["first"]] = out["failures"]
        if "block" in out:
            blocks[out["first"]] = out["block"]

    if client is None:
        for first, part, flags in tasks:
            keep(_task(first, part, shared, threads, store_path, kind, errors, flags))
    else:
        from distributed import as_completed

        [scattered] = client.scatter([shared], broadcast=True, hash=False)
        token = os.urandom(4).hex()
        futures = [client.submit(_task, first, part, scattered, threads, store_path, kind,
                                 errors, flags, key=f"qsf-sites-{first}-{token}", pure=False)
                   for first, part, flags in tasks]
        if progress:
            from distributed import progress as show
            show(futures)
        try:
            # Raising names the first failing site in table order, whichever
            # task ends first.
            for future in (futures if errors == "raise" else as_completed(futures)):
                keep(future.result())
                future.release()
        except BaseException:
            client.cancel(futures)
            raise

    done = [s for first in sorted(done_ids) for s in done_ids[first]]
    failed = [f for first in sorted(failures) for f in failures[first]]
    dataset = None
    if kind is None:
        dataset = _in_memory(shared, rows, extra, chunk, blocks)
    return SitesRun(len(rows), done, skipped, failed, store_path, kind,
                    time.perf_counter() - started, dataset)


def _in_memory(shared: _Shared, rows, extra, chunk, blocks: Dict[int, _Block]):
    """The template filled with the blocks, NaN for missing."""
    import xarray as xr

    ds = _template(shared, rows, extra, chunk)
    for v in _VARIABLES + _SITE_VALUES + VALID_STEP_VARIABLES:
        data = np.concatenate([blocks[f].series[v] if v in _VARIABLES else
                               blocks[f].counts[v] if v in VALID_STEP_VARIABLES else
                               blocks[f].values[v] for f in sorted(blocks)])
        if v in _VARIABLES:
            data[data == MISSING_VALUE] = np.nan
        ds[v] = xr.Variable(ds[v].dims, data, attrs=ds[v].attrs,
                            encoding={"_FillValue": MISSING_VALUE} if v in _VARIABLES else {})
    return ds

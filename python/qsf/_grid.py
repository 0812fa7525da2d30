"""Gridded runs: every cell of a map a site of its own, in chunks of cells.

A chunk task gets the flux of its cells (or the one shared series) and
their fractions, runs each cell as ``qsf.run`` runs a site, and returns its
part of every output map packed along one axis; the maps are slices of that.
So the results do not depend on the chunking or on who computes them.
"""

from __future__ import annotations

import dataclasses
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

import numpy as np

from . import _native
from ._result import MISSING_VALUE, Result
from ._settings import CLASS_TAGS, FRACTION_KEYS, Settings

if TYPE_CHECKING:  # pragma: no cover
    import xarray

FRACTION_FIELDS = tuple(k.lower() for k in FRACTION_KEYS)  # veg_frac, ... build_frac ...
_ENSEMBLE = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")
_DIMS = ("time", "time", "day", "day", "year", "year")
# float32 keeps 24 bits: G of a few hundred W m-2 moves by up to about 1.5e-5,
# more than the six decimals of the CSV files.
_DTYPES = {"float64": np.float64, "float32": np.float32}


@dataclasses.dataclass
class _Plan:
    """What every chunk task shares."""
    base: Settings
    library: list                # the sets, native form
    mode: str
    draw_state: int
    steps: int
    days: int
    years: int
    tags: Tuple[str, ...]        # limit mode: the classes with a share map
    dtype: Any
    shared_flux: Optional[np.ndarray]  # a series for the whole grid, marker for missing
    utc_offset: Optional[str] = None   # the time labels' zone, where known
    # What a missing value is in the packed blocks: NaN, or the marker where
    # they go to a file whose _FillValue it is (no pass converts them there).
    fill: float = float("nan")

    def layout(self) -> List[Tuple[str, str, int]]:
        """(name, dim, length) of the packed outputs, in order."""
        n = {"time": self.steps, "day": self.days, "year": self.years}
        out = [(name, dim, n[dim]) for name, dim in zip(_ENSEMBLE, _DIMS)]
        if self.mode == "limit":
            for tag in self.tags:
                out += [(f"share_{tag}_daily", "day", self.days),
                        (f"share_{tag}_annual", "year", self.years)]
        # Last, as whole numbers: how many of a day's (year's) steps have a value.
        return out + [("day_valid_steps", "day", self.days),
                      ("year_valid_steps", "year", self.years)]


def _cell_settings(base: Settings, fractions: np.ndarray) -> Settings:
    s = Settings._from_native(base._to_native())
    for field, f in zip(FRACTION_FIELDS, fractions):
        object.__setattr__(s, field, float(f))
    return s


def _marker(flux: np.ndarray) -> np.ndarray:
    a = np.array(flux, dtype=np.float64)
    a[np.isnan(a)] = MISSING_VALUE
    return a


def _chunk(flux: Optional[np.ndarray], fractions: np.ndarray, runs: np.ndarray,
           plan: _Plan) -> np.ndarray:
    """A chunk's cells: flux (time, cy, cx) or None for the shared series,
    fractions (8, cy, cx) with NaN for 0, runs (cy, cx) whether to run the
    cell. Returns the packed outputs (P, cy, cx)."""
    cy, cx = runs.shape
    size = sum(n for _, _, n in plan.layout())
    out = np.empty((size, cy * cx))
    _cells_into(flux, fractions, runs, plan, out, 0)
    packed = out.reshape(size, cy, cx)
    return packed if plan.dtype == np.float64 else packed.astype(plan.dtype)


def _cells_into(flux: Optional[np.ndarray], fractions: np.ndarray, runs: np.ndarray,
                plan: _Plan, out: np.ndarray, first: int) -> None:
    """The cells of `runs` (cy, cx) into the columns of `out` (P, N) from
    `first` on, in C order."""
    f = np.ascontiguousarray(np.nan_to_num(fractions.reshape(len(FRACTION_FIELDS), -1).T,
                                           nan=0.0))
    q = plan.shared_flux if flux is None else flux.reshape(flux.shape[0], -1)
    # Every cell in one native call, each down its own column of the packed
    # block: no Python, no copy and no conversion between the cells.
    _native.grid_cells(q, plan.base._to_native(), plan.library, f, runs.ravel().tolist(),
                       plan.mode, plan.draw_state, [CLASS_TAGS.index(t) for t in plan.tags],
                       out, plan.fill, first)


def _chunk_shared(fractions: np.ndarray, runs: np.ndarray, plan: _Plan) -> np.ndarray:
    return _chunk(None, fractions, runs, plan)


def _steps_per_day(time: Any) -> Optional[int]:
    """48 or 24 from a time coordinate's step; None where it has none."""
    values = np.asarray(time)
    if values.size < 2:
        return None
    if values.dtype.kind == "M":
        steps = np.unique(np.diff(values).astype("timedelta64[s]").astype(np.int64))
    elif values.dtype.kind == "O" and hasattr(values[0], "calendar"):
        # cftime dates, of a calendar numpy does not know (noleap, 360_day, ...)
        steps = np.unique([int(round(d.total_seconds())) for d in np.diff(values)])
    else:
        return None
    if len(steps) != 1:
        raise ValueError(f"the flux's time steps are not all the same length (found "
                         f"{', '.join(str(s // 60) for s in steps[:4])} min)")
    minutes = int(steps[0]) / 60
    if minutes not in (30, 60):
        # The importer's words for the same refusal; a grid is not averaged here.
        raise ValueError(f"the time stamps step by {minutes:g} min: QSF runs at 30 or 60 min "
                         "steps (average the flux to them first, as qsf-import does for rows "
                         "of 1, 2, 5, 10, 15 or 20 min: xarray's resample(time=\"30min\"))")
    return 48 if minutes == 30 else 24


def _labels(time: Any) -> Optional[List[str]]:
    values = np.asarray(time)
    if values.dtype.kind == "M":
        import pandas as pd
        return list(pd.DatetimeIndex(values).strftime("%Y/%m/%d %H:%M"))
    if values.dtype.kind == "O" and values.size and hasattr(values[0], "strftime"):
        return [v.strftime("%Y/%m/%d %H:%M") for v in values]
    return None


def run_grid(ds: "xarray.Dataset", parameters: Any, *, settings: Optional[Settings] = None,
             flux: str = "Qstar", mode: str = "ensemble", client: Any = None,
             dtype: str = "float64", draw_state: int = 1,
             chunks: Optional[Dict[str, int]] = None,
             utc_offset: Optional[str] = None) -> "xarray.Dataset":
    """Runs every cell of a grid as a site of its own.

    Args:
        ds: a Dataset with the driving flux ``ds[flux]`` on (time, y, x), or
            on time alone (one series for the whole grid), in W m-2 (NaN is
            missing), and the land-cover fractions as variables named like the
            Settings fields (``veg_frac``, ``pave_frac``, ...) on the grid's
            two dimensions; an absent fraction is 0, a NaN one 0 unless all of
            the cell's are NaN (sea, outside the city: the cell is missing).
        parameters: the coefficient sets, as ``qsf.read_parameters`` gives them.
        settings: members, detailed vegetation, steps a day (checked against
            the time coordinate's step where it has one: 30 or 60 minutes).
        mode: "ensemble" (the bootstrap run of each cell, its own generator
            starting at `draw_state`), or "limit" (the ensemble's exact limit
            for infinitely many members, as ``--attribution`` computes it, with
            each class's share of the variance per day and year).
        client: a ``dask.distributed.Client`` to compute a grid given as numpy
            arrays on (chunked as `chunks`, or about four chunks a worker);
            a grid of dask arrays gives a lazy result whatever `client` is.
        dtype: "float64" (default) or "float32" (half the bytes; G moves by
            up to about 1.5e-5 W m-2, more than the CSV files' six decimals).
        chunks: cells per chunk along the grid's dimensions, e.g.
            ``{"y": 10, "x": 10}``, for numpy input.
        utc_offset: the zone of the time coordinate ("+00:00" for times a
            CF netCDF gave, which xarray decodes to UTC), as ``Result.to_xarray``
            takes it; default unknown.

    Returns a Dataset with ``G``, ``G_stdev`` on (time, y, x), ``G_daily``,
    ``G_daily_stdev`` on (day, y, x), ``G_annual``, ``G_annual_stdev`` on
    (year, y, x), (limit mode: ``share_TAG_daily`` and ``share_TAG_annual``
    too), the time coordinates and attributes of ``Result.to_xarray``, the
    grid's coordinates, and ``qsf_failed_cells``/``qsf_warning`` attributes
    naming the cells whose fractions fail the sum rule (they are missing).
    A cell's values equal a lone run of that cell's series and fractions.
    """
    return _run_grid(ds, parameters, settings=settings, flux=flux, mode=mode, client=client,
                     dtype=dtype, draw_state=draw_state, chunks=chunks, utc_offset=utc_offset)


def _run_grid(ds, parameters, *, settings, flux, mode, client, dtype, draw_state, chunks,
              utc_offset, for_file: bool = False):
    """run_grid; `for_file`: the maps hold the marker where missing and name
    it their _FillValue, as a file stores them, so that writing them is no
    pass over the values (qsf-grid's)."""
    import dask.array as da

    from ._run import _draw_state, _library

    if mode not in ("ensemble", "limit"):
        raise ValueError(f"mode must be 'ensemble' or 'limit', not {mode!r}")
    if dtype not in _DTYPES:
        raise ValueError(f"dtype must be 'float64' or 'float32', not {dtype!r}")
    if flux not in ds:
        raise ValueError(f"the Dataset has no flux variable {flux!r} (its variables: "
                         f"{', '.join(map(str, ds.data_vars))})")
    base = Settings._from_native((settings or Settings())._to_native())
    base.check()
    library = _library(parameters)
    state = _draw_state(draw_state)
    q = ds[flux]
    if "time" not in q.dims:
        raise ValueError(f"{flux} has no 'time' dimension (its dimensions: {q.dims})")
    space = tuple(d for d in q.dims if d != "time")
    fraction_vars = [f for f in FRACTION_FIELDS if f in ds]
    if not fraction_vars:
        raise ValueError("the Dataset has no fractions: variables named like the Settings "
                         f"fields ({', '.join(FRACTION_FIELDS)})")
    if not space:
        space = ds[fraction_vars[0]].dims
    if len(space) != 2:
        raise ValueError(f"the grid must have two dimensions besides time, not {space}")
    for f in fraction_vars:
        if set(ds[f].dims) != set(space):
            raise ValueError(f"{f} is on {ds[f].dims}, the grid on {space}")
    per_day = _steps_per_day(ds["time"].values) if "time" in ds.coords else None
    if per_day is not None and per_day != base.steps_per_day:
        # The time coordinate says what the steps are; a setting cannot differ.
        object.__setattr__(base, "run_per_day_choice", 1 if per_day == 48 else 0)
    ny, nx = (ds.sizes[d] for d in space)
    steps = q.sizes["time"]

    # The fractions are small (8 per cell): here, whole, for the checks.
    fr = np.full((len(FRACTION_FIELDS), ny, nx), np.nan)
    # In one compute where they are lazy: one round trip to a cluster, not eight.
    import dask
    given = dask.compute(*[ds[f].transpose(*space).data for f in fraction_vars])
    for f, values in zip(fraction_vars, given):
        fr[FRACTION_FIELDS.index(f)] = np.asarray(values, dtype=np.float64)
    all_missing = np.isnan(fr[[k for k, f in enumerate(FRACTION_FIELDS) if f in ds]]).all(axis=0)
    runs = ~all_missing
    failed: List[Tuple[int, int]] = []
    native_lib = library._to_native()
    empty = np.empty(0)
    reasons: Dict[str, int] = {}
    # The checks depend on a cell's fractions alone: each set of fractions
    # is checked once (a map often repeats them).
    cell_fractions = np.nan_to_num(fr, nan=0.0)
    verdicts: Dict[bytes, Optional[str]] = {}
    # The base settings are checked; a cell changes only its fractions, and
    # those from 0 to 1 pass the dialog's rules (the others are checked one
    # by one for their message).
    in_range = ((cell_fractions >= 0) & (cell_fractions <= 1)).all(axis=0)
    path, _, *integers = base._to_native()
    for i, j in zip(*np.nonzero(runs)):
        row = cell_fractions[:, i, j]
        key = row.tobytes()
        if key in verdicts:
            reason = verdicts[key]
        else:
            try:
                if not in_range[i, j]:
                    _cell_settings(base, row).check()
                # The run's own checks of the fractions and the sets (the sum
                # rule; a class with a share but no set), on no steps.
                stage, messages = _native.run_checked(empty, (path, row.tolist(), *integers),
                                                      native_lib, 1, 1, False, None)[:2]
                reason = None if stage == "ok" else messages[0].split("\n")[0]
            except (TypeError, ValueError) as e:
                reason = str(e)
            verdicts[key] = reason
        if reason is not None:
            failed.append((int(i), int(j)))
            reasons[reason] = reasons.get(reason, 0) + 1
            runs[i, j] = False

    tags: Tuple[str, ...] = ()
    if mode == "limit":
        # The classes that take part in some cell, in class order.
        present = (np.nan_to_num(fr, nan=0.0) > 0)[:, runs].any(axis=1) if runs.any() else []
        sample = Settings._from_native(base._to_native())
        for field, p in zip(FRACTION_FIELDS, present):
            object.__setattr__(sample, field, 0.5 if p else 0.0)
        tags = tuple(_native.attribution(np.zeros(3), sample._to_native(), native_lib,
                                         False)[0]) if len(present) else ()
    years = steps // (base.steps_per_day * 365)
    shared = None
    if not any(d in q.dims for d in space):
        shared = _marker(q.values)
    plan = _Plan(base, native_lib, mode, state, steps, steps // base.steps_per_day, years, tags,
                 _DTYPES[dtype], shared, utc_offset,
                 MISSING_VALUE if for_file else float("nan"))
    layout = plan.layout()
    size = sum(n for _, _, n in layout)

    lazy = q.chunks is not None or any(ds[f].chunks is not None for f in fraction_vars)
    if lazy:
        cy, cx = _space_chunks(q if shared is None else ds[fraction_vars[0]], space)
    else:
        cy, cx = _default_chunks(ny, nx, chunks, space, client)
    if not lazy and client is None:
        # Here and now, no graph: the chunk function on blocks of about 64
        # cells, so that a cell's values and series stay in the caches.
        values = None if shared is not None else np.asarray(q.transpose("time", *space).values)
        packed = np.empty((size, ny, nx), dtype=plan.dtype)
        by = max(1, min(ny, 64 // nx)) if nx < 64 else 1
        bx = min(nx, 64)
        for i in range(0, ny, by):
            for j in range(0, nx, bx):
                block = np.s_[i:i + by, j:j + bx]
                cells = (None if values is None else values[(slice(None),) + block],
                         fr[(slice(None),) + block], runs[block])
                if plan.dtype == np.float64:
                    # Whole rows, or a piece of one: consecutive cells of the
                    # map, written in place.
                    _cells_into(*cells, plan, packed.reshape(size, ny * nx), i * nx + j)
                else:
                    packed[(slice(None),) + block] = _chunk(*cells, plan)
        return _finish(plan, base, ds, q, space, layout, packed, failed, reasons, mode, dtype)
    fr_d = da.from_array(fr, chunks=(len(FRACTION_FIELDS), cy, cx))
    runs_d = da.from_array(runs, chunks=(cy, cx))
    if shared is None:
        qd = q.transpose("time", *space).data
        qd = qd.rechunk((-1, cy, cx)) if isinstance(qd, da.Array) else \
            da.from_array(np.asarray(qd), chunks=(-1, cy, cx))
        packed = da.map_blocks(_chunk, qd, fr_d, runs_d, plan=plan,
                               chunks=((size,), cy, cx), dtype=plan.dtype,
                               name=f"qsf-grid-{mode}")
    else:
        packed = da.map_blocks(_chunk_shared, fr_d, runs_d, plan=plan, chunks=((size,), cy, cx),
                               dtype=plan.dtype, name=f"qsf-grid-{mode}")
    if not lazy:
        packed = client.compute(packed).result()
    return _finish(plan, base, ds, q, space, layout, packed, failed, reasons, mode, dtype)


def _finish(plan, base, ds, q, space, layout, packed, failed, reasons, mode, dtype):
    """The output Dataset around the packed maps."""
    import xarray as xr

    out = _template(plan, base, ds, q, space)
    at = 0
    for name, dim, n in layout:
        part = packed[at:at + n] if isinstance(packed, np.ndarray) else \
            packed.map_blocks(_rows, at, at + n, chunks=((n,),) + packed.chunks[1:],
                              dtype=packed.dtype, name=f"{name}-{packed.name}")
        at += n
        attrs = dict(out[name].attrs) if name in out else _share_attrs(name)
        if name.endswith("_valid_steps"):
            # A missing cell has no step with a value.
            out[name] = xr.Variable((dim,) + space, _counts(part), attrs=attrs)
            continue
        fill = np.float32(MISSING_VALUE) if dtype == "float32" else MISSING_VALUE
        if np.isnan(plan.fill):
            out[name] = xr.Variable((dim,) + space, part, attrs=attrs)
            out[name].encoding = {"_FillValue": fill}
        else:
            # Already as stored: the writers take the attribute for the
            # variable's fill value and convert nothing.
            out[name] = xr.Variable((dim,) + space, part, attrs={**attrs, "_FillValue": fill})
    if failed:
        names = [f"({space[0]}={_coord(ds, space[0], i)}, {space[1]}={_coord(ds, space[1], j)})"
                 for i, j in failed]
        out.attrs["qsf_failed_cells"] = len(failed)
        shown = ", ".join(names[:50]) + (", ..." if len(names) > 50 else "")
        why = "; ".join(f"{n}: {r}" for r, n in reasons.items())
        out.attrs["qsf_warning"] = (f"{len(failed)} cells fail the run's checks and are "
                                    f"missing ({why}): {shown}")
    out.attrs["qsf_mode"] = mode
    if mode == "limit":
        out.attrs["comment"] = ("the exact limit of the ensemble for infinitely many members "
                                "(no draws), as qsf-batch --attribution computes it")
    return out


def _rows(block: np.ndarray, start: int, stop: int) -> np.ndarray:
    # A view: dask's own slicing copies a slice of less than half a block,
    # and every map is that of a task's block.
    return block[start:stop]


def _counts(part):
    # Whole numbers in the packed block (0 for a missing cell).
    return part.astype(np.int64)


def _coord(ds, dim, i):
    if dim in ds.coords:
        v = ds[dim].values[i]
        return v.item() if hasattr(v, "item") else v
    return i


def _share_attrs(name: str) -> Dict[str, str]:
    tag = name.split("_")[1]
    period = "day" if name.endswith("daily") else "365-day year"
    return {"units": "1", "long_name": f"share of the {period}'s variance across members from "
                                       f"class {tag}, in the limit of infinitely many members"}


def _space_chunks(a, space):
    chunks = dict(zip(a.dims, a.chunks)) if a.chunks is not None else {}
    return tuple(chunks.get(d, (a.sizes[d],)) for d in space)


def _default_chunks(ny, nx, chunks, space, client):
    if chunks is not None:
        unknown = set(chunks) - set(space)
        if unknown:
            raise ValueError(f"chunks names {sorted(unknown)}, the grid's dimensions are {space}")
        return tuple(int(chunks.get(d, n)) for d, n in zip(space, (ny, nx)))
    if client is None:
        return ny, nx
    workers = max(1, sum(client.nthreads().values()))
    rows = max(1, -(-ny // (4 * workers)))
    return rows, nx


def _template(plan: _Plan, base: Settings, ds, q, space):
    """The coordinates and attributes of one run's ``to_xarray`` over the
    grid's time axis, with the grid's own coordinates."""
    labels = _labels(ds["time"].values) if "time" in ds.coords else None
    zeros = tuple(np.zeros(n) for n in (plan.steps, plan.steps, plan.days, plan.days,
                                        plan.years, plan.years))
    # The axes, bounds and zone of one run's Dataset (the package's one CF
    # encoding of them), on the grid's time labels.
    one = Result(zeros, base, labels, plan.draw_state, plan.draw_state).to_xarray(
        utc_offset=plan.utc_offset)
    # A cell's fractions are its own: the settings' fractions and parameter
    # file say nothing of the map.
    for name in ["qsf_draw_state_after", "qsf_PRM_file"] + [f"qsf_{k}" for k in FRACTION_KEYS]:
        one.attrs.pop(name, None)
    one.attrs["qsf_draw_state_before"] = plan.draw_state
    if plan.mode == "limit":
        for v in _ENSEMBLE:
            one[v].attrs["long_name"] = one[v].attrs["long_name"].replace(
                "across members", "across members, limit for infinitely many members")
    for d in space:
        if d in ds.coords:
            one = one.assign_coords({d: ds[d]})
    for name, c in ds.coords.items():
        if name not in one.coords and set(c.dims) <= set(space):
            one = one.assign_coords({name: c})
    for k, v in ds.attrs.items():
        if k in ("crs", "grid_mapping") or k.startswith("geospatial"):
            one.attrs[k] = v
    if "spatial_ref" in ds.coords:
        one = one.assign_coords(spatial_ref=ds["spatial_ref"])
    del q
    return one


# --- inputs as users have them ----------------------------------------------------

_CLASS_FIELDS = dict(zip(CLASS_TAGS, FRACTION_FIELDS))  # "PAVE" -> "pave_frac"


def _field_of(name: Any) -> str:
    """A class named by tag ("BLD"), by field ("build_frac") or in lower case."""
    text = str(name)
    if text.upper() in _CLASS_FIELDS:
        return _CLASS_FIELDS[text.upper()]
    if text.lower() in FRACTION_FIELDS:
        return text.lower()
    raise ValueError(f"{name!r} is not a QSF class (tags: {', '.join(CLASS_TAGS)}; or "
                     f"{', '.join(FRACTION_FIELDS)})")


def _check_mapping(mapping: Dict[Any, Any]) -> Dict[int, Optional[Dict[str, float]]]:
    """code -> {field: share} (shares summing to 1), or None: not land the
    run knows (no data, clouds), left out of the cell's area."""
    out: Dict[int, Optional[Dict[str, float]]] = {}
    for code, target in mapping.items():
        try:
            key = int(code)
        except (TypeError, ValueError):
            raise ValueError(f"mapping: the code {code!r} is not a whole number") from None
        if target is None:
            out[key] = None
            continue
        parts = target if isinstance(target, dict) else {target: 1.0}
        shares = {_field_of(k): float(v) for k, v in parts.items()}
        if any(not 0 <= v <= 1 for v in shares.values()) or abs(sum(shares.values()) - 1) > 1e-9:
            raise ValueError(f"mapping: the shares of code {key} ({target!r}) must be from 0 "
                             "to 1 and sum to 1")
        out[key] = shares
    return out


def _edges(centres: np.ndarray) -> np.ndarray:
    """Cell edges halfway between the centres, in the centres' order."""
    c = np.asarray(centres, dtype=np.float64)
    if c.size == 1:
        return np.array([-np.inf, np.inf])
    mid = (c[1:] + c[:-1]) / 2
    return np.concatenate([[c[0] - (mid[0] - c[0])], mid, [c[-1] + (c[-1] - mid[-1])]])


def _cell_index(pixels: np.ndarray, centres: np.ndarray) -> np.ndarray:
    """For each pixel centre, the index of the grid cell it falls in, -1 outside."""
    e = _edges(centres)
    descending = e[0] > e[-1]
    if descending:
        e = e[::-1]
    k = np.searchsorted(e, pixels, side="right") - 1
    k[(k < 0) | (k >= len(centres))] = -1
    if descending:
        k = np.where(k >= 0, len(centres) - 1 - k, -1)
    return k


def fractions_from_classes(raster: Any, mapping: Dict[Any, Any], like: Any = None,
                           nodata: Any = None) -> "xarray.Dataset":
    """Per-class area fractions on a grid from a categorical land-cover map.

    Args:
        raster: one class code per pixel: a DataArray on (y, x) (or a
            GeoTIFF/netCDF path, read with rioxarray/xarray); its ``_FillValue``
            or `nodata` pixels are not counted.
        mapping: code -> QSF class (a tag such as "BLD" or a field such as
            "build_frac"), or a dict of classes and shares summing to 1 (a
            "built-up" code as ``{"BLD": 0.6, "PAVE": 0.4}``), or None for a
            code that is no land cover of the run (clouds, no data): left out
            of the cell's area. Every code in the raster must be mapped; the
            error lists those that are not.
        like: the run's grid (a Dataset or DataArray with the same two
            dimension names as the raster and their coordinates, in the same
            units): each pixel counts in the cell whose centre is nearest
            along each dimension. Default: the raster's own grid.

    Returns a Dataset with a ``*_frac`` variable for every class the mapping
    names, on the grid's dimensions: the share of the cell's counted pixels
    (pixels are taken as of equal area); NaN in every fraction where a cell
    has no counted pixel (outside the map, sea masked as no data).
    """
    import xarray as xr

    if isinstance(raster, (str, bytes)) or hasattr(raster, "__fspath__"):
        raster = open_raster(raster)
    if isinstance(raster, xr.Dataset):
        if len(raster.data_vars) != 1:
            raise ValueError("the class raster must hold one variable")
        raster = raster[list(raster.data_vars)[0]]
    if "band" in raster.dims:
        if raster.sizes["band"] != 1:
            raise ValueError("the class raster has several bands: give one")
        raster = raster.squeeze("band", drop=True)
    if raster.ndim != 2:
        raise ValueError(f"the class raster must have two dimensions, not {raster.dims}")
    table = _check_mapping(mapping)
    codes = np.asarray(raster.values)
    valid = np.ones(codes.shape, dtype=bool)
    for fill in (nodata, raster.attrs.get("_FillValue"), raster.encoding.get("_FillValue"),
                 raster.attrs.get("nodata"), _rio_nodata(raster)):
        if fill is not None:
            valid &= codes != fill
    if codes.dtype.kind == "f":
        valid &= ~np.isnan(codes)
    present = np.unique(codes[valid])
    unmapped = [int(c) for c in present if int(c) not in table]
    if unmapped:
        raise ValueError(f"the class raster holds codes the mapping does not name: "
                         f"{', '.join(map(str, unmapped))} (map each to a class, or to None "
                         "to leave it out)")
    dims = raster.dims
    if like is None:
        like = raster
    for d in dims:
        if d not in like.coords:
            raise ValueError(f"the grid has no coordinate {d!r} (the raster's dimensions: "
                             f"{dims})")
    iy = _cell_index(np.asarray(raster[dims[0]].values, dtype=np.float64),
                     np.asarray(like[dims[0]].values))
    ix = _cell_index(np.asarray(raster[dims[1]].values, dtype=np.float64),
                     np.asarray(like[dims[1]].values))
    ny, nx = like.sizes[dims[0]], like.sizes[dims[1]]
    cell = np.where((iy[:, None] >= 0) & (ix[None, :] >= 0), iy[:, None] * nx + ix[None, :], -1)
    fields = sorted({f for t in table.values() if t for f in t}, key=FRACTION_FIELDS.index)
    area = np.zeros((len(fields), ny * nx))
    total = np.zeros(ny * nx)
    for code, shares in table.items():
        hit = valid & (codes == code) & (cell >= 0)
        if not hit.any() or shares is None:
            continue
        counts = np.bincount(cell[hit], minlength=ny * nx).astype(np.float64)
        total += counts
        for f, share in shares.items():
            area[fields.index(f)] += share * counts
    with np.errstate(invalid="ignore", divide="ignore"):
        frac = np.where(total > 0, area / total, np.nan)
    coords = {d: like[d].values for d in dims}
    return xr.Dataset({f: (dims, np.round(frac[k].reshape(ny, nx), 12),
                           {"units": "1", "long_name": f"area fraction of class "
                                                       f"{CLASS_TAGS[FRACTION_FIELDS.index(f)]}"})
                       for k, f in enumerate(fields)}, coords=coords)


def _rio_nodata(a: Any) -> Any:
    try:
        import rioxarray  # noqa: F401  (gives DataArrays .rio)
        return a.rio.nodata
    except Exception:  # noqa: BLE001 - no rioxarray, or no georeference
        return None


def open_raster(path: Any) -> "xarray.DataArray":
    """A GeoTIFF (rioxarray) or a netCDF (xarray) raster; a netCDF's one
    variable, or the Dataset when it has several."""
    import os

    import xarray as xr

    p = os.fsdecode(os.fspath(path))
    if p.lower().endswith((".tif", ".tiff")):
        import rioxarray
        return rioxarray.open_rasterio(p, masked=False)
    ds = xr.open_dataset(p)
    if len(ds.data_vars) == 1:
        return ds[list(ds.data_vars)[0]]
    return ds


def open_fractions(path: Any) -> "xarray.Dataset":
    """Fractions from a netCDF (variables named like the Settings fields) or
    a GeoTIFF with one band per class, each band named in its description
    (``pave_frac`` or ``PAVE``)."""
    import xarray as xr

    r = open_raster(path)
    if isinstance(r, xr.Dataset):
        names = [v for v in r.data_vars if v in FRACTION_FIELDS]
        if not names:
            raise ValueError(f"{path}: no fraction variables (named {', '.join(FRACTION_FIELDS)})")
        return r[names]
    if "band" in r.dims:
        described = r.attrs.get("long_name")
        if isinstance(described, str):
            described = (described,)
        if not described or len(described) != r.sizes["band"]:
            raise ValueError(f"{path}: name each band for its class in the band description "
                             f"(pave_frac, build_frac, ... or PAVE, BLD, ...)")
        fill = r.attrs.get("_FillValue")
        out = xr.Dataset()
        for k, name in enumerate(described):
            band = r.isel(band=k, drop=True).astype(np.float64)
            if fill is not None:
                band = band.where(band != fill)
            out[_field_of(name)] = band
        return out.drop_vars("spatial_ref", errors="ignore")
    if r.name in FRACTION_FIELDS:
        return r.to_dataset()
    raise ValueError(f"{path}: no fraction variables (named {', '.join(FRACTION_FIELDS)})")


def open_flux(path: Any, variable: Optional[str] = None, chunks: Any = None) -> "xarray.Dataset":
    """The driving flux from a CF netCDF: any time units and calendar xarray
    decodes, ``_FillValue``/``missing_value`` as missing, on (time, y, x) or
    time alone. Returns a Dataset with the flux as ``Qstar`` and its time
    dimension as ``time``; 30- or 60-minute steps only."""
    import os

    import xarray as xr

    p = os.fsdecode(os.fspath(path))
    ds = xr.open_dataset(p, chunks=chunks, use_cftime=None)
    timed = [v for v in ds.data_vars if any(_is_time(ds, d) for d in ds[v].dims)]
    if variable is None:
        # A series in another unit is never taken for the flux: W m-2 first,
        # else the one series that states no unit.
        candidates = [v for v in timed if _flux_units(ds[v])] or \
            [v for v in timed if "units" not in ds[v].attrs]
        if len(candidates) != 1:
            raise ValueError(f"{p}: name the flux variable (--flux-var); time series in the "
                             f"file: {_described(ds, timed)}")
        variable = candidates[0]
    if variable not in ds:
        raise ValueError(f"{p}: no variable {variable!r}")
    if "units" in ds[variable].attrs and not _flux_units(ds[variable]):
        raise ValueError(f"{p}: {variable} is in {ds[variable].attrs['units']!r}, not a "
                         "radiation flux density (W m-2)")
    q = ds[variable]
    tdim = next((d for d in q.dims if _is_time(ds, d)), None)
    if tdim is None:
        raise ValueError(f"{p}: {variable} has no time dimension")
    if tdim != "time":
        q = q.rename({tdim: "time"})
    _steps_per_day(q["time"].values)
    # As stored (float32 or float64): the chunk tasks read their part and
    # take it as float64; nothing is read here.
    return q.to_dataset(name="Qstar")


def _described(ds: Any, names: List[Any]) -> str:
    return ", ".join(f"{v} [{ds[v].attrs.get('units', 'no unit')}]" for v in names) or "none"


def _flux_units(v: Any) -> bool:
    u = str(v.attrs.get("units", "")).replace(" ", "").replace(".", "").lower()
    return u in ("wm-2", "w/m2", "w/m^2", "wm**-2", "wm^-2", "w/m**2")


def _is_time(ds: Any, dim: Any) -> bool:
    if dim not in ds.coords:
        return dim == "time"
    c = ds[dim]
    return (dim == "time" or c.attrs.get("axis") == "T"
            or c.attrs.get("standard_name") == "time" or np.asarray(c.values).dtype.kind == "M")

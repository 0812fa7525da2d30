"""Many sites, one run each, in this process or on a Dask cluster."""

from __future__ import annotations

import dataclasses
import os
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Union

import numpy as np
import pandas as pd

from ._errors import PathLike
from ._forcing import Forcing
from ._parameters import ParameterLibrary
from ._result import Result
from ._run import Parameters, _library, read_forcing, run
from ._settings import Settings

if TYPE_CHECKING:  # pragma: no cover
    import xarray

_SETTING_FIELDS = tuple(f.name for f in dataclasses.fields(Settings) if f.name != "parameter_path")
_COLUMNS = set(_SETTING_FIELDS) | {"site", "members", "forcing", "draw_state", "threads"}


def _site_specs(table: Any, base: Settings) -> List[Dict[str, Any]]:
    if isinstance(table, pd.DataFrame):
        rows = table.to_dict("records")
    else:
        rows = [dict(r) for r in table]
    if not rows:
        raise ValueError("the site table has no rows")
    unknown = set().union(*(r.keys() for r in rows)) - _COLUMNS
    if unknown:
        raise ValueError(f"unknown site table columns: {', '.join(sorted(map(str, unknown)))}; "
                         f"known: site, {', '.join(_SETTING_FIELDS)}, members, forcing, "
                         "draw_state, threads")
    specs = []
    seen = set()
    for i, row in enumerate(rows):
        if "site" not in row:
            raise ValueError(f"site table row {i}: no 'site' id")
        site = row["site"]
        if site in seen:
            raise ValueError(f"site table row {i}: site {site!r} comes twice")
        seen.add(site)
        s = dataclasses.replace(base)
        try:
            for name in _SETTING_FIELDS:
                if name in row and not _blank(row[name]):
                    setattr(s, name, _plain(row[name]))
            if "members" in row and not _blank(row["members"]):
                s.bootstrap_count = _plain(row["members"])
        except (TypeError, ValueError) as e:
            raise ValueError(f"site {site!r}: {e}") from None
        forcing = row.get("forcing")
        specs.append({
            "site": site,
            "settings": s,
            "forcing": None if _blank(forcing) else os.fspath(forcing),
            "draw_state": int(row["draw_state"]) if not _blank(row.get("draw_state")) else 1,
            "threads": int(row["threads"]) if not _blank(row.get("threads")) else None,
        })
    return specs


def _blank(x: Any) -> bool:
    return x is None or (isinstance(x, float) and np.isnan(x))


def _plain(x: Any) -> Any:
    # pandas hands out numpy scalars; a whole float from a column with gaps
    # stands for an integer there.
    if isinstance(x, np.generic):
        x = x.item()
    return x


def _run_site(spec: Dict[str, Any], forcing: Any, library: ParameterLibrary,
              threads: int) -> Result:
    f = read_forcing(spec["forcing"]) if spec["forcing"] is not None else forcing
    if f is None:
        raise ValueError(f"site {spec['site']!r}: no forcing (give one to run_sites, "
                         "or a 'forcing' file in its row)")
    t = spec["threads"] if spec["threads"] is not None else threads
    result = run(f, spec["settings"], library, draw_state=spec["draw_state"], threads=t)
    if spec["forcing"] is None:
        result.labels = None  # the caller has them: not sent back with every site
    return result


def run_sites(table: Any, forcing: Union[Forcing, PathLike, Sequence[float], None],
              parameters: Parameters, client: Any = None, *,
              settings: Optional[Settings] = None, threads: int = 1) -> "xarray.Dataset":
    """Runs one site per row of `table` and gathers them into one Dataset.

    Args:
        table: a DataFrame (or a list of dicts), one row per site: ``site``
            (its id, unique), and any of the Settings fields (``veg_frac``,
            ... ``build_frac``, ``detailed_vegetation``, ``bootstrap_count``,
            ``run_per_day_choice``), ``members`` (same as bootstrap_count),
            ``forcing`` (the site's own input file), ``draw_state`` (default
            1, as a run of qsf-batch) and ``threads``. A missing or empty cell
            keeps the value of `settings`.
        forcing: the forcing of every site without a file of its own: a
            Forcing, an input file's path, or a flux array.
        parameters: the coefficient sets of every site.
        client: a ``dask.distributed.Client``: each site is one task on its
            workers (the shared forcing and sets are sent once); without one
            the sites run here, one after another.
        settings: the settings the rows start from (default: the defaults).
        threads: ensemble threads per site (0 = one per core).

    Returns an ``xarray.Dataset`` with a ``site`` dimension in table order
    and the variables of ``Result.to_xarray`` (``G``, ``G_stdev`` on ``time``,
    ``G_daily``... on ``day``, ``G_annual``... on ``year``), with NaN where a
    site has no value at a coordinate, and each site's settings and
    ``draw_state`` after its run as variables on ``site``. Each site's numbers
    are bit for bit those of ``qsf.run`` on that site alone.
    """
    import xarray as xr

    base = settings if settings is not None else Settings()
    specs = _site_specs(table, base)
    library = _library(parameters)
    if isinstance(forcing, (str, bytes, os.PathLike)):
        forcing = read_forcing(forcing)
    if client is None:
        results = [_run_site(s, forcing, library, threads) for s in specs]
    else:
        shared_forcing, shared_library = client.scatter([forcing, library], broadcast=True)
        token = os.urandom(4).hex()
        futures = client.map(_run_site, specs, forcing=shared_forcing, library=shared_library,
                             threads=threads, pure=False,
                             key=[f"qsf-site-{i}-{token}" for i in range(len(specs))])
        results = client.gather(futures)
    shared_labels = forcing.labels if isinstance(forcing, Forcing) else None
    for s, r in zip(specs, results):
        if s["forcing"] is None:
            r.labels = shared_labels
    return combine_sites([s["site"] for s in specs], results)


_VARIABLES = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")
_FIELDS = ("step_mean", "step_stdev", "daily_mean", "daily_stdev", "annual_mean", "annual_stdev")


def combine_sites(sites: Sequence[Any], results: Sequence[Result]) -> "xarray.Dataset":
    """The results of several sites as one Dataset along ``site``."""
    import xarray as xr

    first = results[0]
    template = first.to_xarray()
    if all(_same_axes(first, r) for r in results[1:]):
        # The usual case, one forcing for all: stack the arrays under the
        # first site's coordinates.
        combined = template.drop_vars(_VARIABLES)
        for name, field in zip(_VARIABLES, _FIELDS):
            dim = template[name].dims[0]
            data = np.stack([getattr(r, field) for r in results]) if results else None
            combined[name] = xr.Variable(("site", dim), data, attrs=template[name].attrs)
    else:
        parts = []
        for r in results:
            ds = r.to_xarray()
            ds.attrs = {}
            parts.append(ds)
        combined = xr.concat(parts, dim="site", join="outer", combine_attrs="drop",
                             data_vars="all", coords="minimal", compat="override")
    combined = combined.assign_coords(site=list(sites))
    for name in _SETTING_FIELDS:
        combined[name] = ("site", [getattr(r.settings, name) for r in results])
    combined["draw_state"] = ("site", np.array([r.draw_state for r in results], dtype=np.int64))
    combined["draw_state"].attrs["long_name"] = "generator state after the site's run"
    for v in _VARIABLES:
        combined[v].encoding["_FillValue"] = template[v].encoding["_FillValue"]
    combined.attrs = {k: template.attrs[k] for k in ("Conventions", "title", "source",
                                                      "qsf_version")}
    return combined


def _same_axes(a: Result, b: Result) -> bool:
    return (len(a.step_mean) == len(b.step_mean) and len(a.daily_mean) == len(b.daily_mean)
            and len(a.annual_mean) == len(b.annual_mean)
            and a.settings.steps_per_day == b.settings.steps_per_day
            and (a.labels is b.labels or a.labels == b.labels))

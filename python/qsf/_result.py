"""The results of one run, and their pandas, xarray and netCDF forms."""

from __future__ import annotations

import datetime
import os
from typing import TYPE_CHECKING, Any, Dict, List, NamedTuple, Optional

import numpy as np
import pandas as pd

from . import _native, _time
from ._errors import (PathLike, QsfError, bytes_of, check_title, fs_bytes, fs_text,
                      refuse_same_files, text_of)
from ._settings import Settings

if TYPE_CHECKING:  # pragma: no cover
    import xarray

MISSING_VALUE: float = _native.MISSING_VALUE
UNITS = "W m-2"
_SERIES = ("step_mean", "step_stdev", "daily_mean", "daily_stdev", "annual_mean", "annual_stdev")


def to_nan(raw: np.ndarray) -> np.ndarray:
    """The marker (-9999.9, exactly) as NaN."""
    out = np.array(raw, dtype=np.float64)
    out[out == MISSING_VALUE] = np.nan
    return out


class Frames(NamedTuple):
    """The three tables of ``Result.to_pandas``."""

    steps: pd.DataFrame
    daily: pd.DataFrame
    annual: pd.DataFrame


class Attribution(NamedTuple):
    """The ensemble's limit for infinitely many members, from
    ``Result.attribution()``: per step (when asked for), per day and per
    365-day year, a DataFrame indexed as ``Result.to_pandas()`` with ``G`` and
    ``G_stdev`` (the limit of the mean and of the standard deviation across
    members), ``G_standard_error`` (the Monte-Carlo standard error of the
    run's mean: the limit standard deviation over the square root of the
    members) and one
    ``share_TAG`` column per taking-part class: its part of the variance
    (they sum to 1 where there is spread, and are 0 where there is none).
    NaN where missing."""

    classes: List[str]
    steps: Optional[pd.DataFrame]
    daily: pd.DataFrame
    annual: pd.DataFrame


class Result:
    """The results of one run: across-member mean and sample standard
    deviation of G per step, per complete day and per complete 365-day year.

    The six series are float arrays with NaN where the result files say
    -9999.900000. ``draw_state`` is the generator state after the run: pass it
    as the next run's ``draw_state`` to continue the sequence as the desktop
    program does from one run to the next.
    """

    step_mean: np.ndarray
    step_stdev: np.ndarray
    daily_mean: np.ndarray
    daily_stdev: np.ndarray
    annual_mean: np.ndarray
    annual_stdev: np.ndarray

    def __init__(self, raw: tuple, settings: Settings, labels: Optional[List[str]],
                 draw_state: int, initial_draw_state: int) -> None:
        # As the engine gave them, marker included: the files are written from these.
        self._raw = tuple(np.asarray(a, dtype=np.float64) for a in raw)
        for name, a in zip(_SERIES, self._raw):
            setattr(self, name, to_nan(a))
        self.settings = settings
        self.labels = labels
        self.draw_state = int(draw_state)
        self.initial_draw_state = int(initial_draw_state)
        self._inputs: Optional[tuple] = None  # (flux with the marker, library lists)
        # The files the run read, where it read files ("input file": path,
        # "parameter file", "settings file"); a writer never writes over them.
        self.sources: Dict[str, Optional[str]] = {}
        # The checks' warnings of the run (qsf.run, qsf.run_files), as warned.
        self.warnings: List[str] = []

    def __getstate__(self) -> Dict[str, Any]:
        # The NaN copies are made again on arrival: half the bytes to send
        # from a worker. The run's inputs stay behind too.
        state = dict(self.__dict__)
        for name in _SERIES:
            state.pop(name, None)
        state.pop("_inputs", None)
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)
        self._inputs = None
        for name, a in zip(_SERIES, self._raw):
            setattr(self, name, to_nan(a))

    def __repr__(self) -> str:
        return (f"Result({len(self.step_mean)} steps, {len(self.daily_mean)} days, "
                f"{len(self.annual_mean)} years, {self.settings.bootstrap_count} members, "
                f"draw_state={self.draw_state})")

    # --- time ----------------------------------------------------------------
    def _times(self) -> Optional[pd.DatetimeIndex]:
        if self.labels is None:
            return None
        return _time.parse_dates(self.labels[:len(self.step_mean)])

    def _indexes(self):
        times = self._times()
        d = self.settings.steps_per_day
        steps = (times.rename("time") if times is not None
                 else pd.RangeIndex(1, len(self.step_mean) + 1, name="step"))
        days = _time.index_of(times, len(self.daily_mean), d, "day", "day")
        years = _time.index_of(times, len(self.annual_mean), d * 365, "year", "year")
        return steps, days, years

    # --- pandas --------------------------------------------------------------
    def to_pandas(self) -> Frames:
        """Three DataFrames with columns ``G`` and ``G_stdev`` (W m-2, NaN where
        missing): per step indexed by ``time`` where the labels are dates (else
        by ``step`` number from 1), per day and per 365-day year indexed by
        their first step's date (else by their number from 1). Units and
        descriptions are in each frame's ``.attrs``."""
        steps, days, years = self._indexes()
        out = []
        for index, mean, stdev, what in (
                (steps, self.step_mean, self.step_stdev, "per step"),
                (days, self.daily_mean, self.daily_stdev, "daily mean"),
                (years, self.annual_mean, self.annual_stdev, "365-day annual mean")):
            df = pd.DataFrame({"G": mean, "G_stdev": stdev}, index=index)
            df.attrs = {
                "units": {"G": UNITS, "G_stdev": UNITS},
                "long_name": {"G": f"heat flux G, {what}, mean across ensemble members",
                              "G_stdev": f"heat flux G, {what}, sample standard deviation "
                                         "across ensemble members"},
                "qsf_version": _native.VERSION,
            }
            out.append(df)
        return Frames(*out)

    # --- xarray and netCDF ---------------------------------------------------
    def to_xarray(self) -> "xarray.Dataset":
        """One Dataset with the per-step series on ``time``, the daily ones on
        ``day`` and the annual ones on ``year`` (dates where the labels are
        dates, else numbers from 1), with CF attributes (``units``,
        ``long_name``, ``cell_methods``; ``_FillValue`` -9999.9 in the
        encoding, so a netCDF file marks missing values as the CSV files do),
        and the settings, the draw states and the version as global
        attributes."""
        import xarray as xr

        steps, days, years = self._indexes()
        ds = xr.Dataset(coords={"time": steps.rename("time").values,
                                "day": days.values, "year": years.values})
        for name, index, what in (("time", steps, "time of the step"),
                                  ("day", days, "first step of the day"),
                                  ("year", years, "first step of the 365-day year")):
            if isinstance(index, pd.DatetimeIndex):
                ds[name].attrs = {"standard_name": "time", "long_name": what}
            else:
                ds[name].attrs = {"long_name": f"{name if name != 'time' else 'step'} number"}
        variables = (
            ("G", "time", self.step_mean, "heat flux G per step, mean across members", None),
            ("G_stdev", "time", self.step_stdev,
             "heat flux G per step, sample standard deviation across members", None),
            ("G_daily", "day", self.daily_mean, "daily mean heat flux G, mean across members",
             "day"),
            ("G_daily_stdev", "day", self.daily_stdev,
             "daily mean heat flux G, sample standard deviation across members", "day"),
            ("G_annual", "year", self.annual_mean,
             "365-day annual mean heat flux G, mean across members", "year"),
            ("G_annual_stdev", "year", self.annual_stdev,
             "365-day annual mean heat flux G, sample standard deviation across members",
             "year"),
        )
        for name, dim, values, long_name, period in variables:
            attrs = {"units": UNITS, "long_name": long_name}
            if period is not None:
                attrs["cell_methods"] = (f"{period}: mean (comment: each member's mean over "
                                         f"the {period}'s steps that are not missing)")
            ds[name] = xr.Variable((dim,), values, attrs=attrs)
            ds[name].encoding["_FillValue"] = MISSING_VALUE
        attrs: Dict[str, Any] = {
            "Conventions": "CF-1.8",
            "title": "QSF: modelled heat flux G",
            "source": f"qsf {_native.VERSION}",
            "history": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} "
                       f"qsf {_native.VERSION}",
            "qsf_version": _native.VERSION,
            "qsf_draw_state_before": self.initial_draw_state,
            "qsf_draw_state_after": self.draw_state,
            "qsf_steps_per_day": self.settings.steps_per_day,
        }
        for key, value in self.settings._attributes().items():
            attrs[f"qsf_{key}"] = value
        ds.attrs = attrs
        return ds

    def to_netcdf(self, path: PathLike) -> None:
        """Writes ``to_xarray()`` as a netCDF-4 file."""
        self.to_xarray().to_netcdf(fs_text(path), engine="netcdf4")

    # --- attribution ---------------------------------------------------------
    def attribution(self, steps: bool = False) -> Attribution:
        """Where the spread comes from: the exact limit of this run's
        statistics for infinitely many members (no draws), with each
        taking-part class's share of the variance; see ``Attribution``.
        `steps` adds the per-step table (as long as the series). Needs the
        run's inputs, which a Result keeps until it is pickled (a Result
        from a Dask worker has none: run ``attribution`` there)."""
        if self._inputs is None:
            raise ValueError("this Result no longer has its run's inputs (it was pickled)")
        flux, lists = self._inputs
        tags, *kinds = _native.attribution(flux, self.settings._to_native(), lists, bool(steps))
        indexes = self._indexes()
        frames = []
        k = self.settings.bootstrap_count
        for (mean, stdev, shares), index, want in zip(kinds, indexes, (steps, True, True)):
            if not want:
                frames.append(None)
                continue
            limit_sd = to_nan(stdev)
            columns = {"G": to_nan(mean), "G_stdev": limit_sd,
                       "G_standard_error": limit_sd / np.sqrt(k)}
            for tag, row in zip(tags, shares):
                columns[f"share_{tag}"] = to_nan(row)
            df = pd.DataFrame(columns, index=index)
            df.attrs = {"units": {"G": UNITS, "G_stdev": UNITS, "G_standard_error": UNITS,
                                  **{f"share_{t}": "1" for t in tags}}}
            frames.append(df)
        return Attribution(list(tags), *frames)

    # --- the program's own files ---------------------------------------------
    def write(self, outdir: PathLike, title: str) -> None:
        """Writes the three result files and the settings echo into the folder
        `outdir`, named after `title` (``TITLE_qsf.hourly.csv``, ...), as a run
        of the program writes them: byte for byte the same for the same
        results. Without labels the step file's dates are empty.

        As qsf-batch's ``--title``, `title` must not be empty nor hold a
        folder (ValueError). A file to write that is one of the files the run
        read (by device and inode, not spelling) is a ValueError naming both,
        and nothing is written."""
        check_title(title)
        folder = fs_text(outdir)
        refuse_same_files([("result file", os.path.join(folder, title + suffix))
                           for suffix in _native.FILE_SUFFIXES], self.sources)
        labels = [bytes_of(x) for x in (self.labels or [])]
        ok, messages = _native.write_files(fs_bytes(outdir), bytes_of(title), labels,
                                           list(self._raw), self.settings._to_native())
        if not ok:
            raise QsfError(messages, fs_text(outdir), "write")

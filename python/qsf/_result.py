"""The results of one run, and their pandas, xarray and netCDF forms."""

from __future__ import annotations

import datetime
import os
from typing import TYPE_CHECKING, Any, Dict, List, NamedTuple, Optional

import numpy as np

from . import _native, _time
from ._errors import (PathLike, QsfError, bytes_of, check_title, fs_bytes, fs_text,
                      refuse_same_files, text_of)
from ._settings import Settings

if TYPE_CHECKING:  # pragma: no cover
    import pandas as pd
    import xarray

MISSING_VALUE: float = _native.MISSING_VALUE
UNITS = "W m-2"
# The native module's named result series, in its order.
_SERIES = _native.ResultSeries._fields


G_SIGN = ("G is positive into the surface (heat taken up and stored) and negative out of "
          "it (stored heat given off)")
# Per-run values on the day and year axes (a template built from another
# run's Result must drop or refill them).
VALID_STEP_VARIABLES = ("day_valid_steps", "year_valid_steps")


def command_line() -> str:
    """The command that runs this process, as a shell would take it."""
    import shlex
    import sys

    argv = [a for a in sys.argv if a is not None]
    if not argv or argv == [""] or argv[0] in ("", "-c"):
        return "python " + shlex.join(argv) if argv else "python"
    return shlex.join([os.path.basename(sys.executable) or "python", *argv])


def sha256_of(path: Optional[str]) -> Optional[str]:
    """The file's SHA-256 (hex), None where it cannot be read or is not a
    regular file (a pipe the run read is gone, and opening it again would
    wait for a writer)."""
    import hashlib
    import stat

    if not path:
        return None
    h = hashlib.sha256()
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError:
        return None
    return h.hexdigest()


def parameter_comments(path: str) -> "List[tuple]":
    """(tag, comment) of every set line of a parameter file that carries a
    ``//`` comment, in file order; lines are taken as the reader takes them
    (a tag at the first byte, pieces of at most 254 bytes). Empty where the
    file cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    out = []
    tags = [t.encode() for t in _native.CLASS_TAGS]
    for line in data.split(b"\n"):
        piece = line[:254].rstrip(b"\r")
        if len(piece) < 1 or piece.startswith(b"//"):
            continue
        tag = next((t for t in tags if piece.startswith(t)), None)
        if tag is None or b"//" not in piece:
            continue
        comment = piece.split(b"//", 1)[1].strip()
        out.append((tag.decode(), text_of(comment)))
    return out


def _zone(utc_offset: Optional[str], record: Optional[dict]) -> "tuple[Optional[str], str]":
    """The labels' UTC offset, from the argument or the import record, and
    the comment the time axis carries when it is not known."""
    offset = _time.utc_offset_text(utc_offset)
    if offset is None and record is not None and record.get("utc_offset"):
        try:
            offset = _time.utc_offset_text(record["utc_offset"])
        except ValueError:
            offset = None
    if offset is not None:
        return offset, ""
    why = ("the import record beside the input file does not state it" if record is not None
           else "no import record beside the input file, and no utc_offset given")
    return None, ("the labels' time zone is not known (" + why + "): the times are the "
                  "labels' own clock, which a CF reader takes for UTC")


def time_axes(times: "Optional[pd.DatetimeIndex]", steps_per_day: int, steps: int, days: int,
              years: int, *, step_labels: Optional[str] = None,
              record: Optional[dict] = None) -> "xarray.Dataset":
    """The coordinates of a run's series: ``time``, ``day``, ``year`` (the
    step labels as dates and each period's first step, or numbers from 1
    where the labels are not all dates), ``time_bnds``, ``day_bnds`` and
    ``year_bnds`` (start and end; where there are dates), and
    ``day_first_step``, ``day_last_step``, ``year_first_step``,
    ``year_last_step`` (step numbers from 1). For any output on these axes
    (one site, many, a grid); ``encode_cf`` turns it into a file's form."""
    import pandas as pd
    import xarray as xr

    if step_labels not in (None, "end", "start"):
        raise ValueError(f"step_labels must be 'end' or 'start', not {step_labels!r}")
    per_year = steps_per_day * 365
    ds = xr.Dataset()
    counts = {"day": (days, steps_per_day), "year": (years, per_year)}
    if times is not None and len(times) >= steps:
        times = pd.DatetimeIndex(times[:steps])
        marks, said = (step_labels, True) if step_labels else (
            ("end", True) if record is not None else
            _time.step_marks(times, steps_per_day) if steps else ("end", True))
        step = pd.Timedelta(minutes=1440 // steps_per_day)
        starts = times - step if marks == "end" else times
        ends = times if marks == "end" else times + step
        ds = ds.assign_coords(time=("time", times.values))
        ds["time"].attrs = {"standard_name": "time", "axis": "T", "bounds": "time_bnds",
                            "long_name": f"time of the step (its label: the step's {marks})"}
        if not said:
            ds["time"].attrs["qsf_step_labels_note"] = (
                "the first label is neither midnight nor one step after it, so whether labels "
                "mark step ends or starts is not known: taken as ends, as qsf-import writes "
                "them")
        ds["time_bnds"] = xr.Variable(("time", "nv"), np.stack([starts.values, ends.values], 1))
        for name, (count, every) in counts.items():
            first = np.arange(count) * every
            ds = ds.assign_coords({name: (name, times.values[first])})
            ds[name].attrs = {"standard_name": "time", "bounds": f"{name}_bnds",
                              "long_name": f"first step of the {'day' if name == 'day' else '365-day year'}"}
            ds[f"{name}_bnds"] = xr.Variable(
                (name, "nv"), np.stack([starts.values[first],
                                        ends.values[first + every - 1]], 1).reshape(count, 2))
    else:
        ds = ds.assign_coords(time=("time", np.arange(1, steps + 1)))
        ds["time"].attrs = {"long_name": "step number"}
        for name, (count, _) in counts.items():
            ds = ds.assign_coords({name: (name, np.arange(1, count + 1))})
            ds[name].attrs = {"long_name": f"{name} number"}
    for name, (count, every) in counts.items():
        first = np.arange(count, dtype=np.int64) * every + 1
        what = "day" if name == "day" else "365-day year"
        ds[f"{name}_first_step"] = xr.Variable((name,), first, attrs={
            "long_name": f"first step of the {what} (step number from 1, as the step file counts)",
            "units": "1"})
        ds[f"{name}_last_step"] = xr.Variable((name,), first + every - 1, attrs={
            "long_name": f"last step of the {what} (step number from 1, as the step file counts)",
            "units": "1"})
    return ds


def encode_cf(ds: "xarray.Dataset", utc_offset: Optional[str] = None) -> "xarray.Dataset":
    """A copy of a Dataset on the package's axes (``time_axes``) in the form a
    CF reader places right: every date coordinate and bounds variable as
    whole minutes since the first step's label, the labels' UTC offset in
    the units (``minutes since 2019-01-01 00:30:00 +01:00``; by default the
    Dataset's ``qsf_utc_offset`` attribute, none where unknown), bounds and
    coordinates without a fill value, G's fill value the marker. Write the
    result with ``to_netcdf`` or ``to_zarr``; ``xarray.decode_cf`` of it
    gives the times in UTC."""
    import pandas as pd

    out = ds.copy()
    offset = utc_offset if utc_offset is not None else ds.attrs.get("qsf_utc_offset")
    offset = None if offset in (None, "unknown") else _time.utc_offset_text(offset)
    dated = [n for n in ("time", "day", "year", "time_bnds", "day_bnds", "year_bnds")
             if n in out.variables and out[n].dtype.kind == "M"]
    reference = None
    for n in ("time", "day", "year"):
        if n in dated and out.sizes[n] > 0:
            reference = pd.Timestamp(out[n].values[0])
            break
    for n in dated:
        if reference is None:
            minutes = np.zeros(out[n].shape, dtype=np.int64)
            ref = pd.Timestamp("1970-01-01")
        else:
            ref = reference
            delta = (out[n].values - np.datetime64(ref, "ns")).astype("timedelta64[s]")
            seconds = delta.astype(np.int64)
            minutes = seconds // 60 if np.all(seconds % 60 == 0) else seconds / 60.0
        units = f"minutes since {ref:%Y-%m-%d %H:%M:%S}" + (f" {offset}" if offset else "")
        attrs = dict(out[n].attrs)
        encoding = {"_FillValue": None}
        if n.endswith("_bnds"):
            attrs = {}  # CF: bounds take their coordinate's units and calendar
        else:
            attrs["units"] = units
            attrs["calendar"] = "standard"
        out[n] = out[n].copy(data=minutes)
        out[n].attrs = attrs
        out[n].encoding = encoding
        if n.endswith("_bnds"):
            # Readers that do not follow `bounds` still see the units.
            out[n].attrs = {"units": units, "calendar": "standard"}
    for n in out.variables:
        if n not in dated and out[n].dtype.kind in "iu":
            out[n].encoding.setdefault("_FillValue", None)
        elif n in ("time", "day", "year") and n not in dated:
            out[n].encoding["_FillValue"] = None
    return out


# The netCDF variables of the six series, in the order of _SERIES.
_VARIABLE_NAMES = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")
# A series the native module adds needs its variable name here.
assert len(_VARIABLE_NAMES) == len(_SERIES), "a result series without a netCDF variable name"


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
    NaN where missing. ``first_step``, ``last_step``, ``first_label`` and
    ``last_label`` name the steps each row holds, as in the attribution
    file."""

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
        self.digests: Dict[str, str] = {}  # SHA-256 of those files, as read
        self.command: Optional[str] = None  # the call that made the result
        self._taking_part: List[str] = []  # tags of the classes that took part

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
    def _times(self) -> "Optional[pd.DatetimeIndex]":
        if self.labels is None:
            return None
        return _time.parse_dates(self.labels[:len(self.step_mean)])

    def _indexes(self):
        import pandas as pd

        times = self._times()
        d = self.settings.steps_per_day
        steps = (times.rename("time") if times is not None
                 else pd.RangeIndex(1, len(self.step_mean) + 1, name="step"))
        days = _time.index_of(times, len(self.daily_mean), d, "day", "day")
        years = _time.index_of(times, len(self.annual_mean), d * 365, "year", "year")
        return steps, days, years

    def _periods(self) -> "Dict[str, Dict[str, np.ndarray]]":
        """Per day and per year: its first and last step (numbers from 1, as
        the step file counts them) and how many of its steps have a value
        (not missing; a NaN step is a value, as the run averages it)."""
        valid = self._raw[0] != MISSING_VALUE
        out = {}
        for name, count, every in (("day", len(self.daily_mean), self.settings.steps_per_day),
                                   ("year", len(self.annual_mean),
                                    self.settings.steps_per_day * 365)):
            first = np.arange(count, dtype=np.int64) * every + 1
            out[name] = {"first_step": first, "last_step": first + every - 1,
                         "valid_steps": valid[:count * every].reshape(count, every)
                         .sum(axis=1).astype(np.int64)}
        return out

    def _every(self, period: Optional[str]) -> int:
        return {None: 1, "day": 1, "year": 365}[period] * (
            1 if period is None else self.settings.steps_per_day)

    def _step_columns(self, count: int, every: int) -> Dict[str, Any]:
        """Which steps each of `count` rows of `every` steps holds: numbers
        from 1 and, where there are labels, their labels."""
        first = np.arange(count, dtype=np.int64) * every + 1
        columns: Dict[str, Any] = {"first_step": first, "last_step": first + every - 1}
        if self.labels is not None:
            n = len(self.labels)
            columns["first_label"] = [self.labels[i - 1] if i <= n else "" for i in first]
            columns["last_label"] = [self.labels[i - 1] if i <= n else ""
                                     for i in first + every - 1]
        return columns

    def import_record(self) -> Optional[dict]:
        """The import record beside the run's input file
        (``<title>.import.json``, as qsf-import writes it), or None."""
        path = self.sources.get("input file")
        if not path:
            return None
        return _time.import_record(path, text_of(_native.file_title(bytes_of(path))))

    # --- pandas --------------------------------------------------------------
    def to_pandas(self) -> Frames:
        """Three DataFrames with columns ``G`` and ``G_stdev`` (W m-2, NaN where
        missing): per step indexed by ``time`` where the labels are dates (else
        by ``step`` number from 1), per day and per 365-day year indexed by
        their first step's date (else by their number from 1). The daily and
        annual frames also say which steps each row holds: ``first_step`` and
        ``last_step`` (step numbers from 1, as the step file counts them),
        ``first_label`` and ``last_label`` (those steps' labels, where there
        are labels) and ``valid_steps`` (how many of them have a value). Units
        and descriptions are in each frame's ``.attrs``."""
        import pandas as pd

        steps, days, years = self._indexes()
        periods = self._periods()
        out = []
        for index, mean, stdev, what, period in (
                (steps, self.step_mean, self.step_stdev, "per step", None),
                (days, self.daily_mean, self.daily_stdev, "daily mean", "day"),
                (years, self.annual_mean, self.annual_stdev, "365-day annual mean", "year")):
            columns: Dict[str, Any] = {"G": mean, "G_stdev": stdev}
            if period is not None:
                columns["valid_steps"] = periods[period]["valid_steps"]
                columns.update(self._step_columns(len(mean), self._every(period)))
            df = pd.DataFrame(columns, index=index)
            df.attrs = {
                "units": {"G": UNITS, "G_stdev": UNITS},
                "long_name": {"G": f"heat flux G, {what}, mean across ensemble members",
                              "G_stdev": f"heat flux G, {what}, sample standard deviation "
                                         "across ensemble members"},
                "comment": {"G": G_SIGN},
                "qsf_version": _native.VERSION,
            }
            out.append(df)
        return Frames(*out)

    # --- xarray and netCDF ---------------------------------------------------
    def to_xarray(self, *, utc_offset: Optional[str] = None,
                  step_labels: Optional[str] = None) -> "xarray.Dataset":
        """One Dataset with the per-step series on ``time``, the daily ones on
        ``day`` and the annual ones on ``year``, and what a CF reader needs
        to place them; ``to_netcdf`` writes it.

        The coordinates are the labels as dates (their own clock, naive),
        where every label is a date, else numbers from 1; ``day`` and
        ``year`` are the date of their first step. ``time_bnds``,
        ``day_bnds`` and ``year_bnds`` hold each step's, day's and year's
        start and end, ``day_first_step``/``day_last_step`` (and the
        year's) the step numbers each holds, ``day_valid_steps`` and
        ``year_valid_steps`` how many of them have a value. G variables
        carry CF ``units``, ``long_name``, ``cell_methods``, a ``comment``
        with the sign of G and ``_FillValue`` -9999.9 in the encoding.

        `utc_offset` ("+01:00") is the zone of the labels; by default the
        ``utc_offset`` of the import record beside the input file, else
        unknown (and said so). `step_labels` is "end" (each label the end
        of its step, as qsf-import writes them) or "start"; by default the
        import record's "end", else what the first label says (midnight:
        starts; one step after midnight: ends; otherwise ends, said in a
        comment). Global attributes: the settings, draw states, version,
        ``references`` (the studies the parameter file names beside the
        sets that took part), the input and parameter files' SHA-256 and
        ``history`` with the command."""
        import xarray as xr

        record = self.import_record()
        offset, zone_note = _zone(utc_offset, record)
        axes = time_axes(self._times(), self.settings.steps_per_day, len(self.step_mean),
                         len(self.daily_mean), len(self.annual_mean),
                         step_labels=step_labels, record=record)
        ds = axes
        periods = self._periods()
        for period in ("day", "year"):
            ds[f"{period}_valid_steps"] = xr.Variable(
                (period,), periods[period]["valid_steps"],
                attrs={"long_name": f"steps of the {period} with a value (not missing)",
                       "standard_name": "number_of_observations", "units": "1"})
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
            attrs = {"units": UNITS, "long_name": long_name, "comment": G_SIGN}
            if period is not None:
                attrs["cell_methods"] = (f"{period}: mean (comment: each member's mean over "
                                         f"the {period}'s steps that are not missing)")
                attrs["ancillary_variables"] = f"{period}_valid_steps"
            ds[name] = xr.Variable((dim,), values, attrs=attrs)
            ds[name].encoding["_FillValue"] = MISSING_VALUE
        attrs: Dict[str, Any] = {
            "Conventions": "CF-1.8",
            "title": "QSF: modelled heat flux G",
            "source": f"qsf {_native.VERSION}",
            "history": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} "
                       f"{self.command or command_line()} (qsf {_native.VERSION})",
            "qsf_version": _native.VERSION,
            "qsf_draw_state_before": self.initial_draw_state,
            "qsf_draw_state_after": self.draw_state,
            "qsf_steps_per_day": self.settings.steps_per_day,
            "qsf_utc_offset": offset if offset is not None else "unknown",
        }
        if zone_note:
            ds["time"].attrs["comment"] = zone_note
        references = self._references()
        if references:
            attrs["references"] = references
        for what, key in (("input file", "input"), ("parameter file", "parameters"),
                          ("settings file", "settings")):
            path = self.sources.get(what)
            if path:
                attrs[f"qsf_{key}_file"] = path
                digest = self.digests.get(what)
                if digest:
                    attrs[f"qsf_{key}_sha256"] = digest
        if record is not None:
            attrs["qsf_import_record"] = os.path.join(
                os.path.dirname(self.sources["input file"]),
                text_of(_native.file_title(bytes_of(self.sources["input file"])))
                + ".import.json")
        for key, value in self.settings._attributes().items():
            attrs[f"qsf_{key}"] = value
        ds.attrs = attrs
        return ds

    def to_netcdf(self, path: PathLike, *, utc_offset: Optional[str] = None,
                  step_labels: Optional[str] = None) -> None:
        """Writes ``to_xarray()`` as a netCDF-4 file, CF-encoded
        (``encode_cf``): times in minutes since the first label, with the
        labels' UTC offset in the units where it is known. A path that is
        one of the files the run read is a ValueError naming both."""
        refuse_same_files([("netCDF file", path)], self.sources)
        out = encode_cf(self.to_xarray(utc_offset=utc_offset, step_labels=step_labels))
        # The run's own values, marker included, with the marker as the fill
        # value: a NaN the run carried (a nan in the input) stays NaN in the
        # file instead of becoming missing, as in the CSV files.
        for name, raw in zip(_VARIABLE_NAMES, self._raw):
            out[name] = out[name].copy(data=raw)
            out[name].encoding.pop("_FillValue", None)
            out[name].attrs["_FillValue"] = MISSING_VALUE
        out.to_netcdf(fs_text(path), engine="netcdf4")

    def _references(self) -> Optional[str]:
        """The studies named beside the sets of the classes that took part,
        one line each ("PAVE: Doll et al. 1985; concrete; ..."), in file
        order; None where the parameter file names none (or the sets did
        not come from a file)."""
        path = self.sources.get("parameter file")
        if not path:
            return None
        comments = parameter_comments(path)
        if not comments:
            return None
        taking = set(self._taking_part)
        lines = [f"{tag}: {text}" for tag, text in comments if tag in taking and text]
        unique = list(dict.fromkeys(lines))
        return "\n".join(unique) if unique else None

    # --- attribution ---------------------------------------------------------
    def attribution(self, steps: bool = False) -> Attribution:
        """Where the spread comes from: the exact limit of this run's
        statistics for infinitely many members (no draws), with each
        taking-part class's share of the variance; see ``Attribution``.
        `steps` adds the per-step table (as long as the series). Needs the
        run's inputs, which a Result keeps until it is pickled (a Result
        from a Dask worker has none: run ``attribution`` there)."""
        import pandas as pd

        if self._inputs is None:
            raise ValueError("this Result no longer has its run's inputs (it was pickled)")
        flux, lists = self._inputs
        tags, *kinds = _native.attribution(flux, self.settings._to_native(), lists, bool(steps))
        indexes = self._indexes()
        frames = []
        k = self.settings.bootstrap_count
        for (mean, stdev, shares), index, want, period in zip(kinds, indexes, (steps, True, True),
                                                               (None, "day", "year")):
            if not want:
                frames.append(None)
                continue
            limit_sd = to_nan(stdev)
            columns = {"G": to_nan(mean), "G_stdev": limit_sd,
                       "G_standard_error": limit_sd / np.sqrt(k)}
            for tag, row in zip(tags, shares):
                columns[f"share_{tag}"] = to_nan(row)
            columns.update(self._step_columns(len(mean), self._every(period)))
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

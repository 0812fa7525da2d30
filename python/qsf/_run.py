"""Reading the program's files, and runs."""

from __future__ import annotations

import csv
import numbers
import os
import warnings
from typing import TYPE_CHECKING, Any, List, Mapping, Optional, Sequence, Union

import sys

import numpy as np

from . import _native, _time
from ._errors import (PathLike, QsfError, QsfWarning, bytes_of, fs_bytes, fs_text,
                      refuse_same_files, text_of)
from ._forcing import Forcing
from ._parameters import ParameterLibrary
from ._result import MISSING_VALUE, UNITS, Result, command_line, sha256_of, to_nan
from ._settings import Settings

if TYPE_CHECKING:  # pragma: no cover
    import pandas

Parameters = Union[ParameterLibrary, Mapping[str, Any], PathLike]


def read_forcing(path: PathLike) -> Forcing:
    """Reads an input file (two header lines, then ``label,flux`` rows) with
    the program's own reader and rules; "#N/A" becomes NaN and is marked in
    ``Forcing.missing`` (a ``nan`` field is NaN but not missing).

    Raises QsfError ("Input file could not opened.") when the file cannot be
    opened, and, as qsf-batch does, when it is a file in a layout qsf-import
    reads (a flux network's or a logger's: the message names the qsf-import
    command); no other content is an error. What only the file's text shows
    (a field not wholly a number, which reads as its numeric prefix or 0, a
    header line that is data, a zero byte) gives a ``qsf.QsfWarning`` each, as
    qsf-batch's checks word it, kept in ``Forcing.text_warnings``; a run of the
    Forcing carries them into its result's ``warnings`` (and ``strict`` stops
    at them)."""
    ok, labels, flux, messages, refusal, text_warnings = _native.read_forcing(fs_bytes(path))
    if not ok:
        raise QsfError(messages, fs_text(path), "read")
    if refusal is not None:
        raise QsfError([refusal], fs_text(path), "check")
    flux = np.asarray(flux, dtype=np.float64)
    forcing = Forcing([text_of(x) for x in labels], to_nan(flux), fs_text(path),
                      missing=flux == MISSING_VALUE)
    forcing.sha256 = sha256_of(forcing.path)
    forcing.text_warnings = list(text_warnings)
    for line in forcing.text_warnings:
        warnings.warn(line, QsfWarning, stacklevel=2)
    return forcing


def read_parameters(path: PathLike) -> ParameterLibrary:
    """Reads a parameter file (``TAG a1 a2 a3`` lines, ``//`` comments) with
    the program's own reader and rules.

    Raises QsfError when the file cannot be opened, or with the program's
    "In consistent parameter num. [line : N;  Num : K]" at the first set line
    that does not hold three numbers."""
    ok, lists, messages = _native.read_parameters(fs_bytes(path))
    if not ok:
        raise QsfError(messages, fs_text(path), "read")
    library = ParameterLibrary._from_native(lists)
    library.path = fs_text(path)
    library.sha256 = sha256_of(library.path)
    return library


def load_settings(path: PathLike, base: Optional[Settings] = None) -> Settings:
    """Reads a settings file over `base` (default: the defaults), as the
    desktop program's Load Setting does: each ``key:value`` line it knows
    sets its value (``atof``/``atoi`` rules, the last line of a key wins),
    other lines are ignored, and no range is checked. Raises QsfError when
    the file cannot be read."""
    start = (base if base is not None else Settings())._to_native()
    ok, values, messages = _native.load_settings(fs_bytes(path), start)
    if not ok:
        raise QsfError(messages, fs_text(path), "read")
    return Settings._from_native(values)


def save_settings(settings: Settings, path: PathLike) -> None:
    """Writes the twelve lines of a settings file, as Save Setting does.
    Raises QsfError when the file cannot be written."""
    ok, messages = _native.save_settings(fs_bytes(path), settings._to_native())
    if not ok:
        raise QsfError(messages, fs_text(path), "write")


def _pandas() -> Any:
    """pandas where the caller has imported it, else None: an object can be
    a pandas one only then, and the package does not pay for the import."""
    return sys.modules.get("pandas")


def _flux_array(flux: Any) -> np.ndarray:
    pd = _pandas()
    if pd is not None and isinstance(flux, (pd.Series, pd.api.extensions.ExtensionArray)) \
            and pd.api.types.is_numeric_dtype(flux.dtype) \
            and not pd.api.types.is_bool_dtype(flux.dtype):
        # Nullable columns (Float64, Int64): their pd.NA is missing too.
        flux = flux.to_numpy(dtype=np.float64, na_value=np.nan)
    a = np.asarray(flux)
    if a.dtype.kind == "O":
        if any(isinstance(x, (str, bytes)) for x in a.ravel()):
            raise ValueError("flux must hold numbers, not text")
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError) as e:
            raise ValueError(f"flux must hold numbers: {e}") from None
    elif a.dtype.kind not in "iuf":
        raise ValueError(f"flux must hold numbers, not {a.dtype} values")
    if a.ndim != 1:
        raise ValueError(f"flux must be one-dimensional (one value per step), "
                         f"not of shape {a.shape}")
    a = np.array(a, dtype=np.float64)
    # NaN is missing; the engine knows missing values by the marker only.
    a[np.isnan(a)] = MISSING_VALUE
    return a


def _labels_of_index(index: Any) -> Optional[list]:
    pd = _pandas()
    if isinstance(index, pd.DatetimeIndex):
        return list(index.strftime("%Y/%m/%d %H:%M"))
    return None


def _library(parameters: Parameters) -> ParameterLibrary:
    if isinstance(parameters, ParameterLibrary):
        return parameters
    if isinstance(parameters, Mapping):
        return ParameterLibrary(parameters)
    if isinstance(parameters, (str, bytes, os.PathLike)):
        return read_parameters(parameters)
    raise TypeError("parameters must be a ParameterLibrary, a dict {tag: [(a1, a2, a3), ...]} "
                    "or a parameter file's path, not " + type(parameters).__name__)


def _draw_state(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) \
            or not 0 <= int(value) < 2**32:
        raise ValueError(f"draw_state must be a whole number from 0 to 2**32 - 1, not {value!r}")
    return int(value)


def _threads(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) \
            or not 0 <= int(value) <= 4096:
        raise ValueError(f"threads must be a whole number from 0 (one per core) to 4096, "
                         f"not {value!r}")
    return int(value)


def run(flux: Any, settings: Settings, parameters: Parameters, *, draw_state: int = 1,
        threads: int = 0, labels: Optional[Sequence[str]] = None,
        strict: bool = False) -> Result:
    """One run of the bootstrap ensemble on a driving-flux series.

    Args:
        flux: one value per step (W m-2): any 1-D array-like of numbers, a
            pandas Series (a DatetimeIndex gives the labels), or a Forcing
            from ``read_forcing`` (which brings its labels). NaN is missing,
            except in a Forcing, whose ``missing`` mask says which values
            are (a file's ``nan`` field is a value, as in qsf-batch).
        settings: the fractions, detailed vegetation, members and steps a day
            (``parameter_path`` is not used: the sets come from `parameters`).
        parameters: a ParameterLibrary, a dict ``{"TREE": [(a1, a2, a3), ...]}``
            or a parameter file's path.
        draw_state: the generator state the draws start from. 1 is the state
            of a freshly started program, so the default run draws what
            ``qsf-batch`` draws; the state after the run is in the result.
        threads: worker threads, 0 = one per core; the results are the same
            bits for every count.
        labels: one time label per step (for the result's time index and the
            step file); at least as many as steps.
        strict: raise QsfError instead of running when the checks warn, as
            ``qsf-batch --strict`` does.

    The run's own checks look at the values as qsf-batch's look at a file's
    (a flux that is not finite or looks like a missing-value marker, labels
    that do not step as the run assumes, a class with a share but no set):
    each warning is a ``qsf.QsfWarning`` and is kept in the result's
    ``warnings``. The fraction sum is checked as the program checks it, and a
    failure raises QsfError with its message, as does a library with no set
    for any class of the run. Values the dialog refuses raise ValueError.
    Ctrl+C stops the run with KeyboardInterrupt; running out of memory raises
    MemoryError. The interpreter is free for other threads while it runs.
    """
    if not isinstance(settings, Settings):
        raise TypeError(f"settings must be a qsf.Settings, not {type(settings).__name__}")
    settings.check()
    text_warnings: List[str] = []
    if isinstance(flux, Forcing):
        if labels is None:
            labels = flux.labels
        values = flux.engine_flux()
        text_warnings = list(flux.text_warnings)
        if strict and text_warnings:
            raise QsfError(text_warnings, flux.path, "check")
    else:
        pd = _pandas()
        if pd is not None and isinstance(flux, pd.Series) and labels is None:
            labels = _labels_of_index(flux.index)
        values = _flux_array(flux)
    if labels is not None:
        if isinstance(labels, (str, bytes)):
            raise ValueError("labels must be a sequence of texts, one per step")
        labels = [x if isinstance(x, str) else str(x) for x in labels]
        if len(labels) < len(values):
            raise ValueError(f"labels: {len(labels)} for {len(values)} steps; "
                             "need one per step")
    library = _library(parameters)
    state = _draw_state(draw_state)
    stage, messages, found, raw, after = _native.run_checked(
        values, settings._to_native(), library._to_native(), state, _threads(threads),
        bool(strict), None if labels is None else [bytes_of(x) for x in labels])
    for line in found:
        warnings.warn(line, QsfWarning, stacklevel=2)
    if stage != "ok":
        raise QsfError(messages or found, None, "check")
    result = Result(raw, dataclass_copy(settings), labels, after, state)
    result._inputs = (values, library._to_native())
    result.sources = {"input file": flux.path if isinstance(flux, Forcing) else None,
                      "parameter file": library.path}
    result.warnings = text_warnings + list(found)
    result.digests = {k: v for k, v in (
        ("input file", flux.sha256 if isinstance(flux, Forcing) else None),
        ("parameter file", library.sha256)) if v}
    result.command = f"{command_line()} [qsf.run]"
    result._taking_part = _native.taking_part(settings._to_native(), library._to_native())
    return result


def dataclass_copy(settings: Settings) -> Settings:
    return Settings._from_native(settings._to_native())


def run_files(settings_path: PathLike, input_path: PathLike, outdir: Optional[PathLike] = None,
              *, draw_state: int = 1, threads: int = 0, strict: bool = False) -> Result:
    """What ``qsf-batch SETTINGS_FILE INPUT_FILE OUTPUT_DIR`` does: the settings
    file loaded over the defaults, the input file and its title from
    `input_path`, the parameter file from the settings (a relative path from
    the current folder), then the run's checks, reads and run, each file read
    once. With `outdir` the three result files and the settings echo are
    written there, byte for byte as qsf-batch writes them; without it nothing
    is written.

    The checks qsf-batch makes before a run give a ``qsf.QsfWarning`` each
    (a value like -9999 that is a flux to the run, a class with a share but
    no sets, ...), kept in the result's ``warnings``; with `strict` they
    raise QsfError instead, as ``--strict`` does. Raises QsfError with the
    program's messages in the order qsf-batch prints them (e.g. "In
    consistent parameter num. [line : 12;  Num : 2]" then "Fail in setting
    input file."), also for a flux network's or a logger's file (make a QSF
    input of it with qsf-import), and MemoryError when the run runs out of
    memory.
    """
    state = _draw_state(draw_state)
    if outdir is not None:
        _refuse_overwriting_inputs(settings_path, input_path, outdir)
    (stage, messages, values, labels, flux, raw, after, lists,
     found) = _native.run_files(fs_bytes(settings_path), fs_bytes(input_path),
                                None if outdir is None else fs_bytes(outdir), state,
                                _threads(threads), bool(strict))
    for line in found:
        warnings.warn(line, QsfWarning, stacklevel=2)
    settings = Settings._from_native(values)
    if stage == "ok":
        result = Result(raw, settings, [text_of(x) for x in labels], after, state)
        result._inputs = (np.asarray(flux, dtype=np.float64), lists)
        result.sources = {"input file": fs_text(input_path),
                          "parameter file": settings.parameter_path or None,
                          "settings file": fs_text(settings_path)}
        result.warnings = found
        result.digests = {k: d for k, d in ((k, sha256_of(p)) for k, p in result.sources.items())
                          if d}
        call = [repr(fs_text(settings_path)), repr(fs_text(input_path))]
        if outdir is not None:
            call.append(repr(fs_text(outdir)))
        result.command = f"{command_line()} [qsf.run_files({', '.join(call)})]"
        result._taking_part = _native.taking_part(values, lists)
        return result
    if stage == "memory":
        raise MemoryError(" ".join(messages))
    # Which file the failure is about, from the stage the run ended in.
    path, kind = {
        "settings": (fs_text(settings_path), "read"),
        "input": (fs_text(input_path), "read"),
        "layout": (fs_text(input_path), "check"),
        "parameters": (settings.parameter_path, "read"),
        "results": (fs_text(outdir) if outdir is not None else None, "write"),
        "echo": (fs_text(outdir) if outdir is not None else None, "write"),
    }.get(stage, (None, "check"))
    raise QsfError(messages or found, path, kind)


def _refuse_overwriting_inputs(settings_path: PathLike, input_path: PathLike,
                               outdir: PathLike) -> None:
    # As qsf-batch: the four files a run writes are never the files it reads.
    sources = {"SETTINGS_FILE": settings_path, "INPUT_FILE": input_path}
    try:
        prm = load_settings(settings_path).parameter_path
        if prm:
            sources["the parameter file"] = prm
    except QsfError:
        pass  # the run itself says so
    title = text_of(_native.file_title(fs_bytes(input_path)))
    folder = fs_text(outdir)
    refuse_same_files([("result file", os.path.join(folder, title + suffix))
                       for suffix in _native.FILE_SUFFIXES], sources)


def read_results(path: PathLike) -> "pandas.DataFrame":
    """Reads a result file of the program (per step, per day or per year) into
    a DataFrame with columns ``G`` and ``G_stdev``: NaN for -9999.900000, the
    step file indexed by ``time`` where its labels are dates (else by
    ``step`` number, with the labels in a ``label`` column), the daily and
    annual files by ``day`` and ``year`` number."""
    import pandas as pd

    p = fs_text(path)
    with open(p, encoding="utf-8", errors="surrogateescape", newline="") as f:
        header = f.readline().rstrip("\r\n").split(",")
    if header not in (["Count", "Date", "G", "G_stdev"], ["Count", "G", "G_stdev"]):
        raise QsfError([f"not a result file: its first line is {','.join(header)!r}"], p, "read")
    df = pd.read_csv(p, skiprows=[1], skipinitialspace=True, quoting=csv.QUOTE_NONE,
                     na_values=["-9999.900000"], dtype={"Date": str, "G": float, "G_stdev": float},
                     keep_default_na=False, encoding="utf-8", encoding_errors="surrogateescape")
    # "%lf" of a not-a-number.
    for c in ("G", "G_stdev"):
        df[c] = df[c].astype(float)
    if "Date" in header:
        labels = df["Date"].fillna("").tolist()
        times = _time.parse_dates(labels)
        if times is not None:
            out = df[["G", "G_stdev"]].set_index(times.rename("time"))
        else:
            out = df[["G", "G_stdev"]].assign(label=labels)
            out.index = pd.RangeIndex(1, len(df) + 1, name="step")
    else:
        out = df[["G", "G_stdev"]]
        name = "year" if ".annual." in os.path.basename(p) else "day"
        out.index = pd.RangeIndex(1, len(df) + 1, name=name)
    out.attrs = {"units": {"G": UNITS, "G_stdev": UNITS}}
    return out

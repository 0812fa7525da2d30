"""Time labels as dates, where they are dates."""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Any, Optional, Sequence

import numpy as np

if TYPE_CHECKING:  # pragma: no cover
    import pandas as pd

# Year, month and day first (2021/01/01, 2021-01-01, 2021.01.01), then an
# optional time of day. Anything else, a bare number above all, is not taken
# for a date: a generic parser would read "7" as the 7th of this month.
_DATE = re.compile(r"^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d*)?))?)?$")


# The layouts tried first, whole series at a time; the pattern above is the
# slow general case.
_FORMATS = ("%Y/%m/%d %H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S",
            "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y/%m/%d", "%Y-%m-%d")
_cache: "dict[tuple, Optional[pd.DatetimeIndex]]" = {}


def parse_dates(labels: Sequence[str]) -> "Optional[pd.DatetimeIndex]":
    """The labels as dates when every one of them is a date, else None."""
    if len(labels) == 0:
        return None
    key = tuple(labels)
    if key in _cache:
        return _cache[key]
    result = _parse(key)
    if len(_cache) >= 16:  # many sites share one forcing: keep a few
        _cache.pop(next(iter(_cache)))
    _cache[key] = result
    return result


def _parse(labels: tuple) -> "Optional[pd.DatetimeIndex]":
    import pandas as pd

    stripped = [label.strip() for label in labels]
    for fmt in _FORMATS:
        try:
            return pd.DatetimeIndex(pd.to_datetime(stripped, format=fmt, exact=True))
        except (ValueError, TypeError, OverflowError):
            continue
    iso = []
    for label in stripped:
        m = _DATE.match(label)
        if m is None:
            return None
        y, mo, d, h, mi, sec = m.groups()
        iso.append(f"{y}-{int(mo):02d}-{int(d):02d} {int(h or 0):02d}:{mi or '00'}:{sec or '00'}")
    try:
        return pd.DatetimeIndex(pd.to_datetime(iso, format="%Y-%m-%d %H:%M:%S.%f"
                                               if any("." in x for x in iso) else
                                               "%Y-%m-%d %H:%M:%S"))
    except (ValueError, OverflowError):
        return None


def index_of(times: "Optional[pd.DatetimeIndex]", count: int, every: int, name: str,
             number_name: str) -> "pd.Index":
    """Index of `count` periods of `every` steps: the first step's date of each
    where the steps have dates, else the period's number from 1."""
    import pandas as pd

    if times is not None and count * every <= len(times) and count > 0:
        return pd.DatetimeIndex(times[np.arange(count) * every], name=name)
    if times is not None and count == 0:
        return pd.DatetimeIndex([], name=name)
    return pd.RangeIndex(1, count + 1, name=number_name)


# --- zones and step ends ------------------------------------------------------

_OFFSET = re.compile(r"^([+-])(\d{2}):?(\d{2})$")


def utc_offset_text(value: Any) -> Optional[str]:
    """A UTC offset as "+HH:MM" ("Z" and "UTC" are "+00:00"), None for None;
    ValueError for anything else."""
    if value is None:
        return None
    if isinstance(value, str) and value.strip().upper() in ("Z", "UTC"):
        return "+00:00"
    m = _OFFSET.match(value.strip()) if isinstance(value, str) else None
    if m is None or int(m.group(2)) > 14 or int(m.group(3)) >= 60:
        raise ValueError(f"utc_offset must be a UTC offset like +01:00 or -05:30, not {value!r}")
    return f"{m.group(1)}{m.group(2)}:{m.group(3)}"


def import_record(input_path: Optional[str], title: Optional[str]) -> Optional[dict]:
    """The import record qsf-import leaves beside its output
    (``<title>.import.json``), or None where there is none or it cannot be
    read as JSON."""
    import json
    import os

    if not input_path or title is None:
        return None
    path = os.path.join(os.path.dirname(input_path), title + ".import.json")
    try:
        with open(path, "rb") as f:
            record = json.loads(f.read().decode("utf-8", "surrogateescape"))
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def step_marks(times: "pd.DatetimeIndex", steps_per_day: int) -> "tuple[str, bool]":
    """Whether the labels mark each step's end or its start, and whether the
    labels say so: a first label at midnight is a file labelled by step
    starts, one a step after midnight by step ends (the checks' rule); any
    other first label leaves it open, and ends are taken, as qsf-import
    writes them."""
    first = times[0]
    clock = first.hour * 60 + first.minute + first.second / 60
    if clock == 0:
        return "start", True
    if clock == 1440 // steps_per_day:
        return "end", True
    return "end", False

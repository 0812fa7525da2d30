"""A forcing series as the input file reader gives it."""

from __future__ import annotations

from typing import List, Optional

import numpy as np
import pandas as pd

from . import _time


class Forcing:
    """What an input file holds: the time labels and the driving flux.

    ``flux`` is a float array with NaN where the file had "#N/A". The labels
    are the first field of every data row as the file has them (the reader
    never parses them); ``flux`` has one value per row that had a second
    field, so in an odd file there can be more labels than values, and a run
    pairs them by position, as the result file does.
    """

    def __init__(self, labels: List[str], flux: np.ndarray, path: Optional[str] = None) -> None:
        self.labels = list(labels)
        self.flux = np.asarray(flux, dtype=np.float64)
        self.path = path

    def __len__(self) -> int:
        return len(self.flux)

    def __repr__(self) -> str:
        where = f" from {self.path!r}" if self.path else ""
        return f"Forcing({len(self.flux)} values, {len(self.labels)} labels{where})"

    def to_pandas(self) -> pd.Series:
        """The flux as a Series indexed by time where the labels are dates,
        else by step number (from 1)."""
        n = len(self.flux)
        times = _time.parse_dates(self.labels[:n])
        index = times.rename("time") if times is not None else pd.RangeIndex(1, n + 1, name="step")
        return pd.Series(self.flux, index=index, name="flux")

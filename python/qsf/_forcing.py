"""A forcing series as the input file reader gives it."""

from __future__ import annotations

from typing import TYPE_CHECKING, List, Optional

import numpy as np

from . import _native, _time

if TYPE_CHECKING:  # pragma: no cover
    import pandas

MISSING_VALUE: float = _native.MISSING_VALUE


class Forcing:
    """What an input file holds: the time labels and the driving flux.

    ``flux`` is a float array with NaN where the file had "#N/A", and
    ``missing`` a boolean array, True there. A field the reader takes as a
    not-a-number (``nan``, ``-nan``, ``nan(123)``) is NaN in ``flux`` too,
    with its sign and bits, but not missing: a run carries it as qsf-batch
    does (its days and years come out NaN), where a missing value is left
    out. Built from an array, ``missing`` defaults to where ``flux`` is NaN.
    The labels
    are the first field of every data row as the file has them (the reader
    never parses them); ``flux`` has one value per row that had a second
    field, so in an odd file there can be more labels than values, and a run
    pairs them by position, as the result file does.
    """

    def __init__(self, labels: List[str], flux: np.ndarray, path: Optional[str] = None,
                 missing: Optional[np.ndarray] = None) -> None:
        self.labels = list(labels)
        self.flux = np.asarray(flux, dtype=np.float64)
        if missing is None:
            missing = np.isnan(self.flux)
        self.missing = np.asarray(missing, dtype=bool)
        if self.missing.shape != self.flux.shape:
            raise ValueError(f"missing: shape {self.missing.shape} for a flux of shape "
                             f"{self.flux.shape}")
        self.path = path
        self.sha256: Optional[str] = None  # of the file, as read_forcing read it
        # The warnings of the file's text (read_forcing), which the values no
        # longer show; a run of this series carries them.
        self.text_warnings: List[str] = []

    def engine_flux(self) -> np.ndarray:
        """The flux as the run takes it: the marker where missing, every
        other value (a not-a-number too) bit for bit as read."""
        out = np.array(self.flux, dtype=np.float64)
        out[self.missing] = MISSING_VALUE
        return out

    def __len__(self) -> int:
        return len(self.flux)

    def __repr__(self) -> str:
        where = f" from {self.path!r}" if self.path else ""
        return f"Forcing({len(self.flux)} values, {len(self.labels)} labels{where})"

    def to_pandas(self) -> "pandas.Series":
        """The flux as a Series indexed by time where the labels are dates,
        else by step number (from 1)."""
        import pandas as pd

        n = len(self.flux)
        times = _time.parse_dates(self.labels[:n])
        index = times.rename("time") if times is not None else pd.RangeIndex(1, n + 1, name="step")
        return pd.Series(self.flux, index=index, name="flux")

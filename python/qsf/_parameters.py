"""Coefficient sets per land-cover class."""

from __future__ import annotations

import math
import numbers
from typing import Dict, Iterable, List, Mapping, Sequence, Tuple

import numpy as np

from ._settings import CLASS_TAGS

Triple = Tuple[float, float, float]


class ParameterLibrary:
    """Eight ordered lists of coefficient sets (a1, a2, a3), one per class.

    ``ParameterLibrary({"PAVE": [(0.72, 0.54, -40.2)], "BLD": [...]})`` takes
    the classes by their parameter-file tags (VEG, TREE, GRASS, CROP, PAVE,
    BLD, SOIL, WATER); a class left out has no sets. ``read_parameters`` reads
    one from a parameter file. A run draws one set per taking-part class and
    member, by index in the list's order.
    """

    # The file the sets were read from (read_parameters), else None.
    path: "str | None" = None
    sha256: "str | None" = None  # of that file, as read

    def __init__(self, sets: Mapping[str, Iterable[Sequence[float]]] | None = None) -> None:
        self._lists: List[np.ndarray] = [np.empty((0, 3)) for _ in CLASS_TAGS]
        if sets is None:
            return
        if isinstance(sets, ParameterLibrary):
            self._lists = [a.copy() for a in sets._lists]
            return
        if not isinstance(sets, Mapping):
            raise TypeError("parameters must be a ParameterLibrary or a dict "
                            "{tag: [(a1, a2, a3), ...]}, not " + type(sets).__name__)
        for tag, triples in sets.items():
            if tag not in CLASS_TAGS:
                raise ValueError(f"unknown class tag {tag!r}; the tags are "
                                 + ", ".join(CLASS_TAGS))
            self._lists[CLASS_TAGS.index(tag)] = _triples(tag, triples)

    def __getitem__(self, tag: str) -> List[Triple]:
        """The sets of one class, as (a1, a2, a3) tuples in file order."""
        if tag not in CLASS_TAGS:
            raise KeyError(tag)
        return [tuple(float(x) for x in row) for row in self._lists[CLASS_TAGS.index(tag)]]

    def to_dict(self) -> Dict[str, List[Triple]]:
        """Every class that has sets, by tag."""
        return {t: self[t] for t in CLASS_TAGS if len(self._lists[CLASS_TAGS.index(t)])}

    def __len__(self) -> int:
        """The number of sets in all classes."""
        return sum(len(a) for a in self._lists)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, ParameterLibrary):
            return NotImplemented
        return all(np.array_equal(a, b) for a, b in zip(self._lists, other._lists))

    def __repr__(self) -> str:
        counts = ", ".join(f"{t}: {len(a)}" for t, a in zip(CLASS_TAGS, self._lists) if len(a))
        return f"ParameterLibrary({{{counts}}} sets)" if counts else "ParameterLibrary(empty)"

    def _to_native(self) -> List[np.ndarray]:
        return self._lists

    @classmethod
    def _from_native(cls, lists: List[np.ndarray]) -> "ParameterLibrary":
        lib = cls()
        lib._lists = [np.asarray(a, dtype=np.float64).reshape(-1, 3) for a in lists]
        return lib


def _triples(tag: str, triples: Iterable[Sequence[float]]) -> np.ndarray:
    if isinstance(triples, (str, bytes)) or not isinstance(triples, Iterable):
        raise ValueError(f"{tag}: expected a list of (a1, a2, a3) sets, not {triples!r}")
    rows = []
    for i, t in enumerate(triples):
        if isinstance(t, (str, bytes)) or not isinstance(t, Iterable):
            raise ValueError(f"{tag} set {i}: expected three numbers (a1, a2, a3), not {t!r}")
        t = list(t)
        if len(t) != 3:
            raise ValueError(f"{tag} set {i}: expected three numbers (a1, a2, a3), "
                             f"got {len(t)}")
        for x in t:
            if isinstance(x, bool) or not isinstance(x, numbers.Real) or not math.isfinite(x):
                raise ValueError(f"{tag} set {i}: coefficients must be finite numbers, "
                                 f"not {x!r}")
        rows.append([float(x) for x in t])
    return np.array(rows, dtype=np.float64).reshape(-1, 3)

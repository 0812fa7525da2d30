"""Settings of a run: the values of a settings file.

The fields are made from the C++ tables the native module exports (the
classes' settings keys and default fractions, the integer settings'
defaults, the largest ensemble), so a new class is a new field here with no
edit to this file.
"""

from __future__ import annotations

import dataclasses
import numbers
import os
from typing import Any, Dict

from . import _native
from ._errors import bytes_of, text_of

CLASS_TAGS = tuple(_native.CLASS_TAGS)  # VEG, TREE, GRASS, CROP, PAVE, BLD, SOIL, WATER
FRACTION_KEYS = tuple(_native.FRACTION_KEYS)  # VEG_FRAC, ... BUILD_FRAC ...
_FRACTION_FIELDS = tuple(k.lower() for k in FRACTION_KEYS)  # veg_frac, ... build_frac ...
# The integer settings: field, settings-file key, range.
_INT_SETTINGS = (
    ("detailed_vegetation", "DetailedVegetation", (0, 1)),
    ("bootstrap_count", "BootstrapNum", (1, _native.MAX_BOOTSTRAP)),
    ("run_per_day_choice", "RunPerDayRadio", (0, 1)),
)
_INT_RANGES = {field: limits for field, _, limits in _INT_SETTINGS}

def _check_fraction(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number from 0 to 1, not {value!r}")
    value = float(value)
    if not 0.0 <= value <= 1.0:
        raise ValueError(f"{name} must be a number from 0 to 1, not {value!r}")
    return value


def _check_int(name: str, value: Any) -> int:
    lo, hi = _INT_RANGES[name]
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number from {lo} to {hi}, not {value!r}")
    value = int(value)
    if not lo <= value <= hi:
        raise ValueError(f"{name} must be a whole number from {lo} to {hi}, not {value!r}")
    return value


class _SettingsMethods:
    """The settings of a run, as a settings file holds them: the parameter
    path, one fraction per land-cover class (``veg_frac``, ... ``water_frac``)
    and the three integer settings.

    The defaults are the desktop program's. Assigning a value checks it as the
    desktop dialog does: each fraction a number from 0 to 1, detailed
    vegetation 0 or 1, 1 to {max_members} members, and 0 (24 steps a day) or 1 (48)
    for ``run_per_day_choice``. A settings file is loaded with the file's own
    rules, which check no range (``load_settings``); ``qsf.run`` checks the
    ranges again before it runs.

    ``build_frac`` is the building class (tag "BLD" in parameter files).
    """

    def __setattr__(self, name: str, value: Any) -> None:
        if name == "parameter_path":
            if isinstance(value, os.PathLike):
                value = os.fspath(value)
            if isinstance(value, bytes):
                value = text_of(value)
            if not isinstance(value, str):
                raise TypeError(f"parameter_path must be a path, not {value!r}")
        elif name in _FRACTION_FIELDS:
            value = _check_fraction(name, value)
        elif name in _INT_RANGES:
            value = _check_int(name, value)
        else:
            raise AttributeError(f"Settings has no setting {name!r}")
        object.__setattr__(self, name, value)

    # --- derived values -------------------------------------------------
    @property
    def steps_per_day(self) -> int:
        """48 unless ``run_per_day_choice`` is 0, then 24."""
        return 48 if self.run_per_day_choice != 0 else 24

    @property
    def steps_per_year(self) -> int:
        """A year is always 365 days."""
        return self.steps_per_day * 365

    @property
    def fractions(self) -> Dict[str, float]:
        """The fractions by parameter-file tag, in class order."""
        return {tag: getattr(self, f) for tag, f in zip(CLASS_TAGS, _FRACTION_FIELDS)}

    def check(self) -> None:
        """Raises ValueError or TypeError for a value the dialog would refuse
        (a settings file can hold one)."""
        for f in dataclasses.fields(self):
            setattr(self, f.name, getattr(self, f.name))

    def to_text(self) -> str:
        """The lines a settings file holds, as ``save_settings`` writes them."""
        return text_of(_native.format_settings(self._to_native()))

    # --- the native form --------------------------------------------------
    def _to_native(self) -> tuple:
        return (bytes_of(self.parameter_path), [getattr(self, f) for f in _FRACTION_FIELDS],
                *(int(getattr(self, f)) for f, _, _ in _INT_SETTINGS))

    @classmethod
    def _from_native(cls, t: tuple) -> "Settings":
        # What a settings file gave, unchecked: the file's rules test no range.
        s = cls.__new__(cls)
        path, fractions, *integers = t
        object.__setattr__(s, "parameter_path", text_of(path))
        for f, v in zip(_FRACTION_FIELDS, fractions):
            object.__setattr__(s, f, float(v))
        for (f, _, _), v in zip(_INT_SETTINGS, integers):
            object.__setattr__(s, f, int(v))
        return s

    def _attributes(self) -> Dict[str, Any]:
        """The settings under their settings-file keys."""
        out: Dict[str, Any] = {"PRM_file": self.parameter_path}
        for key, f in zip(FRACTION_KEYS, _FRACTION_FIELDS):
            out[key] = getattr(self, f)
        for field, key, _ in _INT_SETTINGS:
            out[key] = getattr(self, field)
        return out


def _make_settings_class() -> type:
    _, fractions, *integers = _native.default_settings()
    fields = [("parameter_path", str, dataclasses.field(default=""))]
    fields += [(f, float, dataclasses.field(default=float(v)))
               for f, v in zip(_FRACTION_FIELDS, fractions)]
    fields += [(f, int, dataclasses.field(default=int(v)))
               for (f, _, _), v in zip(_INT_SETTINGS, integers)]
    doc = _SettingsMethods.__doc__.replace("{max_members}", str(_native.MAX_BOOTSTRAP))
    return dataclasses.make_dataclass(
        "Settings", fields, bases=(_SettingsMethods,),
        namespace={"__module__": __name__, "__doc__": doc, "__qualname__": "Settings"})


Settings = _make_settings_class()

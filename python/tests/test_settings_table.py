"""The Settings class is made from the C++ tables: its fields, defaults and
ranges are the native module's, and its text is the C++ writer's."""

import dataclasses

import pytest

import qsf
from qsf import _native


def test_fields_and_defaults_are_the_native_tables():
    fields = dataclasses.fields(qsf.Settings)
    names = [f.name for f in fields]
    assert names == (["parameter_path"] + [k.lower() for k in _native.FRACTION_KEYS]
                     + ["detailed_vegetation", "bootstrap_count", "run_per_day_choice"])
    path, fractions, *integers = _native.default_settings()
    defaults = [f.default for f in fields]
    assert defaults == [path.decode(), *fractions, *integers]
    assert qsf.Settings().to_text().encode() == _native.format_settings(
        _native.default_settings())
    assert list(qsf.Settings().fractions) == list(qsf.CLASS_TAGS)


def test_members_range_is_the_engines():
    s = qsf.Settings()
    s.bootstrap_count = _native.MAX_BOOTSTRAP
    with pytest.raises(ValueError, match=f"from 1 to {_native.MAX_BOOTSTRAP},"):
        s.bootstrap_count = _native.MAX_BOOTSTRAP + 1
    with pytest.raises(ValueError):
        s.bootstrap_count = 0
    assert str(_native.MAX_BOOTSTRAP) in qsf.Settings.__doc__


def test_round_trip_through_the_native_form():
    s = qsf.Settings(parameter_path="p.prm.txt", veg_frac=0, tree_frac=0.25,
                     detailed_vegetation=1, bootstrap_count=7, run_per_day_choice=0)
    assert qsf.Settings._from_native(s._to_native()) == s
    assert s._attributes()["BootstrapNum"] == 7 and s._attributes()["TREE_FRAC"] == 0.25

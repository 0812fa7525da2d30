"""What the package takes from the C++ tables: the Settings class (fields,
defaults, ranges, text) and the named result series."""

import dataclasses
import os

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


@pytest.mark.parametrize("dropped, refused", [
    ("CROP_FRAC", None),
    ("BootstrapNum", "The checks warned 1 time"),
    # The class keeps its default 0: the sum check refuses the run.
    ("TREE_FRAC", "Sum of landcover fraction is not 1.0."),
])
def test_a_file_without_a_class_key_runs_strict_as_before_the_class(tmp_path, dropped, refused):
    # A settings file from before a class existed lacks that class's key:
    # the class's default fraction 0 is used, with a note that does not stop
    # --strict; any other missing key is a warning.
    import shutil
    from conftest import EXAMPLES
    site = tmp_path / "site"
    shutil.copytree(EXAMPLES / "urban-year", site)
    text = (site / "urban.set.txt").read_text()
    lines = [line for line in text.splitlines(True) if not line.startswith(dropped + ":")]
    assert len(lines) == len(text.splitlines()) - 1
    (site / "urban.set.txt").write_text("".join(lines))
    out = tmp_path / "out"
    out.mkdir()
    cwd = os.getcwd()
    os.chdir(site)
    try:
        if refused is None:
            result = qsf.run_files("urban.set.txt", "urban-year.csv", out, strict=True)
            assert not result.warnings and len(list(out.iterdir())) == 4
        else:
            with pytest.raises(qsf.QsfError, match=refused):
                qsf.run_files("urban.set.txt", "urban-year.csv", out, strict=True)
    finally:
        os.chdir(cwd)


def test_results_cross_as_named_series(tmp_path):
    settings = qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0, soil_frac=0,
                            run_per_day_choice=0, bootstrap_count=2)
    lists = qsf.ParameterLibrary({"PAVE": [(0.5, 2, -10)]})._to_native()
    message, series, _ = _native.run([10.0, 20.0, 40.0], settings._to_native(), lists, 1, 1)
    assert message is None and isinstance(series, _native.ResultSeries)
    assert list(series.step_mean) == [-5.0, 30.0, 10.0]
    result = qsf.run([10.0, 20.0, 40.0], settings, {"PAVE": [(0.5, 2, -10)]})
    for name in _native.ResultSeries._fields:
        assert list(getattr(result, name)) == list(getattr(series, name)), name
    # Writing takes exactly the named series, and says which when not.
    with pytest.raises(ValueError, match="expected 6 result series"):
        _native.write_files(bytes(tmp_path), b"t", [b"a"] * 3, list(series)[:5],
                            settings._to_native())

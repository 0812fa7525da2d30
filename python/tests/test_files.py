"""The readers and writers through the package: the program's rules and
messages, the NaN mapping, and the CSV files read back."""

import math

import numpy as np
import pandas as pd
import pytest

import qsf
from conftest import ANNUAL, DAILY, EXAMPLES, STEP, output_files, run_batch, same_bits


def test_forcing_reader_maps_the_missing_marker_to_nan_and_keeps_its_rules(tmp_path):
    p = tmp_path / "in.csv"
    p.write_bytes(b"Date,Qstar\r\n--,W m-2\r\n"
                  b"2017/01/01 00:00, 312.5\r\n"
                  b"2017/01/01 01:00,#N/A\r\n"
                  b"2017/01/01 02:00,#N/A \r\n"    # not the marker: reads as 0
                  b"\r\n"
                  b"  2017/01/01 03:00 ,abc\r\n")  # leading blanks go, trailing stay
    f = qsf.read_forcing(p)
    assert f.labels == ["2017/01/01 00:00", "2017/01/01 01:00", "2017/01/01 02:00",
                        "2017/01/01 03:00 "]
    assert f.flux[0] == 312.5 and math.isnan(f.flux[1]) and f.flux[2] == 0.0 and f.flux[3] == 0
    s = f.to_pandas()
    assert isinstance(s.index, pd.DatetimeIndex) and s.index[3] == pd.Timestamp("2017-01-01 03:00")


def test_nan_in_and_the_marker_in_give_the_same_run():
    rng = np.random.default_rng(5)
    flux = rng.uniform(-50, 500, 24 * 5)
    flux[[3, 40, 41, 100]] = np.nan
    marked = np.where(np.isnan(flux), qsf.MISSING_VALUE, flux)
    settings = qsf.Settings(bootstrap_count=20, run_per_day_choice=0)
    lib = {"VEG": [(0.3, 0.4, -20), (0.2, 0.1, -10)], "PAVE": [(0.7, 0.3, -30)],
           "BLD": [(0.8, 0.4, -50), (0.6, 0.3, -40)], "SOIL": [(0.3, 0.2, -15)]}
    a = qsf.run(flux, settings, lib)
    b = qsf.run(marked, settings, lib)
    nullable = pd.Series(flux, dtype="Float64")  # NaN read as pd.NA
    assert nullable.isna().sum() == 4
    c = qsf.run(nullable, settings, lib)
    assert all(same_bits(x, y) for x, y in zip(a._raw, b._raw))
    assert all(same_bits(x, y) for x, y in zip(a._raw, c._raw))
    # The missing step and the steps whose stencil reaches it (h = 1).
    assert np.isnan(a.step_mean[[2, 3, 4, 39, 40, 41, 42, 99, 100, 101]]).all()
    assert not np.isnan(a.step_mean[[0, 5, 38, 43]]).any()
    assert not (a.step_mean == qsf.MISSING_VALUE).any()


def test_parameter_reader_messages_and_rules(tmp_path):
    p = tmp_path / "p.prm.txt"
    p.write_text("// tag a1 a2 a3\nPAVE 0.72 0.54 -40.2\nBLD\t0.82\t0.34\t-55.0  // note\n"
                 "Tree 0.1 0.2 0.3\nVEG1 2 3 4\n")
    lib = qsf.read_parameters(p)
    assert lib.to_dict() == {"VEG": [(2.0, 3.0, 4.0)], "PAVE": [(0.72, 0.54, -40.2)],
                             "BLD": [(0.82, 0.34, -55.0)]}
    lines = ["// comment"] * 11 + ["TREE 0.11 0.11"]
    p.write_text("\n".join(lines) + "\n")
    with pytest.raises(qsf.QsfError) as e:
        qsf.read_parameters(p)
    assert e.value.messages == ["In consistent parameter num. [line : 12;  Num : 2]"]
    assert str(e.value) == f"In consistent parameter num. [line : 12;  Num : 2] ({p})"
    with pytest.raises(qsf.QsfError) as e:
        qsf.read_parameters(tmp_path / "none.prm.txt")
    assert e.value.messages == ["Input parameter file could not opened."]
    with pytest.raises(qsf.QsfError) as e:
        qsf.read_forcing(tmp_path / "none.csv")
    assert str(e.value) == f"Input file could not opened. ({tmp_path / 'none.csv'})"


def test_settings_round_trip_defaults_and_file_rules(tmp_path):
    d = qsf.Settings()
    assert d == qsf.Settings._from_native(qsf._native.default_settings())
    assert repr(d).startswith("Settings(parameter_path='', veg_frac=0.11, tree_frac=0.0")
    p = tmp_path / "s.set.txt"
    qsf.save_settings(d, p)
    assert p.read_text().splitlines() == [
        "PRM_file:", "VEG_FRAC:0.110000", "TREE_FRAC:0.000000", "GRASS_FRAC:0.000000",
        "CROP_FRAC:0.000000", "PAVE_FRAC:0.220000", "BUILD_FRAC:0.620000", "SOIL_FRAC:0.050000",
        "WATER_FRAC:0.000000", "DetailedVegetation:0", "BootstrapNum:1000", "RunPerDayRadio:1"]
    assert qsf.load_settings(p) == d
    # The file's rules: atof, ignored keys, no range checks, the last key wins.
    p.write_text("PRM_file:C:\\prm\\site.prm.txt\nVEG_FRAC:abc\nbootstrapnum:50\n"
                 "BootstrapNum = 7\nTREE_FRAC:1.5\nRunPerDayRadio:2\nRunPerDayRadio:0\n")
    s = qsf.load_settings(p)
    assert (s.parameter_path, s.veg_frac, s.tree_frac, s.bootstrap_count, s.run_per_day_choice) \
        == ("C:\\prm\\site.prm.txt", 0.0, 1.5, 1000, 0)
    with pytest.raises(ValueError, match="tree_frac must be a number from 0 to 1, not 1.5"):
        qsf.run([1.0, 2.0], s, {"PAVE": [(1, 0, 0)]})
    with pytest.raises(qsf.QsfError, match="Cannot open .*none.set.txt"):
        qsf.load_settings(tmp_path / "none.set.txt")
    with pytest.raises(qsf.QsfError) as e:
        qsf.save_settings(d, tmp_path / "no-folder" / "s.set.txt")
    assert e.value.stage == "write"


def test_read_results_reads_the_files_as_they_are(qsf_batch, tmp_path, monkeypatch):
    monkeypatch.chdir(EXAMPLES / "urban-year")
    status, err, _ = run_batch(qsf_batch, "urban.set.txt", "urban-year.csv", tmp_path)
    assert status == 0, err
    result = qsf.run_files("urban.set.txt", "urban-year.csv")
    frames = result.to_pandas()
    for suffix, frame in ((STEP, frames.steps), (DAILY, frames.daily), (ANNUAL, frames.annual)):
        frame = frame[["G", "G_stdev"]]
        df = qsf.read_results(tmp_path / ("urban-year" + suffix))
        assert list(df.columns) == ["G", "G_stdev"] and df.attrs["units"]["G"] == "W m-2"
        assert len(df) == len(frame)
        assert (df.isna().values == frame.isna().values).all()
        assert np.allclose(df.values, frame.values, atol=5e-7, rtol=0, equal_nan=True)
    steps = qsf.read_results(tmp_path / ("urban-year" + STEP))
    assert steps.index.name == "time" and steps.index[1] == pd.Timestamp("2021-01-01 00:30")
    assert steps.G.isna().sum() > 0  # the example has gaps
    # The read calls the README gives for plain pandas.
    plain = pd.read_csv(tmp_path / ("urban-year" + ANNUAL), skiprows=[1],
                        skipinitialspace=True, na_values=["-9999.900000"])
    assert plain.G.dtype == float and round(plain.G[0], 2) == 4.76
    plain = pd.read_csv(tmp_path / ("urban-year" + STEP), skiprows=[1],
                        skipinitialspace=True, na_values=["-9999.900000"], parse_dates=["Date"])
    assert plain.G.isna().sum() == steps.G.isna().sum()
    assert plain.Date.dtype.kind == "M"


def test_dates_index_the_frames_only_where_every_label_is_a_date():
    lib = {"PAVE": [(0.5, 0.2, -10)]}
    s = qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0, soil_frac=0, run_per_day_choice=0,
                     bootstrap_count=2)
    flux = np.linspace(0, 100, 24 * 366)
    labels = [f"{t}" for t in range(len(flux))]
    r = qsf.run(flux, s, lib, labels=labels)
    f = r.to_pandas()
    assert f.steps.index.name == "step" and f.steps.index[0] == 1
    assert f.daily.index.name == "day" and list(f.daily.index[:2]) == [1, 2]
    assert len(f.annual) == 1 and f.annual.index[0] == 1
    dates = pd.date_range("2020-12-31 23:00", periods=len(flux), freq="h")
    r = qsf.run(pd.Series(flux, index=dates), s, lib)
    f = r.to_pandas()
    assert f.steps.index[0] == pd.Timestamp("2020-12-31 23:00")
    assert f.daily.index[1] == pd.Timestamp("2021-01-01 23:00")  # each day's first step
    assert f.annual.index[0] == pd.Timestamp("2020-12-31 23:00")
    ds = r.to_xarray()
    assert ds.day.values[1] == np.datetime64("2021-01-01T23:00")
    # One label that is not a date: numbers throughout.
    labels = list(dates.strftime("%Y-%m-%d %H:%M"))
    labels[5] = "24:00"
    assert qsf.run(flux, s, lib, labels=labels).to_pandas().steps.index.name == "step"


def test_netcdf_carries_cf_attributes_and_the_marker(tmp_path, monkeypatch):
    import netCDF4

    monkeypatch.chdir(EXAMPLES / "urban-year")
    result = qsf.run_files("urban.set.txt", "urban-year.csv")
    path = tmp_path / "urban.nc"
    result.to_netcdf(path)
    with netCDF4.Dataset(path) as nc:
        assert nc.Conventions == "CF-1.8" and nc.qsf_version == qsf.__version__
        assert nc.qsf_BootstrapNum == 1000 and nc.qsf_BUILD_FRAC == 0.4
        assert nc.qsf_PRM_file == "urban.prm.txt" and nc.qsf_draw_state_after == result.draw_state
        for name, dim in (("G", "time"), ("G_stdev", "time"), ("G_daily", "day"),
                          ("G_daily_stdev", "day"), ("G_annual", "year"),
                          ("G_annual_stdev", "year")):
            v = nc[name]
            assert v.dimensions == (dim,)
            assert v.units == "W m-2" and v.long_name
            assert v._FillValue == qsf.MISSING_VALUE
            if dim != "time":
                assert v.cell_methods.startswith(f"{dim}: mean")
            else:
                assert "cell_methods" not in v.ncattrs()
        g = nc["G"]
        g.set_auto_mask(False)
        raw = g[:]
        assert same_bits(raw, result._raw[0])  # the marker, exactly, where missing
        assert nc["time"].units.startswith(("minutes since", "hours since", "days since"))
        times = netCDF4.num2date(nc["time"][:2], nc["time"].units)
        assert str(times[1]) == "2021-01-01 00:30:00"
    import xarray as xr
    with xr.open_dataset(path) as back:
        assert np.array_equal(back.G.values, result.step_mean, equal_nan=True)


def test_attribution_is_the_one_qsf_batch_writes(qsf_batch, tmp_path, monkeypatch):
    monkeypatch.chdir(EXAMPLES / "urban-year")
    csv_path = tmp_path / "attribution.csv"
    status, err, _ = run_batch(qsf_batch, "urban.set.txt", "urban-year.csv", tmp_path, None,
                               "--bootstrap", "50", "--attribution", str(csv_path),
                               "--attribution-steps")
    assert status == 0, err
    settings = qsf.load_settings("urban.set.txt")
    settings.bootstrap_count = 50
    result = qsf.run(qsf.read_forcing("urban-year.csv"), settings,
                     qsf.read_parameters(settings.parameter_path))
    a = result.attribution(steps=True)
    assert a.classes == ["TREE", "GRASS", "PAVE", "BLD", "SOIL", "WATER"]
    lf = qsf._native.format_lf
    own = {"step": (result.step_mean, result.step_stdev), "day": (result.daily_mean,
           result.daily_stdev), "year": (result.annual_mean, result.annual_stdev)}
    lines = []
    for period, frame in (("step", a.steps), ("day", a.daily), ("year", a.annual)):
        frame = frame[["G", "G_stdev", "G_standard_error"] + [f"share_{t}" for t in a.classes]]
        for i, row in enumerate(frame.itertuples(index=False)):
            values = list(row[:2]) + list(row[3:]) + [own[period][0][i], own[period][1][i], row[2]]
            every = {"step": 1, "day": 48, "year": 48 * 365}[period]
            first, last = i * every, i * every + every - 1
            lines.append(", ".join([period, str(i + 1)] + [
                lf(qsf.MISSING_VALUE if np.isnan(v) else v) for v in values] + [
                str(first + 1), str(last + 1), result.labels[first], result.labels[last]]))
    assert csv_path.read_text().splitlines()[2:] == lines
    assert (a.daily.first_label.iloc[1], a.daily.last_label.iloc[1]) == \
        ("2021/01/02 00:00", "2021/01/02 23:30")
    assert list(a.annual[["first_step", "last_step"]].iloc[0]) == [1, 17520]
    shares = a.daily[[f"share_{t}" for t in a.classes]].sum(axis=1)
    assert np.allclose(shares[a.daily.G_stdev > 0], 1)
    import pickle
    with pytest.raises(ValueError, match="pickled"):
        pickle.loads(pickle.dumps(result)).attribution()


def test_labels_keep_every_byte_from_the_input_to_the_step_file(qsf_batch, tmp_path):
    # Labels in code page 932 (and a byte that is no UTF-8 at all) come back
    # in the step file exactly as qsf-batch writes them.
    rows = [b"\x93\xfa\x95\x74,Q", b"--,W m-2"]
    rows += [b"\x93\xfa%02d \x8e\x9e,%d" % (i, 10 * i) for i in range(30)]
    rows[5] = b"\xff\xfe odd," + b"5"
    (tmp_path / "in.csv").write_bytes(b"\r\n".join(rows) + b"\r\n")
    (tmp_path / "p.prm.txt").write_text("PAVE 0.5 0.2 -10\n")
    (tmp_path / "s.set.txt").write_text(f"PRM_file:{tmp_path / 'p.prm.txt'}\nVEG_FRAC:0\n"
                                        "PAVE_FRAC:1\nBUILD_FRAC:0\nSOIL_FRAC:0\nBootstrapNum:3\n")
    (tmp_path / "b").mkdir()
    status, err, _ = run_batch(qsf_batch, tmp_path / "s.set.txt", tmp_path / "in.csv",
                               tmp_path / "b")
    assert status == 0, err
    forcing = qsf.read_forcing(tmp_path / "in.csv")
    result = qsf.run(forcing, qsf.load_settings(tmp_path / "s.set.txt"),
                     qsf.read_parameters(tmp_path / "p.prm.txt"))
    result.write(tmp_path, "in")
    assert (tmp_path / ("in" + STEP)).read_bytes() == (tmp_path / "b" / ("in" + STEP)).read_bytes()
    assert b"\x93\xfa00 \x8e\x9e" in (tmp_path / ("in" + STEP)).read_bytes()


def test_a_nan_field_is_a_value_and_not_missing_as_in_qsf_batch(qsf_batch, tmp_path):
    # Not-a-number fields of every spelling the C library reads, beside the
    # marker: qsf-batch carries the NaN (its day is nan), and leaves #N/A out.
    values = [f"{10 * i}" for i in range(72)]
    values[5], values[30], values[31], values[50], values[60] = \
        "nan", "-nan", "nan(123)", "#N/A", "NAN"
    rows = ["Date,Q", "--,W m-2"] + [f"2020/01/{1 + i // 24:02d} {i % 24:02d}:00,{v}"
                                     for i, v in enumerate(values)]
    (tmp_path / "in.csv").write_text("\n".join(rows) + "\n")
    (tmp_path / "p.prm.txt").write_text("PAVE 0.5 0.2 -10\nPAVE 0.4 0.1 -5\n")
    (tmp_path / "s.set.txt").write_text(f"PRM_file:{tmp_path / 'p.prm.txt'}\nVEG_FRAC:0\n"
                                        "PAVE_FRAC:1\nBUILD_FRAC:0\nSOIL_FRAC:0\n"
                                        "BootstrapNum:4\nRunPerDayRadio:0\n")
    (tmp_path / "b").mkdir()
    status, err, _ = run_batch(qsf_batch, tmp_path / "s.set.txt", tmp_path / "in.csv",
                               tmp_path / "b")
    assert status == 0, err
    expected = output_files(tmp_path / "b", "in")
    forcing = qsf.read_forcing(tmp_path / "in.csv")
    assert list(np.flatnonzero(forcing.missing)) == [50]
    assert list(np.flatnonzero(np.isnan(forcing.flux))) == [5, 30, 31, 50, 60]
    assert np.signbit(forcing.flux[30]) and not np.signbit(forcing.flux[5])
    result = qsf.run(forcing, qsf.load_settings(tmp_path / "s.set.txt"),
                     qsf.read_parameters(tmp_path / "p.prm.txt"))
    (tmp_path / "py").mkdir()
    result.write(tmp_path / "py", "in")
    assert output_files(tmp_path / "py", "in") == expected
    daily = expected["in" + DAILY].decode().splitlines()[2:]
    assert all("nan" in row for row in daily), daily  # every day holds a NaN step
    by_files = qsf.run_files(tmp_path / "s.set.txt", tmp_path / "in.csv")
    assert all(same_bits(a, b) for a, b in zip(result._raw, by_files._raw))
    # An array (no mask) keeps the documented rule: NaN is missing.
    plain = qsf.run(forcing.flux, result.settings, qsf.read_parameters(tmp_path / "p.prm.txt"))
    assert not np.isnan(plain.daily_mean).any()

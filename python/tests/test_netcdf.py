"""The netCDF file as a CF reader takes it: the labels' zone in the time
units, bounds of every step, day and year, valid steps, the studies, the
files' digests and the command; read back with netCDF4, xarray and R."""

import hashlib
import json
import shutil
import subprocess

import numpy as np
import pytest

import qsf

PER_DAY = 48


def site(folder, *, record=None, first="00:30", days=3, gaps=()):
    """A UTC+1 site as qsf-import leaves it: step-end labels from 00:30,
    and (optionally) its import record beside the input."""
    import datetime
    start = datetime.datetime(2019, 1, 1, int(first[:2]), int(first[3:]))
    rows = ["Date,Qstar", "--,W m-2"]
    for i in range(days * PER_DAY):
        t = start + datetime.timedelta(minutes=30 * i)
        value = "#N/A" if i in gaps else f"{-50 + 500 * max(0.0, np.sin((i % 48 - 12) / 24 * np.pi)):.1f}"
        rows.append(f"{t:%Y/%m/%d %H:%M},{value}")
    (folder / "site.csv").write_text("\n".join(rows) + "\n")
    (folder / "site.prm.txt").write_text(
        "// sets with their studies\n"
        "PAVE 0.72 0.54 -40.2  // Anandakumar 1999; asphalt, winter; Madras, India\n"
        "PAVE 0.81 0.10 -79.9  // Doll et al. 1985; concrete\n"
        "PAVE 0.81 0.10 -79.9  // Doll et al. 1985; concrete\n"
        "BLD 0.17 0.10 -17.0\n"
        "WATER 0.5 0.3 -10  // Souch et al. 1998; not taking part here\n")
    (folder / "site.set.txt").write_text(
        f"PRM_file:{folder / 'site.prm.txt'}\nVEG_FRAC:0\nTREE_FRAC:0\nGRASS_FRAC:0\n"
        "CROP_FRAC:0\nPAVE_FRAC:0.6\nBUILD_FRAC:0.4\nSOIL_FRAC:0\nWATER_FRAC:0\n"
        "DetailedVegetation:0\nBootstrapNum:5\nRunPerDayRadio:1\n")
    if record is not None:
        (folder / "site.import.json").write_text(json.dumps(record))
    return folder / "site.set.txt", folder / "site.csv"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_netcdf_places_a_utc_plus_one_site_right_for_every_reader(tmp_path):
    import netCDF4
    import xarray as xr

    gaps = set(range(48 + 10, 48 + 43))  # day 2 keeps 15 of its 48 steps ...
    settings_path, input_path = site(tmp_path, record={"utc_offset": "+01:00"}, gaps=gaps)
    result = qsf.run_files(settings_path, input_path)
    path = tmp_path / "site.nc"
    result.to_netcdf(path)

    with netCDF4.Dataset(path) as nc:
        time = nc["time"]
        assert time.units == "minutes since 2019-01-01 00:30:00 +01:00"
        assert time.calendar == "standard" and time.bounds == "time_bnds"
        assert "comment" not in time.ncattrs() and nc.qsf_utc_offset == "+01:00"
        assert list(time[:3]) == [0, 30, 60]
        assert nc["time_bnds"][0].tolist() == [-30, 0]
        assert nc["day"].bounds == "day_bnds" and nc["year"].bounds == "year_bnds"
        assert nc["day_bnds"][:].tolist() == [[-30, 1410], [1410, 2850], [2850, 4290]]
        assert nc["day_first_step"][:].tolist() == [1, 49, 97]
        assert nc["day_last_step"][:].tolist() == [48, 96, 144]
        # ... less the steps whose rate reaches the gap (two each side at 48 a day).
        assert nc["day_valid_steps"][:].tolist() == [48, 15 - 4, 48]
        assert nc["day_valid_steps"].standard_name == "number_of_observations"
        assert nc["G_daily"].ancillary_variables == "day_valid_steps"
        for name in ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev"):
            assert "positive into the surface" in nc[name].comment
            assert nc[name]._FillValue == qsf.MISSING_VALUE
        assert nc.references.splitlines() == [
            "PAVE: Anandakumar 1999; asphalt, winter; Madras, India",
            "PAVE: Doll et al. 1985; concrete"]
        assert nc.qsf_input_sha256 == sha256(input_path)
        assert nc.qsf_parameters_sha256 == sha256(tmp_path / "site.prm.txt")
        assert nc.qsf_settings_sha256 == sha256(settings_path)
        assert nc.qsf_import_record == str(tmp_path / "site.import.json")
        assert "qsf.run_files(" in nc.history and str(input_path) in nc.history
        assert nc.Conventions == "CF-1.8"

    with xr.open_dataset(path) as ds:
        # CF readers give UTC: the first step ends at 23:30 UTC on the 31st.
        assert str(ds.time.values[0]) == "2018-12-31T23:30:00.000000000"
        assert str(ds.time_bnds.values[0, 0]) == "2018-12-31T23:00:00.000000000"
        assert str(ds.day_bnds.values[0, 1]) == "2019-01-01T23:00:00.000000000"
        assert np.array_equal(ds.G.values, result.step_mean, equal_nan=True)
        assert np.array_equal(ds.G_daily.values, result.daily_mean, equal_nan=True)

    # The Result's own pandas frames say the same steps.
    daily = result.to_pandas().daily
    assert daily.first_label.tolist() == ["2019/01/01 00:30", "2019/01/02 00:30",
                                          "2019/01/03 00:30"]
    assert daily.last_label.tolist()[0] == "2019/01/02 00:00"
    assert daily.valid_steps.tolist() == [48, 11, 48]

    if shutil.which("Rscript") is None or subprocess.run(
            ["Rscript", "-e", "library(ncdf4)"], capture_output=True).returncode != 0:
        return  # R's reader is checked where R and ncdf4 are installed
    script = (f"library(ncdf4); nc <- nc_open('{path}');"
              "cat(ncatt_get(nc, 'time', 'units')$value, '\\n');"
              "cat(ncvar_get(nc, 'day_valid_steps'), '\\n');"
              "cat(ncatt_get(nc, 'G', 'comment')$value, '\\n');"
              "cat(ncvar_get(nc, 'time_bnds')[, 1], '\\n');"
              "g <- ncvar_get(nc, 'G_daily'); cat(sum(is.na(g)), '\\n')")
    p = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    lines = [line.strip() for line in p.stdout.splitlines()]
    assert lines[0] == "minutes since 2019-01-01 00:30:00 +01:00"
    assert lines[1] == "48 11 48" and "positive into the surface" in lines[2]
    assert lines[3] == "-30 0"
    assert lines[4] == str(int(np.isnan(result.daily_mean).sum()))


@pytest.mark.parametrize("record,argument,first,units,comment", [
    (None, None, "00:30", "minutes since 2019-01-01 00:30:00", "not known"),
    ({"utc_offset": None}, None, "00:30", "minutes since 2019-01-01 00:30:00",
     "does not state it"),
    ({"utc_offset": "+01:00"}, "-05:00", "00:30", "minutes since 2019-01-01 00:30:00 -05:00", None),
    (None, "Z", "00:00", "minutes since 2019-01-01 00:00:00 +00:00", None),
])
def test_the_zone_comes_from_the_argument_or_the_record_or_is_said_unknown(
        tmp_path, record, argument, first, units, comment):
    import netCDF4

    settings_path, input_path = site(tmp_path, record=record, first=first, days=1)
    result = qsf.run(qsf.read_forcing(input_path), qsf.load_settings(settings_path),
                     qsf.read_parameters(tmp_path / "site.prm.txt"))
    result.to_netcdf(tmp_path / "o.nc", utc_offset=argument)
    with netCDF4.Dataset(tmp_path / "o.nc") as nc:
        assert nc["time"].units == units
        if comment is None:
            assert "comment" not in nc["time"].ncattrs()
        else:
            assert comment in nc["time"].comment and "UTC" in nc["time"].comment
        # Without a record, the first label says what labels mark: 00:30 a
        # step's end, midnight its start.
        assert nc["time_bnds"][0].tolist() == ([-30, 0] if first == "00:30" or record else [0, 30])
        assert nc.qsf_input_sha256 == sha256(input_path)
        assert "qsf.run]" in nc.history


def test_netcdf_refuses_a_bad_offset_and_a_file_the_run_read(tmp_path):
    settings_path, input_path = site(tmp_path, days=1)
    result = qsf.run_files(settings_path, input_path)
    with pytest.raises(ValueError, match="utc_offset"):
        result.to_netcdf(tmp_path / "o.nc", utc_offset="+1")
    with pytest.raises(ValueError, match="step_labels"):
        result.to_netcdf(tmp_path / "o.nc", step_labels="middle")
    before = input_path.read_bytes()
    with pytest.raises(ValueError, match="same file as input file"):
        result.to_netcdf(tmp_path / "." / "site.csv")
    assert input_path.read_bytes() == before and not (tmp_path / "o.nc").exists()


def test_labels_that_are_not_dates_give_numbered_axes(tmp_path):
    import netCDF4

    s = qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0, soil_frac=0, bootstrap_count=3,
                     run_per_day_choice=0)
    r = qsf.run(np.linspace(0, 100, 24 * 2), s, {"PAVE": [(0.5, 0.2, -10)]},
                labels=[f"step {i}" for i in range(48)])
    r.to_netcdf(tmp_path / "n.nc")
    with netCDF4.Dataset(tmp_path / "n.nc") as nc:
        assert nc["time"][:3].tolist() == [1, 2, 3] and "units" not in nc["time"].ncattrs()
        assert "time_bnds" not in nc.variables
        assert nc["day_first_step"][:].tolist() == [1, 25]
        assert nc["day_valid_steps"][:].tolist() == [24, 24]
        assert "references" not in nc.ncattrs()  # the sets came from no file
    assert r.to_pandas().daily.last_label.tolist() == ["step 23", "step 47"]


def test_a_nan_the_run_carried_stays_nan_and_missing_stays_the_marker(tmp_path):
    import netCDF4

    settings_path, input_path = site(tmp_path, days=2, gaps={60})
    text = input_path.read_text().splitlines()
    text[2 + 5] = text[2 + 5].split(",")[0] + ",nan"  # day 1: a value that is not a number
    input_path.write_text("\n".join(text) + "\n")
    result = qsf.run_files(settings_path, input_path)
    result.to_netcdf(tmp_path / "o.nc")
    with netCDF4.Dataset(tmp_path / "o.nc") as nc:
        nc.set_auto_mask(False)
        daily, steps = nc["G_daily"][:], nc["G"][:]
    assert np.isnan(daily[0]) and not np.isnan(daily[1]) and daily[1] != qsf.MISSING_VALUE
    assert np.isnan(steps[5]) and steps[60] == qsf.MISSING_VALUE
    assert np.array_equal(steps, result._raw[0], equal_nan=True)


def test_an_input_read_from_a_pipe_is_run_and_has_no_digest(tmp_path):
    # The digest is of a regular file only: a pipe the run read is empty
    # now, and opening it again would wait for a writer that never comes.
    import os

    import netCDF4

    settings_path, input_path = site(tmp_path, days=1)
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', str(input_path), str(fifo)])
    try:
        result = qsf.run_files(settings_path, fifo)
    finally:
        writer.wait(timeout=60)
    result.to_netcdf(tmp_path / "o.nc")
    with netCDF4.Dataset(tmp_path / "o.nc") as nc:
        assert len(nc["G"]) == 48
        assert "qsf_input_sha256" not in nc.ncattrs() and "qsf_parameters_sha256" in nc.ncattrs()

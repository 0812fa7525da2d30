"""Gridded runs: every cell a site of its own, equal to a lone run of it,
whatever the chunking or the cluster; missing and failing cells; the exact
limit as a map."""

import random

import numpy as np
import pandas as pd
import pytest

import qsf
from conftest import DAILY, STEP, make_flux, make_library, run_batch, same_bits, write_case

xr = pytest.importorskip("xarray")

ENSEMBLE = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")


def make_grid(rng, ny=3, nx=4, days=3, per_day=48, shared=False):
    steps = per_day * days
    times = pd.date_range("2019-01-01 00:30" if per_day == 48 else "2019-01-01 01:00",
                          periods=steps, freq="30min" if per_day == 48 else "60min")
    base = make_flux(rng, steps, per_day, gaps=3)
    if shared:
        q = xr.Variable(("time",), base)
    else:
        scale = np.array([[1 + 0.05 * (i * nx + j) for j in range(nx)] for i in range(ny)])
        q = xr.Variable(("time", "y", "x"), np.round(base[:, None, None] * scale, 1))
    f = {k: np.round(np.array([[rng.uniform(0.05, 0.3) for _ in range(nx)]
                               for _ in range(ny)]), 3)
         for k in ("pave_frac", "build_frac", "soil_frac")}
    f["veg_frac"] = np.round(1 - f["pave_frac"] - f["build_frac"] - f["soil_frac"], 3)
    ds = xr.Dataset({"Qstar": q, **{k: (("y", "x"), v) for k, v in f.items()}},
                    coords={"time": times, "y": 10.0 * np.arange(ny), "x": 5.0 * np.arange(nx)})
    return ds


def cell_settings(ds, i, j, **kw):
    s = qsf.Settings(**kw)
    for k in ("veg_frac", "pave_frac", "build_frac", "soil_frac"):
        setattr(s, k, float(ds[k].values[i, j]))
    for k in ("tree_frac", "grass_frac", "crop_frac", "water_frac"):
        setattr(s, k, 0.0)
    return s


def cell_flux(ds, i, j):
    q = ds.Qstar
    return q.values if q.ndim == 1 else q.values[:, i, j]


def test_cells_equal_lone_qsf_batch_runs_to_the_printed_digits(qsf_batch, tmp_path):
    rng = random.Random(4)
    ds = make_grid(rng)
    library = make_library(rng, (1, 4))
    kw = dict(bootstrap_count=40, detailed_vegetation=0)
    grid = qsf.run_grid(ds, library, settings=qsf.Settings(**kw))
    text = qsf._native.format_lf
    for i, j in ((0, 0), (1, 2), (2, 3), (2, 0)):
        case = tmp_path / f"c{i}{j}"
        case.mkdir()
        labels = list(ds.time.to_index().strftime("%Y/%m/%d %H:%M"))
        settings_path, input_path = write_case(case, "cell", cell_flux(ds, i, j), labels,
                                               library, cell_settings(ds, i, j, **kw))
        code, err, _ = run_batch(qsf_batch, settings_path, input_path, case)
        assert code == 0, err
        for suffix, names in ((STEP, ("G", "G_stdev")), (DAILY, ("G_daily", "G_daily_stdev"))):
            rows = (case / ("cell" + suffix)).read_text().splitlines()[2:]
            printed = [r.split(", ")[-2:] for r in rows]
            for k, name in enumerate(names):
                values = grid[name].values[:, i, j]
                mine = [text(qsf.MISSING_VALUE if np.isnan(v) else v) for v in values]
                assert mine == [p[k] for p in printed], (i, j, name)
        # And bit for bit a lone qsf.run.
        lone = qsf.run(cell_flux(ds, i, j), cell_settings(ds, i, j, **kw), library).to_xarray()
        for v in ENSEMBLE + ("day_valid_steps", "year_valid_steps"):
            assert np.array_equal(grid[v].values[:, i, j], lone[v].values) or \
                same_bits(grid[v].values[:, i, j], lone[v].values), (i, j, v)


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
@pytest.mark.parametrize("mode", ["ensemble", "limit"])
def test_any_chunking_and_cluster_give_the_same_bits(client, mode):
    rng = random.Random(6)
    ds = make_grid(rng, ny=4, nx=5, days=366)
    library = make_library(rng, (1, 3))
    s = qsf.Settings(bootstrap_count=12, detailed_vegetation=0)
    whole = qsf.run_grid(ds, library, settings=s, mode=mode)
    lazy = qsf.run_grid(ds.chunk({"y": 1, "x": 1}), library, settings=s, mode=mode)
    assert lazy.G.chunks is not None  # a graph, not values
    assert len(lazy.G.data.dask) >= 20
    results = {
        "1x1, threads": lazy.compute(scheduler="threads"),
        "2x3, cluster": client.compute(qsf.run_grid(ds.chunk({"y": 2, "x": 3}), library,
                                                    settings=s, mode=mode)).result(),
        "numpy on the cluster": qsf.run_grid(ds, library, settings=s, mode=mode,
                                             client=client, chunks={"y": 3}),
    }
    assert whole.sizes["year"] == 1
    for how, got in results.items():
        assert sorted(got.data_vars) == sorted(whole.data_vars), how
        for v in whole.data_vars:
            assert same_bits(got[v].values, whole[v].values), (how, v)


def test_a_wide_grid_in_this_process_equals_its_chunks():
    # Wider than the blocks this process works in: a block is part of a row.
    rng = random.Random(9)
    ds = make_grid(rng, ny=2, nx=70, days=2)
    ds["veg_frac"][1, 66] = np.nan
    ds["pave_frac"][1, 66] = 0.95  # fails the sum rule, past the first block
    library = make_library(rng, (1, 3))
    s = qsf.Settings(bootstrap_count=3, detailed_vegetation=0)
    for mode in ("ensemble", "limit"):
        here = qsf.run_grid(ds, library, settings=s, mode=mode)
        chunked = qsf.run_grid(ds.chunk({"x": 7}), library, settings=s, mode=mode).compute(
            scheduler="synchronous")
        assert np.isnan(here.G.values[:, 1, 66]).all() and here.attrs["qsf_failed_cells"] == 1
        for v in here.data_vars:
            assert same_bits(here[v].values, chunked[v].values), (mode, v)


def test_missing_and_failing_cells_are_missing_and_named():
    rng = random.Random(8)
    ds = make_grid(rng)
    for k in ("veg_frac", "pave_frac", "build_frac", "soil_frac"):
        ds[k][0, 1] = np.nan                      # sea: all missing
    ds["veg_frac"][2, 2] = 0.9                    # sum 1.x
    ds["pave_frac"][1, 3] = np.nan                # one missing: 0, and the sum fails
    library = make_library(rng, (1, 3))
    g = qsf.run_grid(ds, library, settings=qsf.Settings(bootstrap_count=5))
    for i, j in ((0, 1), (2, 2), (1, 3)):
        assert all(np.isnan(g[v].values[:, i, j]).all() for v in ENSEMBLE), (i, j)
    assert not np.isnan(g.G_daily.values[:, 0, 0]).any()
    assert g.attrs["qsf_failed_cells"] == 2
    assert "2: Sum of landcover fraction is not 1.0." in g.attrs["qsf_warning"]
    assert "(y=10.0, x=15.0)" in g.attrs["qsf_warning"]
    assert "(y=20.0, x=10.0)" in g.attrs["qsf_warning"]
    assert "(y=0.0, x=5.0)" not in g.attrs["qsf_warning"]


def test_the_limit_map_equals_each_cells_attribution():
    rng = random.Random(2)
    library = make_library(rng, (2, 4))
    s = qsf.Settings(bootstrap_count=7, detailed_vegetation=0)
    for shared in (False, True):
        ds = make_grid(rng, days=366, shared=shared)
        ds["veg_frac"][1, 1] = 0.0
        ds["soil_frac"][1, 1] = float(1 - ds.pave_frac[1, 1] - ds.build_frac[1, 1])
        g = qsf.run_grid(ds, library, settings=s, mode="limit")
        assert g.attrs["qsf_mode"] == "limit"
        for i, j in ((0, 0), (1, 1), (2, 3)):
            a = qsf.run(cell_flux(ds, i, j), cell_settings(ds, i, j, bootstrap_count=7,
                                                           detailed_vegetation=0),
                        library).attribution(steps=True)
            lone = qsf.run(cell_flux(ds, i, j), cell_settings(ds, i, j, bootstrap_count=7,
                                                              detailed_vegetation=0),
                           library).to_xarray()
            assert np.array_equal(g.day_valid_steps.values[:, i, j], lone.day_valid_steps.values)
            for name, table in (("G", a.steps), ("G_daily", a.daily), ("G_annual", a.annual)):
                assert same_bits(g[name].values[:, i, j], table.G.values), (shared, i, j)
                assert same_bits(g[f"{name}_stdev"].values[:, i, j], table.G_stdev.values)
            for tag in ("VEG", "PAVE", "BLD", "SOIL"):
                want = a.daily.get(f"share_{tag}", pd.Series(0.0, index=a.daily.index))
                assert same_bits(g[f"share_{tag}_daily"].values[:, i, j], want.values), \
                    (shared, i, j, tag)


def test_storage_type_steps_and_arguments():
    rng = random.Random(1)
    ds = make_grid(rng, ny=2, nx=2)
    library = make_library(rng, (1, 2))
    s = qsf.Settings(bootstrap_count=5)
    g64 = qsf.run_grid(ds, library, settings=s)
    g32 = qsf.run_grid(ds, library, settings=s, dtype="float32")
    assert g64.G.dtype == np.float64 and g32.G.dtype == np.float32
    assert np.allclose(g32.G.values, g64.G.values, rtol=1e-6, equal_nan=True)
    hourly = make_grid(rng, ny=2, nx=2, per_day=24)
    assert qsf.run_grid(hourly, library, settings=s).sizes["day"] == 3
    odd = ds.assign_coords(time=pd.date_range("2019-01-01", periods=ds.sizes["time"],
                                              freq="15min"))
    with pytest.raises(ValueError, match="the time stamps step by 15 min: QSF runs at 30 or "
                                         "60 min steps"):
        qsf.run_grid(odd, library, settings=s)
    with pytest.raises(ValueError, match="dtype must be 'float64' or 'float32'"):
        qsf.run_grid(ds, library, settings=s, dtype="float16")
    with pytest.raises(ValueError, match="no flux variable 'Rn'"):
        qsf.run_grid(ds, library, settings=s, flux="Rn")
    with pytest.raises(ValueError, match="mode must be 'ensemble' or 'limit'"):
        qsf.run_grid(ds, library, settings=s, mode="exact")


def write_inputs(folder, rng, ny=4, nx=5, days=2, calendar="proleptic_gregorian",
                 units="hours since 2000-01-01 00:00:00"):
    steps = 48 * days
    times = xr.cftime_range("2019-01-01 00:30", periods=steps, freq="30min", calendar=calendar) \
        if calendar != "proleptic_gregorian" else \
        pd.date_range("2019-01-01 00:30", periods=steps, freq="30min")
    base = make_flux(rng, steps, 48)
    q = np.round(base[:, None, None] * np.linspace(0.8, 1.2, ny * nx).reshape(ny, nx), 1)
    q[5, 1, 1] = np.nan
    ds = xr.Dataset({"rnet": (("time", "y", "x"), q, {"units": "W m-2"}),
                     "tair": (("time", "y", "x"), q * 0 + 280.0, {"units": "K"})},
                    coords={"time": times, "y": 100.0 * np.arange(ny) + 50,
                            "x": 100.0 * np.arange(nx) + 50})
    ds.rnet.encoding = {"_FillValue": -999.0, "dtype": "float32"}
    ds.time.encoding = {"units": units, "calendar": calendar}
    ds.to_netcdf(folder / "flux.nc")
    return ds


def test_flux_from_cf_netcdf_with_its_units_calendars_and_fill(tmp_path):
    rng = random.Random(12)
    for calendar, units in (("proleptic_gregorian", "hours since 2000-01-01 00:00:00"),
                            ("noleap", "minutes since 2019-01-01 00:00:00"),
                            ("360_day", "days since 1850-01-01")):
        write_inputs(tmp_path, rng, calendar=calendar, units=units)
        got = qsf.open_flux(tmp_path / "flux.nc")
        assert got.Qstar.dims == ("time", "y", "x") and got.sizes["time"] == 96, calendar
        assert np.isnan(got.Qstar.values[5, 1, 1])
        (tmp_path / "flux.nc").unlink()
    ds = write_inputs(tmp_path, rng)
    ds.isel(time=slice(None, None, 3)).to_netcdf(tmp_path / "odd.nc")
    with pytest.raises(ValueError, match="the time stamps step by 90 min: QSF runs at 30 or "
                                         "60 min steps"):
        qsf.open_flux(tmp_path / "odd.nc")
    # A series in another unit is never the flux.
    ds.drop_vars("rnet").to_netcdf(tmp_path / "noflux.nc")
    with pytest.raises(ValueError, match=r"name the flux variable \(--flux-var\); time series "
                                         r"in the file: tair \[K\]"):
        qsf.open_flux(tmp_path / "noflux.nc")
    with pytest.raises(ValueError, match="tair is in 'K', not a radiation flux density"):
        qsf.open_flux(tmp_path / "noflux.nc", "tair")


def class_raster(rng, ny=40, nx=50, codes=(10, 20, 30, 40, 50, 60, 80, 255)):
    values = np.array([[rng.choice(codes) for _ in range(nx)] for _ in range(ny)], np.uint8)
    return xr.DataArray(values, dims=("y", "x"),
                        coords={"y": 10.0 * np.arange(ny) + 5, "x": 10.0 * np.arange(nx) + 5})


MAPPING = {10: "TREE", 20: "GRASS", 30: "GRASS", 40: "CROP", 50: {"BLD": 0.6, "PAVE": 0.4},
           60: "SOIL", 80: "WATER", 255: None}


def test_fractions_from_classes_count_the_pixels_of_each_cell():
    rng = random.Random(3)
    r = class_raster(rng)
    grid = xr.Dataset(coords={"y": np.array([50.0, 150.0, 250.0, 350.0]),
                              "x": np.array([50.0, 150.0, 250.0, 350.0, 450.0])})
    f = qsf.fractions_from_classes(r, MAPPING, like=grid)
    assert sorted(f.data_vars) == ["build_frac", "crop_frac", "grass_frac", "pave_frac",
                                   "soil_frac", "tree_frac", "water_frac"]
    # Cell (1, 2) by hand: pixels with y in 100..200 and x in 200..300.
    block = r.values[10:20, 20:30]
    counted = block[block != 255]
    assert f.tree_frac.values[1, 2] == round(np.mean(counted == 10), 12)
    assert f.build_frac.values[1, 2] == round(0.6 * np.mean(counted == 50), 12)
    total = sum(f[v] for v in f.data_vars)
    assert np.allclose(total.values, 1.0)
    # A cell of no-data pixels only is missing; one outside the map too.
    r[0:10, 0:10] = 255
    outside = grid.assign_coords(x=np.array([50.0, 150.0, 250.0, 350.0, 9000.0]))
    g = qsf.fractions_from_classes(r, MAPPING, like=outside)
    assert np.isnan(g.tree_frac.values[0, 0]) and np.isnan(g.pave_frac.values[2, 4])
    with pytest.raises(ValueError, match="codes the mapping does not name: 30, 40"):
        qsf.fractions_from_classes(r, {k: v for k, v in MAPPING.items() if k not in (30, 40)})
    with pytest.raises(ValueError, match="'ROAD' is not a QSF class"):
        qsf.fractions_from_classes(r, {**MAPPING, 10: "ROAD"})
    with pytest.raises(ValueError, match="shares of code 50"):
        qsf.fractions_from_classes(r, {**MAPPING, 50: {"BLD": 0.6, "PAVE": 0.3}})


def qsf_grid(*args, **kw):
    import subprocess
    import sys
    return subprocess.run([sys.executable, "-m", "qsf._grid_command", *map(str, args)],
                          capture_output=True, text=True, **kw)


def test_qsf_grid_from_a_class_geotiff_streams_its_write_and_equals_run_grid(tmp_path):
    pytest.importorskip("rioxarray")
    rng = random.Random(21)
    ds = write_inputs(tmp_path, rng, ny=4, nx=5, days=3)
    r = class_raster(rng)
    r.rio.write_nodata(255).rio.to_raster(tmp_path / "classes.tif")
    (tmp_path / "map.csv").write_text("code,class,share\n10,TREE\n20,GRASS\n30,GRASS\n"
                                      "40,CROP\n50,BLD,0.6\n50,PAVE,0.4\n60,SOIL\n80,WATER\n"
                                      "255,none\n")
    library = make_library(rng, (1, 3))
    prm = tmp_path / "g.prm.txt"
    prm.write_text("".join(f"{t} {a!r} {b!r} {c!r}\n" for t, sets in library.items()
                           for a, b, c in sets))
    s = qsf.Settings(detailed_vegetation=1, bootstrap_count=20)
    qsf.save_settings(s, tmp_path / "g.set.txt")
    fractions = qsf.fractions_from_classes(tmp_path / "classes.tif", {**MAPPING},
                                           like=ds)
    want = qsf.run_grid(qsf.open_flux(tmp_path / "flux.nc").merge(fractions), library,
                        settings=s)
    # The streamed write, many times: each must finish (the prototype's hung once).
    for k, out in enumerate(["a.nc", "b.zarr"] + [f"r{i}.nc" for i in range(6)]):
        p = qsf_grid("--flux", tmp_path / "flux.nc", "--fractions", tmp_path / "classes.tif",
                     "--mapping", tmp_path / "map.csv", "--prm", prm, "--settings",
                     tmp_path / "g.set.txt", "--workers", 2, "--chunk", 1 + k % 3,
                     "-o", tmp_path / out, cwd=tmp_path, timeout=180)
        assert p.returncode == 0, p.stderr
        got = xr.open_zarr(tmp_path / out) if out.endswith(".zarr") else \
            xr.open_dataset(tmp_path / out)
        for v in ENSEMBLE:
            assert same_bits(got[v].values, want[v].values), (out, v)
        # As stored: the marker where missing, and named the fill value.
        raw = xr.open_zarr(tmp_path / out, mask_and_scale=False) if out.endswith(".zarr") \
            else xr.open_dataset(tmp_path / out, mask_and_scale=False)
        for v in ("G", "G_daily_stdev"):
            assert raw[v].attrs["_FillValue"] == qsf.MISSING_VALUE, (out, v)
            assert np.array_equal(raw[v].values == qsf.MISSING_VALUE,
                                  np.isnan(want[v].values)), (out, v)
        assert np.isnan(want.G.values).any()
    assert "cells/s" in p.stderr
    p = qsf_grid("--flux", tmp_path / "flux.nc", "--fractions", tmp_path / "classes.tif",
                 "--mapping", tmp_path / "map.csv", "--prm", prm, "--settings",
                 tmp_path / "g.set.txt", "--workers", 1, "-o", tmp_path / "a.nc", cwd=tmp_path)
    assert p.returncode == 2 and "a.nc exists" in p.stderr
    # Fractions on another grid of the same size are not matched by position.
    fractions.assign_coords(x=fractions.x + 1.0).to_netcdf(tmp_path / "shifted.nc")
    p = qsf_grid("--flux", tmp_path / "flux.nc", "--fractions", tmp_path / "shifted.nc",
                 "--prm", prm, "--settings", tmp_path / "g.set.txt", "--workers", 1,
                 "-o", tmp_path / "shifted-out.nc", cwd=tmp_path, timeout=180)
    assert p.returncode == 1 and "x coordinates differ" in p.stderr, p.stderr


def test_the_docs_grid_commands_run_as_written(tmp_path):
    pytest.importorskip("rioxarray")
    import shlex
    import subprocess
    import sys
    from conftest import SOURCE
    text = (SOURCE / "docs" / "python.md").read_text()
    start = text.index("```sh\n", text.index("A categorical raster of your making")) + 6
    lines = text[start:text.index("```", start)].strip().splitlines()
    assert len(lines) == 2
    for line in lines:
        words = shlex.split(line.replace("/tmp/city", str(tmp_path / "city")))
        assert words[0].startswith("PYTHONPATH=") and words[1] == "/usr/bin/python3"
        p = subprocess.run([sys.executable, *words[2:]], cwd=SOURCE, capture_output=True,
                           text=True, timeout=300)
        assert p.returncode == 0, p.stderr
    g = xr.open_dataset(tmp_path / "city" / "city.nc")
    assert g.G_annual.shape == (1, 6, 8) and not np.isnan(g.G_annual.values).any()

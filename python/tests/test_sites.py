"""Many sites: in this process and on a two-worker Dask cluster, in memory
and in stores, each site bit for bit as it runs alone; failures kept apart;
a killed run continued."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

import qsf
from conftest import labels_for, make_flux, make_library, same_bits

SERIES = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")


def site_table(rng, count):
    rows = []
    for i in range(count):
        f = [rng.random() for _ in range(4)]
        t = sum(f)
        pave, bld, soil = (round(x / t, 3) for x in f[:3])
        rows.append({"site": f"s{i:02d}", "veg_frac": round(1 - pave - bld - soil, 3),
                     "pave_frac": pave, "build_frac": bld, "soil_frac": soil,
                     "members": rng.randint(1, 60)})
    return pd.DataFrame(rows)


def own_forcing_file(rng, tmp_path):
    own = make_flux(rng, 48 * 2, 48)
    path = tmp_path / "own.csv"
    path.write_text("Date,Q\n--,W m-2\n" + "".join(
        f"{l},{x!r}\n" for l, x in zip(labels_for(len(own), 48), own)))
    return path


def alone(row, forcing, library):
    s = qsf.Settings(veg_frac=row.veg_frac, pave_frac=row.pave_frac,
                     build_frac=row.build_frac, soil_frac=row.soil_frac,
                     bootstrap_count=int(row.members))
    f = qsf.read_forcing(row.forcing) if isinstance(row.forcing, str) else forcing
    return qsf.run(f, s, library, draw_state=int(row.draw_state)).to_xarray()


def test_fifty_sites_equal_each_site_alone_in_memory_and_in_stores(client, tmp_path):
    rng = random.Random(11)
    flux = make_flux(rng, 48 * 3, 48, gaps=4)
    forcing = qsf.Forcing(labels_for(len(flux), 48), flux)
    library = qsf.ParameterLibrary(make_library(rng, (1, 4)))
    table = site_table(rng, 50)
    # Two sites with a forcing file of their own, one day shorter.
    table["forcing"] = None
    table.loc[[7, 30], "forcing"] = str(own_forcing_file(rng, tmp_path))
    table["draw_state"] = 1
    table.loc[3, "draw_state"] = 99
    table["latitude"] = np.linspace(35, 36, 50)

    runs = {
        "memory, here": qsf.run_sites(table, forcing, library),
        "memory, dask": qsf.run_sites(table, forcing, library, client=client, sites_per_task=3),
        "zarr, here": qsf.run_sites(table, forcing, library, store=tmp_path / "a.zarr",
                                    sites_per_task=50),
        "zarr, dask": qsf.run_sites(table, forcing, library, client=client,
                                    store=tmp_path / "b.zarr", sites_per_task=1),
        "zarr, dask, default tasks": qsf.run_sites(table, forcing, library, client=client,
                                                   store=tmp_path / "c.zarr"),
    }
    for how, run in runs.items():
        assert (run.sites, len(run.done), len(run.failures)) == (50, 50, 0), how
        assert run.done == list(table.site), how
    datasets = {how: run.to_xarray().load() for how, run in runs.items()}
    for i, row in table.iterrows():
        lone = alone(row, forcing, library)
        for how, ds in datasets.items():
            site = ds.sel(site=row.site)
            for v in SERIES:
                dim = site[v].dims[0]
                got = site[v].values
                # A shorter site is missing beyond its last value.
                assert np.isnan(got[lone.sizes[dim]:]).all(), (how, row.site, v)
                assert same_bits(got[:lone.sizes[dim]], lone[v].values), (how, row.site, v)
            for v in ("day_valid_steps", "year_valid_steps"):
                n = lone.sizes[site[v].dims[0]]
                assert np.array_equal(site[v].values[:n], lone[v].values), (how, row.site, v)
                assert not site[v].values[n:].any()
            assert int(site.draw_state) == lone.attrs["qsf_draw_state_after"], how
            assert int(site.bootstrap_count) == row.members, how
    assert np.isnan(datasets["zarr, dask"].sel(site="s07").G_daily.values[2])
    # CF's time-series layout, with the table's other column as a site variable.
    for ds in datasets.values():
        assert ds.attrs["featureType"] == "timeSeries"
        assert ds.site.attrs["cf_role"] == "timeseries_id"
        assert ds.latitude.attrs["units"] == "degrees_north"
        assert ds.G.dims == ("site", "time")


def test_a_bad_site_among_many_names_itself_and_the_rest_run(client, tmp_path):
    rng = random.Random(5)
    flux = make_flux(rng, 48 * 2, 48)
    library = make_library(rng, (1, 3))
    table = site_table(rng, 40)
    table.loc[17, "veg_frac"] = 0.5                 # sum rule broken
    table.loc[23, "members"] = 0                    # a value the dialog refuses
    table["forcing"] = None
    table.loc[31, "forcing"] = str(tmp_path / "missing.csv")
    for run in (qsf.run_sites(table, flux, library),
                qsf.run_sites(table, flux, library, client=client, store=tmp_path / "s.zarr",
                              sites_per_task=6)):
        assert len(run.done) == 37 and "s17" not in run.done
        f = run.failures.set_index("site")
        assert list(f.index) == ["s17", "s23", "s31"]
        assert f.loc["s17", "stage"] == "check"
        assert f.loc["s17", "message"].startswith("Sum of landcover fraction is not 1.0.")
        assert f.loc["s23", "stage"] == "settings" and "bootstrap_count" in f.loc["s23", "message"]
        assert f.loc["s31", "stage"] == "read" and "missing.csv" in f.loc["s31", "message"]
        ds = run.to_xarray()
        assert int(ds.done.sum()) == 37 and int(ds.done.sel(site="s17")) == 0
        assert np.isnan(ds.G.sel(site="s17").values).all()
        assert not np.isnan(ds.G_daily.sel(site="s18").values).any()
    for c in (None, client):
        with pytest.raises(qsf.SiteError, match="site 's17': Sum of landcover fraction") as e:
            qsf.run_sites(table, flux, library, client=c, errors="raise")
        assert (e.value.site, e.value.stage) == ("s17", "check")


def test_a_store_continues_a_run_and_refuses_another(tmp_path):
    rng = random.Random(3)
    flux = make_flux(rng, 48 * 2, 48)
    library = make_library(rng, (2, 3))
    table = site_table(rng, 12)
    table.loc[4, "veg_frac"] = 0.9
    store = tmp_path / "r.zarr"
    first = qsf.run_sites(table, flux, library, store=store, sites_per_task=5)
    assert len(first.done) == 11 and list(first.failures.site) == ["s04"]
    # Again: the failed site is tried again, the others are skipped.
    again = qsf.run_sites(table, flux, library, store=store)
    assert again.done == [] and len(again.skipped) == 11 and list(again.failures.site) == ["s04"]
    table.loc[4, "veg_frac"] = 0.1
    with pytest.raises(ValueError, match="holds the results of another run"):
        qsf.run_sites(table, flux, library, store=store)
    (tmp_path / "other.zarr").mkdir()
    with pytest.raises(ValueError, match="is not a store of run_sites"):
        qsf.run_sites(table, flux, library, store=tmp_path / "other.zarr")


KILLED_RUN = """
import sys, numpy as np, pandas as pd, qsf
from conftest import make_flux, make_library, labels_for
import random
rng = random.Random(8)
flux = make_flux(rng, 48 * 365, 48, gaps=30)
library = make_library(rng, (2, 6))
table = pd.DataFrame({"site": [f"k{i:02d}" for i in range(40)],
                      "pave_frac": np.linspace(0.1, 0.5, 40), "build_frac": 0.3,
                      "soil_frac": 0.1, "veg_frac": 0.0, "members": 4000})
table["veg_frac"] = 1 - table.pave_frac - 0.4
forcing = qsf.Forcing(labels_for(len(flux), 48), flux)
run = qsf.run_sites(table, forcing, library, store=sys.argv[1], sites_per_task=int(sys.argv[2]))
print(len(run.done), len(run.skipped))
"""


def test_a_killed_run_resumes_to_the_results_of_a_clean_one(tmp_path):
    zarr = pytest.importorskip("zarr")
    script = tmp_path / "killed.py"
    script.write_text(KILLED_RUN)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]))
    run = lambda store, per_task: subprocess.run(  # noqa: E731
        [sys.executable, str(script), str(store), str(per_task)], env=env, check=True,
        capture_output=True, text=True).stdout.split()
    # Killed once some tasks are stored and before the last; on a loaded
    # machine the poll may miss that window, so a few tries.
    for attempt in range(4):
        killed = tmp_path / f"killed{attempt}.zarr"
        p = subprocess.Popen([sys.executable, str(script), str(killed), "2"], env=env)
        done = 0
        try:
            while p.poll() is None:
                try:
                    done = int(zarr.open_group(str(killed), mode="r")["done"][:].sum())
                except Exception:  # noqa: BLE001 - not made yet
                    done = 0
                if done >= 6:
                    p.send_signal(signal.SIGKILL)
                    break
                time.sleep(0.002)
        finally:
            p.wait()
        if p.returncode == -signal.SIGKILL and done < 40:
            break
    assert p.returncode == -signal.SIGKILL, "the run always ended before it could be killed"
    assert 6 <= done < 40
    resumed_done, skipped = map(int, run(killed, 2))
    assert resumed_done + skipped == 40 and skipped >= 6
    run(tmp_path / "clean.zarr", 2)
    import xarray as xr
    a = xr.open_zarr(killed).load()
    b = xr.open_zarr(tmp_path / "clean.zarr").load()
    for v in SERIES + ("draw_state", "done", "bootstrap_count"):
        assert same_bits(a[v].values, b[v].values), v


def test_each_sites_four_files_as_qsf_batch_writes_them(tmp_path):
    rng = random.Random(9)
    flux = make_flux(rng, 48 * 2, 48)
    forcing = qsf.Forcing(labels_for(len(flux), 48), flux)
    library = make_library(rng, (1, 3))
    table = site_table(rng, 6)
    table.loc[2, "veg_frac"] = 0.8
    run = qsf.run_sites(table, forcing, library, store=tmp_path / "out", sites_per_task=4)
    assert len(run.done) == 5 and list(run.failures.site) == ["s02"]
    (tmp_path / "lone").mkdir()
    for row in table.drop(index=2).itertuples():
        s = qsf.Settings(veg_frac=row.veg_frac, pave_frac=row.pave_frac,
                         build_frac=row.build_frac, soil_frac=row.soil_frac,
                         bootstrap_count=int(row.members))
        qsf.run(forcing, s, library).write(tmp_path / "lone", row.site)
        for suffix in qsf._native.FILE_SUFFIXES:
            got = (tmp_path / "out" / row.site / (row.site + suffix)).read_bytes()
            assert got == (tmp_path / "lone" / (row.site + suffix)).read_bytes()
    again = qsf.run_sites(table, forcing, library, store=tmp_path / "out")
    assert again.done == [] and len(again.skipped) == 5


def test_site_table_errors():
    lib = {"PAVE": [(1, 0, 0)]}
    with pytest.raises(ValueError, match=r"unknown site table columns: vegfrac \(did you mean "
                                         r"veg_frac\?\)"):
        qsf.run_sites([{"site": 1, "vegfrac": 0.1}], [1.0], lib)
    with pytest.raises(ValueError, match="site 'a' comes twice"):
        qsf.run_sites([{"site": "a"}, {"site": "a"}], [1.0], lib)
    with pytest.raises(ValueError, match="errors must be 'collect' or 'raise'"):
        qsf.run_sites([{"site": "a"}], [1.0], lib, errors="ignore")
    with pytest.raises(qsf.SiteError, match="site 'b': veg_frac must be a number from 0 to 1"):
        qsf.run_sites([{"site": "b", "veg_frac": 2}], [1.0], lib, errors="raise")
    e = qsf.SiteError("c", "check", "Sum of landcover fraction is not 1.0.")
    import pickle
    back = pickle.loads(pickle.dumps(e))
    assert (str(back), back.site, back.stage) == (str(e), "c", "check")


def test_docs_dask_snippet_runs_as_a_script(tmp_path):
    pytest.importorskip("distributed")
    from conftest import SOURCE
    text = (SOURCE / "docs" / "python.md").read_text()
    start = text.index("```python\n", text.index("## Many sites")) + len("```python\n")
    snippet = text[start:text.index("```", start)]
    assert 'if __name__ == "__main__":' in snippet
    (tmp_path / "sites.py").write_text(snippet)
    (tmp_path / "examples").symlink_to(SOURCE / "examples")
    p = subprocess.run([sys.executable, "sites.py"], cwd=tmp_path, capture_output=True,
                       text=True, timeout=240)
    assert p.returncode == 0, p.stderr
    assert "2 done" in p.stdout and (tmp_path / "sites.zarr").is_dir()

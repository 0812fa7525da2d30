"""Many sites: in this process and on a two-worker Dask cluster, each site
bit for bit as it runs alone."""

import random

import numpy as np
import pandas as pd
import pytest

import qsf
from conftest import labels_for, make_flux, make_library, same_bits

SERIES = ("G", "G_stdev", "G_daily", "G_daily_stdev", "G_annual", "G_annual_stdev")


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    # Two worker processes, started once for the module: each site's result
    # travels back pickled, as it would from a cluster.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, \
            distributed.Client(cluster) as c:
        yield c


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


def test_fifty_sites_on_two_workers_equal_each_site_alone(client, tmp_path):
    rng = random.Random(11)
    flux = make_flux(rng, 48 * 3, 48, gaps=4)
    forcing = qsf.Forcing(labels_for(len(flux), 48), flux)
    library = qsf.ParameterLibrary(make_library(rng, (1, 4)))
    table = site_table(rng, 50)
    # Two sites with a forcing file of their own, one of them shorter.
    own = make_flux(rng, 48 * 2, 48)
    path = tmp_path / "own.csv"
    path.write_text("Date,Q\n--,W m-2\n" + "".join(
        f"{l},{x!r}\n" for l, x in zip(labels_for(len(own), 48), own)))
    table["forcing"] = None
    table.loc[[7, 30], "forcing"] = str(path)
    table["draw_state"] = 1
    table.loc[3, "draw_state"] = 99

    distributed_ds = qsf.run_sites(table, forcing, library, client=client)
    local_ds = qsf.run_sites(table, forcing, library)
    assert list(distributed_ds.site.values) == list(table.site)
    for i, row in table.iterrows():
        s = qsf.Settings(veg_frac=row.veg_frac, pave_frac=row.pave_frac,
                         build_frac=row.build_frac, soil_frac=row.soil_frac,
                         bootstrap_count=int(row.members))
        f = qsf.read_forcing(row.forcing) if row.forcing else forcing
        alone = qsf.run(f, s, library, draw_state=int(row.draw_state)).to_xarray()
        for ds in (distributed_ds, local_ds):
            site = ds.sel(site=row.site)
            for v in SERIES:
                got = site[v].values
                dim = site[v].dims[0]
                got = got[:alone.sizes[dim]]  # a shorter site is padded with NaN
                assert same_bits(got, alone[v].values), (row.site, v)
            assert int(site.draw_state) == alone.attrs["qsf_draw_state_after"]
            assert int(site.bootstrap_count) == row.members
    # The shorter sites have NaN beyond their last day.
    assert np.isnan(distributed_ds.sel(site="s07").G_daily.values[2])


def test_site_table_errors():
    lib = {"PAVE": [(1, 0, 0)]}
    with pytest.raises(ValueError, match="unknown site table columns: vegfrac"):
        qsf.run_sites([{"site": 1, "vegfrac": 0.1}], [1.0], lib)
    with pytest.raises(ValueError, match="site 'a' comes twice"):
        qsf.run_sites([{"site": "a"}, {"site": "a"}], [1.0], lib)
    with pytest.raises(ValueError, match="site 'b': veg_frac must be a number from 0 to 1"):
        qsf.run_sites([{"site": "b", "veg_frac": 2}], [1.0], lib)
    with pytest.raises(qsf.QsfError, match="Sum of landcover fraction"):
        qsf.run_sites([{"site": "c", "veg_frac": 0.5}], [1.0], lib)

#!/usr/bin/python3
"""Makes the inputs of a gridded run in FOLDER: flux.nc, a CF netCDF of the
urban-year example's net radiation on a 6 x 8 grid of 100 m cells (each cell
a little brighter or darker), and classes.tif, a categorical land-cover
raster of 10 m pixels in the 10-class legend of land-cover-10-class.csv.

    /usr/bin/python3 examples/python/make_grid_inputs.py FOLDER
"""

import sys
from pathlib import Path

import numpy as np
import pandas as pd
import rioxarray  # noqa: F401  (GeoTIFF writing for xarray)
import xarray as xr

HERE = Path(__file__).resolve().parent
SITE = HERE.parent / "urban-year"


def main(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    rows = (SITE / "urban-year.csv").read_text().splitlines()[2:]
    flux = np.array([np.nan if r.split(",")[1] == "#N/A" else float(r.split(",")[1])
                     for r in rows])
    ny, nx = 6, 8
    rng = np.random.default_rng(2021)
    q = np.round(flux[:, None, None] * rng.uniform(0.85, 1.15, (ny, nx)), 1)
    times = pd.date_range("2021-01-01 00:30", periods=len(flux), freq="30min")
    y = 100.0 * np.arange(ny) + 50
    x = 100.0 * np.arange(nx) + 50
    ds = xr.Dataset({"rnet": (("time", "y", "x"), q,
                              {"units": "W m-2", "long_name": "net all-wave radiation"})},
                    coords={"time": times, "y": ("y", y, {"units": "m"}),
                            "x": ("x", x, {"units": "m"})})
    ds.rnet.encoding = {"_FillValue": -9999.0}
    ds.time.encoding = {"units": "minutes since 2021-01-01 00:00:00", "calendar": "standard"}
    ds.to_netcdf(folder / "flux.nc")

    # A city: built up in the middle, parks, a river across, crops at the edge.
    py, px = np.meshgrid(10.0 * np.arange(10 * ny) + 5, 10.0 * np.arange(10 * nx) + 5,
                         indexing="ij")
    centre = np.hypot(py - 300, px - 400) / 400
    codes = np.where(centre < 0.6, 7, np.where(centre < 0.9, 3, 5)).astype(np.uint8)
    codes[rng.random(codes.shape) < 0.15] = 2
    codes[np.abs(py - 0.5 * px - 120) < 25] = 1
    codes[rng.random(codes.shape) < 0.02] = 10
    raster = xr.DataArray(codes, dims=("y", "x"), coords={"y": py[:, 0], "x": px[0]})
    raster.rio.to_raster(folder / "classes.tif")
    print(f"{folder / 'flux.nc'} and {folder / 'classes.tif'}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "grid-inputs")

#!/usr/bin/python3
"""The urban-year example site from Python, cell by cell as in a notebook.

    PYTHONPATH=build-gui/python /usr/bin/python3 examples/python/urban_year.py [OUTDIR]

Writes urban-year.png, urban-year.nc and the program's own result files into
OUTDIR (default: a new temporary folder) and prints what it finds.
"""

import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import pandas as pd

import qsf

here = Path(__file__).resolve().parent
site = here.parent / "urban-year"
out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(tempfile.mkdtemp(prefix="qsf-"))
out.mkdir(parents=True, exist_ok=True)

# %% The site's files, read by the program's own readers.
forcing = qsf.read_forcing(site / "urban-year.csv")
settings = qsf.load_settings(site / "urban.set.txt")
parameters = qsf.read_parameters(site / settings.parameter_path)
print(forcing)
print(settings)
print(parameters)

# %% One run: the same numbers as qsf-batch, bit for bit.
result = qsf.run(forcing, settings, parameters)
frames = result.to_pandas()
year = frames.annual.iloc[0]
print(f"year from {frames.annual.index[0]:%Y-%m-%d}: mean G {year.G:.2f} "
      f"+- {year.G_stdev:.2f} W m-2 (across {settings.bootstrap_count} members)")
print(f"{int(frames.steps.G.isna().sum())} steps have no value (gaps in the radiation)")

# %% The daily means with their spread across members.
daily = frames.daily
fig, ax = plt.subplots(figsize=(9, 3.5))
ax.fill_between(daily.index, daily.G - daily.G_stdev, daily.G + daily.G_stdev, alpha=0.3,
                label="±1 stdev across members")
ax.plot(daily.index, daily.G, lw=1, label="daily mean G")
ax.set_ylabel("G (W m-2)")
ax.legend(loc="upper left")
fig.tight_layout()
fig.savefig(out / "urban-year.png", dpi=100)
print(f"wrote {out / 'urban-year.png'}")

# %% Summer middays: the per-step series indexed by time.
steps = frames.steps
july_noon = steps[(steps.index.month == 7) & (steps.index.hour == 12) & (steps.index.minute == 0)]
print(f"July at 12:00: mean G {july_noon.G.mean():.1f} W m-2")

# %% netCDF with CF attributes, and the program's own CSV files.
result.to_netcdf(out / "urban-year.nc")
result.write(out, "urban-year")
back = qsf.read_results(out / "urban-year_qsf.daily.csv")
print(f"wrote {out / 'urban-year.nc'} and the result files; the daily file has {len(back)} rows")

# %% What-if: the same site with twice the water, less pavement.
wetter = qsf.Settings(**{**vars(settings), "water_frac": 0.10, "pave_frac": 0.25})
other = qsf.run(forcing, wetter, parameters)
print(f"with 10 % water: mean G {other.to_pandas().annual.G.iloc[0]:.2f} W m-2")

# %% Continuing the draws, as a second run of the desktop program would.
second = qsf.run(forcing, settings, parameters, draw_state=result.draw_state)
print(f"a second run draws on: mean G {second.annual_mean[0]:.2f} W m-2")

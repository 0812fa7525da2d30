"""The example script and the README's example run as they are written."""

import os
import re
import subprocess
import sys

import netCDF4

from conftest import SOURCE, STEP


def test_example_script_runs_and_finds_the_example_year(tmp_path):
    p = subprocess.run([sys.executable, str(SOURCE / "examples" / "python" / "urban_year.py"),
                        str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    assert "mean G 4.76 +- 6.25 W m-2 (across 1000 members)" in p.stdout
    assert (tmp_path / "urban-year.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with netCDF4.Dataset(tmp_path / "urban-year.nc") as nc:
        assert nc["G_daily"].shape == (365,)
    assert (tmp_path / ("urban-year" + STEP)).exists()


def test_readme_python_example_runs(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert blocks, "the README has no python example"
    (tmp_path / "examples").symlink_to(SOURCE / "examples")
    env = dict(os.environ, MPLBACKEND="Agg")
    p = subprocess.run([sys.executable, "-c", blocks[0]], cwd=tmp_path, capture_output=True,
                       text=True, env=env, timeout=300)
    assert p.returncode == 0, p.stderr
    assert len(blocks[0].strip().splitlines()) <= 5
    assert (tmp_path / "daily.png").exists()


def test_readme_read_calls_read_the_files_as_they_are(qsf_batch, tmp_path):
    import shutil

    import pandas as pd

    from conftest import EXAMPLES, run_batch
    status, err, _ = run_batch(qsf_batch, "urban.set.txt", "urban-year.csv", tmp_path,
                               EXAMPLES / "urban-year")
    assert status == 0, err
    readme = (SOURCE / "README.md").read_text()
    py = re.findall(r"```py\n(.*?)```", readme, re.S)[0]
    old = os.getcwd()
    os.chdir(tmp_path)
    try:
        daily = eval(py.strip(), {"pd": pd})
    finally:
        os.chdir(old)
    assert daily.G.dtype == float and daily.G.isna().sum() == 2 and len(daily) == 365
    if shutil.which("Rscript") is None:
        return  # R is not among the project's packages; where it is, its call is checked too
    r = re.findall(r"```r\n(.*?)```", readme, re.S)[0]
    script = r.strip().replace("read.csv(f, skip", "d <- read.csv(f, skip", 1) + \
        "\ncat(nrow(d), sum(is.na(d$G)), class(d$G), '\\n')\n"
    p = subprocess.run(["Rscript", "-e", script], cwd=tmp_path, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split() == ["365", "2", "numeric"]

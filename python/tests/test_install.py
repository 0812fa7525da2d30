"""The README's install route: pip with no build isolation and no index,
into a virtual environment that sees Debian's packages."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE


def test_pip_installs_a_package_that_imports_and_runs(tmp_path):
    if not os.environ.get("QSF_BUILD_DIR"):
        pytest.skip("QSF_BUILD_DIR (a build folder with QSF_BUILD_PYTHON=ON) is not set")
    env_dir = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)],
                   check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    p = subprocess.run([str(env_dir / "bin" / "pip"), "install", "--no-build-isolation",
                        "--no-index", "--quiet", str(SOURCE / "python")],
                       capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stdout + p.stderr
    code = ("import qsf; print(qsf.__file__); "
            "r = qsf.run([10.0, 20.0, 40.0], qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0,"
            " soil_frac=0, run_per_day_choice=0, bootstrap_count=2), {'PAVE': [(0.5, 2, -10)]});"
            " print(list(r.step_mean))")
    p = subprocess.run([str(env_dir / "bin" / "python"), "-c", code], capture_output=True,
                       text=True, env=env, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    where, values = p.stdout.splitlines()
    assert Path(where).resolve().is_relative_to(env_dir.resolve())
    assert values == "[-5.0, 30.0, 10.0]"
    # The package's command is installed with it.
    p = subprocess.run([str(env_dir / "bin" / "qsf-grid"), "--help"], capture_output=True,
                       text=True, env=env, cwd=tmp_path)
    assert p.returncode == 0 and "--fractions" in p.stdout, p.stderr

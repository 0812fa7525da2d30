"""Builds and installs the qsf package with its native part.

    /usr/bin/python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index ./python

The native part is built by the project's own CMake build (the folder above
this one) with -DQSF_BUILD_PYTHON=ON, so it has the flags and the sources of
qsf-batch. QSF_BUILD_DIR names a build folder configured that way to build
in (and reuse); otherwise a fresh one is made under setuptools' build folder.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(qsf VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("QSF_BUILD_DIR") or Path(self.build_temp).resolve() / "cmake")
        if not (build / "CMakeCache.txt").exists():
            subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build),
                                   "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQSF_BUILD_PYTHON=ON",
                                   "-DQSF_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("QSF_BUILD_JOBS", str(min(4, os.cpu_count() or 1)))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "qsf_native",
                               "-j", jobs])
        built = list((build / "python" / "qsf").glob("_native*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one native module in {build / 'python' / 'qsf'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="qsf",
    version=version(),
    description="Storage heat flux G of a site from its driving flux: a bootstrap ensemble "
                "over published coefficient sets, bit-identical to qsf-batch",
    packages=["qsf"],
    package_data={"qsf": ["py.typed"]},
    ext_modules=[Extension("qsf._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    extras_require={"xarray": ["xarray", "netCDF4"], "dask": ["dask", "distributed"]},
    zip_safe=False,
)

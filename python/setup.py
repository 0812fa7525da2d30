"""The native part of the qsf package; the metadata is in pyproject.toml.

    /usr/bin/python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index ./python

The native part is built by the project's own CMake build (the folder above
this one), so it has the flags and the sources of qsf-batch: in the folder
QSF_BUILD_DIR names (a build configured with QSF_BUILD_PYTHON=ON, such as
build-gui/), or else in the `python` preset's build-python/. setuptools'
own build and metadata folders go there too, so that the source tree stays
as it is.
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
BUILD = Path(os.environ.get("QSF_BUILD_DIR") or ROOT / "build-python").resolve()
PACKAGING = BUILD / "python-packaging"


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(qsf VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        jobs = os.environ.get("QSF_BUILD_JOBS", str(min(4, os.cpu_count() or 1)))
        if os.environ.get("QSF_BUILD_DIR"):
            build = ["cmake", "--build", str(BUILD)]
        else:
            # The interpreter building the package is the one its module is for.
            subprocess.check_call(["cmake", "--preset", "python",
                                   f"-DPython_EXECUTABLE={sys.executable}"], cwd=ROOT)
            build = ["cmake", "--build", "--preset", "python"]
        subprocess.check_call(build + ["--target", "qsf_native", "-j", jobs], cwd=ROOT)
        built = list((BUILD / "python" / "qsf").glob("_native*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one native module in {BUILD / 'python' / 'qsf'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


PACKAGING.mkdir(parents=True, exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("qsf._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(PACKAGING / "build")},
             "egg_info": {"egg_base": str(PACKAGING)}},
)

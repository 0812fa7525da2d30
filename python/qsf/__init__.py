"""QSF from Python: the heat flux G stored in a site's surfaces, from a
driving-flux series, with a bootstrap ensemble over the published
coefficient sets of each land-cover class.

The numbers are those of the ``qsf-batch`` program, bit for bit: the package
runs the same engine and the same file readers and writers.

    import qsf
    forcing = qsf.read_forcing("urban-year.csv")
    settings = qsf.load_settings("urban.set.txt")
    result = qsf.run(forcing, settings, qsf.read_parameters("urban.prm.txt"))
    result.to_pandas().daily.G.plot()
"""

from . import _native
from ._errors import QsfError, QsfWarning
from ._forcing import Forcing
from ._grid import fractions_from_classes, open_flux, open_fractions, run_grid
from ._parameters import ParameterLibrary
from ._result import MISSING_VALUE, Attribution, Frames, Result
from ._run import (load_settings, read_forcing, read_parameters, read_results, run, run_files,
                   save_settings)
from ._settings import CLASS_TAGS, Settings
from ._sites import SiteError, SitesRun, run_sites

__version__: str = _native.VERSION

__all__ = [
    "Attribution", "CLASS_TAGS", "Forcing", "Frames", "fractions_from_classes", "MISSING_VALUE", "ParameterLibrary", "QsfError", "QsfWarning", "Result",
    "Settings", "SiteError", "SitesRun", "load_settings", "open_flux", "open_fractions", "read_forcing", "read_parameters", "read_results", "run",
    "run_files", "run_grid", "run_sites", "save_settings",
]

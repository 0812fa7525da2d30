"""`import qsf` costs what the native module costs: pandas and xarray come
only with the calls that need them (the figures are in docs/python.md)."""

import textwrap

from conftest import subprocess_python


def test_import_and_a_run_to_files_load_neither_pandas_nor_xarray(tmp_path):
    code = textwrap.dedent(f"""
        import sys, qsf
        assert not {{"pandas", "xarray"}} & set(sys.modules), "on import"
        folder = {str(tmp_path)!r}
        open(folder + "/in.csv", "w").write("Date,Q\\n--,W m-2\\n" + "".join(
            "2020/01/01 %02d:00,%d\\n" % (h, 10 * h) for h in range(24)))
        s = qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0, soil_frac=0,
                         bootstrap_count=3, run_per_day_choice=0)
        r = qsf.run(qsf.read_forcing(folder + "/in.csv"), s, {{"PAVE": [(0.5, 0.2, -10)]}})
        r.write(folder, "out")
        assert not {{"pandas", "xarray"}} & set(sys.modules), "after a run"
        r.to_pandas()
        assert "pandas" in sys.modules and "xarray" not in sys.modules
        print("ok")
    """)
    p = subprocess_python(code)
    assert p.returncode == 0 and p.stdout.strip() == "ok", p.stderr

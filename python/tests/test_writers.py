"""The package's writers: a title names files in the output folder only,
and no writer writes over a file its run read, however the path is spelt."""

import os

import numpy as np
import pytest

import qsf
from conftest import DAILY, ECHO, EXAMPLES, STEP


@pytest.fixture
def result(tmp_path):
    (tmp_path / "in.csv").write_text("Date,Q\n--,W m-2\n" + "".join(
        f"2020/01/01 {h:02d}:00,{10 * h}\n" for h in range(24)))
    (tmp_path / "p.prm.txt").write_text("PAVE 0.5 0.2 -10\n")
    settings = qsf.Settings(veg_frac=0, pave_frac=1, build_frac=0, soil_frac=0,
                            bootstrap_count=2, run_per_day_choice=0)
    return qsf.run(qsf.read_forcing(tmp_path / "in.csv"), settings,
                   qsf.read_parameters(tmp_path / "p.prm.txt"))


@pytest.mark.parametrize("title,text", [
    ("", "must not be empty"),
    ("../escape", "takes no folder"),
    ("sub/x", "takes no folder"),
    ("/abs", "takes no folder"),
])
def test_write_refuses_a_title_that_is_empty_or_holds_a_folder(result, tmp_path, title, text):
    (tmp_path / "out").mkdir()
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match=text):
        result.write(tmp_path / "out", title)
    assert sorted(os.listdir(tmp_path)) == before and os.listdir(tmp_path / "out") == []


def test_write_never_replaces_a_file_the_run_read(result, tmp_path):
    # The input file by another name: a symlink, a hard link, a spelling
    # through "..", each as one of the four files the writer makes.
    (tmp_path / "sub").mkdir()
    inp = tmp_path / "in.csv"
    original = inp.read_bytes()
    os.symlink(inp, tmp_path / ("s" + STEP))
    os.link(inp, tmp_path / ("h" + DAILY))
    os.symlink(tmp_path / "p.prm.txt", tmp_path / ("p" + ECHO))
    cases = [(tmp_path, "s", "input file"), (tmp_path, "h", "input file"),
             (tmp_path / "sub" / "..", "h", "input file"), (tmp_path, "p", "parameter file")]
    before = sorted(os.listdir(tmp_path))
    for folder, title, what in cases:
        with pytest.raises(ValueError, match=f"is the same file as {what}"):
            result.write(folder, title)
    assert inp.read_bytes() == original
    assert sorted(os.listdir(tmp_path)) == before and os.path.islink(tmp_path / ("s" + STEP))
    result.write(tmp_path, "fine")
    assert (tmp_path / ("fine" + STEP)).exists()


def test_run_files_never_replaces_its_settings_or_input(tmp_path, monkeypatch):
    # A settings echo given back as SETTINGS_FILE with the same folder and
    # title: qsf-batch refuses it, and so do run_files and Result.write.
    monkeypatch.chdir(EXAMPLES / "urban-year")
    echo = tmp_path / ("urban-year" + ECHO)
    settings = qsf.load_settings("urban.set.txt")
    settings.bootstrap_count = 3
    settings.parameter_path = str(EXAMPLES / "urban-year" / "urban.prm.txt")
    qsf.save_settings(settings, echo)
    before = echo.read_bytes()
    with pytest.raises(ValueError, match="same file as SETTINGS_FILE"):
        qsf.run_files(echo, "urban-year.csv", tmp_path)
    r = qsf.run_files(echo, "urban-year.csv")
    with pytest.raises(ValueError, match="same file as settings file"):
        r.write(tmp_path, "urban-year")
    assert echo.read_bytes() == before and sorted(os.listdir(tmp_path)) == [echo.name]
    r.write(tmp_path, "other")
    assert (tmp_path / ("other" + DAILY)).exists()

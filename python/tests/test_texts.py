"""Bytes that are not UTF-8 (code page 932, Latin-1) in files and paths:
every text that comes back from the program's code keeps every byte, as
the package's labels and paths do (UTF-8, other bytes as lone surrogates),
and run_files says and writes what qsf-batch says and writes."""

import os
import random
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest

import qsf
from conftest import STEP, output_files

IDEOGRAPHIC_SPACE = b"\x81\x40"  # code page 932
E_ACUTE = b"\xe9"  # Latin-1
DAY = b"\x93\xfa"  # code page 932 for the character "day"


def back(text):
    """The bytes a text stands for: the inverse of the package's decoding."""
    return text.encode("utf-8", "surrogateescape")


def site(folder, name=b"in", prm=b"p.prm.txt", rows=24, flux_suffix=b"", label_text=b""):
    folder = os.fsencode(folder)
    d = os.path.join(folder, b"")
    lines = [b"Date,Q", b"--,W m-2"]
    lines += [b"2020/01/01 %02d:00%s,%d%s" % (i, label_text, 10 * i, flux_suffix)
              for i in range(rows)]
    Path(os.fsdecode(d + name + b".csv")).write_bytes(b"\r\n".join(lines) + b"\r\n")
    Path(os.fsdecode(d + b"p.prm.txt")).write_bytes(b"PAVE 0.5 0.2 -10\n")
    Path(os.fsdecode(d + b"s.set.txt")).write_bytes(
        b"PRM_file:" + d + prm + b"\nVEG_FRAC:0\nTREE_FRAC:0\nGRASS_FRAC:0\nCROP_FRAC:0\n"
        b"PAVE_FRAC:1\nBUILD_FRAC:0\nSOIL_FRAC:0\nWATER_FRAC:0\nDetailedVegetation:0\n"
        b"BootstrapNum:3\nRunPerDayRadio:0\n")
    return os.fsdecode(d + b"s.set.txt"), os.fsdecode(d + name + b".csv")


@pytest.mark.parametrize("odd", [E_ACUTE, IDEOGRAPHIC_SPACE], ids=["latin1", "cp932"])
def test_every_entry_point_keeps_the_bytes(tmp_path, odd):
    folder = os.fsdecode(os.fsencode(tmp_path) + b"/d" + odd)
    os.mkdir(folder)
    settings_path, input_path = site(folder, b"in" + odd, label_text=b" " + DAY + odd,
                                     flux_suffix=odd)
    # Readers: labels, and the error of a file that is not there.
    forcing = qsf.read_forcing(input_path)
    assert back(forcing.labels[0]) == b"2020/01/01 00:00 " + DAY + odd
    missing = os.fsdecode(os.fsencode(folder) + b"/none" + odd)
    for call in (qsf.read_forcing, qsf.read_parameters, qsf.load_settings):
        with pytest.raises(qsf.QsfError) as e:
            call(missing + ".txt")
        assert back(e.value.path) == os.fsencode(missing) + b".txt"
        str(e.value), repr(e.value)
    with pytest.raises(qsf.QsfError) as e:
        qsf.load_settings(missing)
    assert os.fsencode(missing) in back(e.value.messages[0])  # "Cannot open PATH: ..."
    with pytest.raises(qsf.QsfError) as e:
        qsf.save_settings(qsf.Settings(), missing + "/s.set.txt")
    assert e.value.stage == "write"
    # run_files: the checks' warnings quote the bytes; the run succeeds.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = qsf.run_files(settings_path, input_path, folder)
    quoted = [back(str(w.message)) for w in caught]
    assert any(b"'10" + odd + b"'" in q for q in quoted), quoted
    assert all(os.fsencode(input_path) in q or b"s.set.txt" in q for q in quoted)
    assert back(result.labels[1]).endswith(DAY + odd)
    # Its errors: a parameter file by a name that is not there, an output
    # folder that is not there.
    os.mkdir(os.path.join(folder, "bad"))
    bad_settings, _ = site(os.path.join(folder, "bad"), prm=b"none" + odd + b".prm.txt")
    with pytest.raises(qsf.QsfError) as e:
        qsf.run_files(bad_settings, input_path)
    assert e.value.messages[-1] == "Fail in setting input file."
    assert back(e.value.path).endswith(b"none" + odd + b".prm.txt")
    with pytest.raises(qsf.QsfError) as e:
        qsf.run_files(settings_path, input_path, missing)
    assert back(e.value.path) == os.fsencode(missing)
    # qsf.run's own checks quote a label that is not a date, bytes and all.
    labels = [f"2020/01/01 {h:02d}:00" for h in range(24)]
    labels[3] = os.fsdecode(b"2020/01/01 " + DAY + odd)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        quoted_run = qsf.run(forcing.flux, qsf.load_settings(settings_path),
                             {"PAVE": [(0.5, 0.2, -10)]}, labels=labels)
    assert any(b"'2020/01/01 " + DAY + odd + b"'" in back(w) for w in quoted_run.warnings)
    assert [str(w.message) for w in caught] == quoted_run.warnings
    # qsf.run on the forcing, and the writer into the folder.
    again = qsf.run(forcing, qsf.load_settings(settings_path),
                    qsf.read_parameters(os.path.join(folder, "p.prm.txt")))
    again.write(missing[:-len("none") - len(os.fsdecode(odd))], "again")
    written = Path(folder, "again" + STEP).read_bytes()
    assert b"2020/01/01 00:00 " + DAY + odd in written
    with pytest.raises(qsf.QsfError) as e:
        again.write(missing, "again")
    assert back(e.value.path) == os.fsencode(missing) and e.value.messages


def generated(rng, folder):
    """A small site whose files hold bytes that are not UTF-8 in the places
    the checks quote: flux fields, labels, the names of the files."""
    odd = rng.choice([E_ACUTE, IDEOGRAPHIC_SPACE, b"\xff", b"\x8e\x9e", b""])
    name = rng.choice([b"in", b"in" + odd, b"site" + E_ACUTE + b"-" + DAY])
    rows = rng.choice([24, 24 * 3, 24 * 2 + 5])
    lines = [rng.choice([b"Date,Q", b"Date," + DAY]), rng.choice([b"--,W m-2", b"--"])]
    for i in range(rows):
        label = b"2020/01/%02d %02d:00" % (1 + i // 24, i % 24)
        value = b"%d" % rng.randrange(-80, 600)
        kind = rng.random()
        if kind < 0.1:
            value += odd
        elif kind < 0.15:
            value = b"#N/A"
        elif kind < 0.2:
            value = b"NA" + odd
        elif kind < 0.25:
            label += b" " + odd
        lines.append(label + b"," + value)
    d = os.fsencode(folder) + b"/"
    Path(os.fsdecode(d + name + b".csv")).write_bytes(b"\r\n".join(lines) + b"\r\n")
    Path(os.fsdecode(d + b"p" + odd + b".prm.txt")).write_bytes(
        b"PAVE 0.5 0.2 -10 // " + odd + b"\nBLD 0.8 0.4 -50\n")
    keys = rng.choice([b"BootstrapNum:5\n", b"bootstrapnum:5\n", b"BootstrapNum:5\nBUILD_FRAC" + odd
                       + b":1\n"])
    Path(os.fsdecode(d + b"s.set.txt")).write_bytes(
        b"PRM_file:" + d + b"p" + odd + b".prm.txt\nVEG_FRAC:0\nPAVE_FRAC:0.5\nBUILD_FRAC:0.5\n"
        b"SOIL_FRAC:0\n" + keys + b"RunPerDayRadio:0\n")
    return os.fsdecode(d + b"s.set.txt"), os.fsdecode(d + name + b".csv"), name


def test_run_files_agrees_with_qsf_batch_on_generated_cases_with_odd_bytes(qsf_batch, tmp_path):
    rng = random.Random(20)
    for case in range(24):
        folder = tmp_path / f"case{case}"
        (folder / "batch").mkdir(parents=True)
        (folder / "py").mkdir()
        settings_path, input_path, name = generated(rng, folder)
        p = subprocess.run([qsf_batch, "--quiet", settings_path, input_path,
                            str(folder / "batch")], capture_output=True)
        err = p.stderr.decode("utf-8", "surrogateescape").splitlines()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                qsf.run_files(settings_path, input_path, folder / "py")
                status = 0
            except qsf.QsfError:
                status = 1
        assert status == p.returncode, (case, err)
        assert [str(w.message) for w in caught if w.category is qsf.QsfWarning] == \
            [line[len("qsf-batch: "):] for line in err
             if line.startswith(("qsf-batch: warning", "qsf-batch: note"))], case
        title = os.fsdecode(name)
        if status == 0:
            assert output_files(folder / "py", title) == output_files(folder / "batch", title)

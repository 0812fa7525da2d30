"""The package's numbers and files against qsf-batch's, and against a
literal reference of the ensemble, bit for bit."""

import random
import shutil
import warnings

import numpy as np
import pytest

import qsf
from conftest import (EXAMPLES, labels_for, make_flux, make_library, output_files, reference_run,
                      run_batch, same_bits, write_case)

# (folder, settings file, input file) of every bundled example run.
BUNDLED = [
    ("urban-year", "urban.set.txt", "urban-year.csv"),
    ("meadow-at-neu", "meadow.set.txt", "at-neu-2010-07.csv"),
    ("meadow-at-neu", "meadow-fitted.set.txt", "at-neu-2010-07.csv"),
    ("..", "examples/many-sites/compact.set.txt", "examples/urban-year/urban-year.csv"),
    ("..", "examples/many-sites/open.set.txt", "examples/urban-year/urban-year.csv"),
    ("..", "examples/many-sites/waterfront.set.txt", "examples/urban-year/urban-year.csv"),
]


@pytest.mark.parametrize("folder,settings_file,input_file", BUNDLED)
def test_bundled_examples_write_what_qsf_batch_writes(qsf_batch, tmp_path, monkeypatch, folder,
                                                      settings_file, input_file):
    cwd = (EXAMPLES / folder).resolve()
    monkeypatch.chdir(cwd)  # relative PRM_file paths, as qsf-batch takes them
    (tmp_path / "batch").mkdir()
    (tmp_path / "files").mkdir()
    (tmp_path / "run").mkdir()
    status, err, _ = run_batch(qsf_batch, settings_file, input_file, tmp_path / "batch", cwd)
    assert status == 0, err
    title = input_file.rsplit("/", 1)[-1].rsplit(".", 1)[0]
    expected = output_files(tmp_path / "batch", title)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        by_files = qsf.run_files(settings_file, input_file, tmp_path / "files")
    assert output_files(tmp_path / "files", title) == expected
    # The checks' warnings before the run, as qsf-batch prints them.
    assert [str(w.message) for w in caught if w.category is qsf.QsfWarning] == [
        line[len("qsf-batch: "):] for line in err.splitlines()
        if line.startswith(("qsf-batch: warning", "qsf-batch: note"))]

    # The same from the pieces: readers, run, and the writers.
    settings = qsf.load_settings(settings_file)
    result = qsf.run(qsf.read_forcing(input_file), settings,
                     qsf.read_parameters(settings.parameter_path))
    result.write(tmp_path / "run", title)
    assert output_files(tmp_path / "run", title) == expected
    for name in ("step_mean", "step_stdev", "daily_mean", "daily_stdev", "annual_mean",
                 "annual_stdev"):
        assert same_bits(getattr(result, name), getattr(by_files, name)), name
    assert result.draw_state == by_files.draw_state


def generated_cases():
    # (seed, days, run_per_day_choice, detailed, members, gaps, sets per class)
    table = [
        (1, 3, 0, 0, 40, 0, (1, 4)),
        (2, 2, 1, 1, 25, 5, (1, 3)),
        (3, 1, 2, 0, 9, 2, (2, 2)),          # 48 a day with a one-step stencil
        (4, 366, 0, 1, 3, 30, (1, 3)),       # a year and a day at 24 a day
        (5, 0, 1, 0, 5, 0, (1, 2)),          # only the header lines
        (6, 2, 0, 0, 1, 3, (1, 5)),          # one member: no standard deviation
        (7, 4, 1, 0, 17, 0, (1, 1)),         # one set a class: equal members
    ]
    return table


@pytest.mark.parametrize("case", generated_cases(), ids=lambda c: f"seed{c[0]}")
def test_generated_cases_match_qsf_batch_and_the_reference(qsf_batch, tmp_path, case):
    seed, days, choice, detailed, members, gaps, sets = case
    rng = random.Random(seed)
    per_day = 48 if choice != 0 else 24
    steps = days * per_day + (rng.randrange(per_day) if days else 0)
    flux = make_flux(rng, steps, per_day, gaps)
    library = make_library(rng, sets)
    fractions = [rng.random() for _ in range(6)]
    total = sum(fractions)
    settings = qsf.Settings(bootstrap_count=members, detailed_vegetation=detailed)
    settings.run_per_day_choice = 0  # checked assignment; the file may say 2
    # Vegetation as one class or as three, then pavement to water; the last
    # fraction takes the rounding so that the sum passes the check.
    veg = ["tree_frac", "grass_frac", "crop_frac"] if detailed else ["veg_frac"]
    names = veg + ["pave_frac", "build_frac", "soil_frac", "water_frac"]
    for n in ("veg_frac", "tree_frac", "grass_frac", "crop_frac", "pave_frac", "build_frac",
              "soil_frac", "water_frac"):
        setattr(settings, n, 0.0)
    parts = [round(f / total, 4) for f in fractions[:len(names)]]
    parts[-1] = round(1 - sum(parts[:-1]), 4)
    for n, f in zip(names, parts):
        setattr(settings, n, max(0.0, f))
    labels = labels_for(steps, per_day)
    settings_path, input_path = write_case(tmp_path, "case", flux, labels, library, settings)
    if choice == 2:
        text = settings_path.read_text().replace("RunPerDayRadio:0", "RunPerDayRadio:2")
        settings_path.write_text(text)
    else:
        text = settings_path.read_text().replace("RunPerDayRadio:0", f"RunPerDayRadio:{choice}")
        settings_path.write_text(text)
    (tmp_path / "batch").mkdir()
    (tmp_path / "py").mkdir()
    status, err, _ = run_batch(qsf_batch, settings_path, input_path, tmp_path / "batch")
    assert status == 0, err
    expected = output_files(tmp_path / "batch", "case")

    result = qsf.run_files(settings_path, input_path, tmp_path / "py")
    assert output_files(tmp_path / "py", "case") == expected

    loaded = qsf.load_settings(settings_path)
    series, state = reference_run(flux, loaded, library)
    got = [result._raw[i] for i in range(6)]
    for i, (a, b) in enumerate(zip(got, series)):
        assert same_bits(a, b), f"series {i}"
    assert result.draw_state == state
    if choice != 2:  # the dialog's ranges refuse choice 2; qsf-batch runs it
        direct = qsf.run(flux, loaded, library, labels=labels)
        for i in range(6):
            assert same_bits(direct._raw[i], series[i]), f"series {i}"

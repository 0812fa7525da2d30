"""The run's own checks and options through the package: qsf.run on values
in memory checks them as qsf-batch checks a file, qsf.run_files reads each
file once through the run's stages, and the options record reaches both."""

import warnings
from dataclasses import replace as dataclass_replace

import numpy as np
import pytest

import qsf

URBAN = qsf.Settings(veg_frac=0, pave_frac=0.6, build_frac=0.4, soil_frac=0,
                     run_per_day_choice=0, bootstrap_count=5)
PAVE_ONLY = {"PAVE": [(0.7, 0.3, -30), (0.8, 0.1, -60)]}
BOTH = dict(PAVE_ONLY, BLD=[(0.8, 0.4, -50)])


def day_flux(days=2):
    t = np.arange(days * 24)
    return -60 + 600 * np.clip(np.sin((t % 24 - 6) / 12 * np.pi), 0, None)


def run_warned(*args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = qsf.run(*args, **kwargs)
    return result, [str(w.message) for w in caught if issubclass(w.category, qsf.QsfWarning)]


def test_run_in_memory_warns_as_qsf_batch_does():
    flux = day_flux()
    flux[5] = np.inf
    result, said = run_warned(flux, URBAN, PAVE_ONLY)
    assert result.warnings == said
    assert any(line.startswith("warning: flux:6: flux field 'inf' reads as inf") for line in said)
    assert any("class BLD has a fraction of 0.400000 but no set" in line for line in said)
    assert any("fewer than one 365-day year" in line for line in said)
    # Labels are judged as a file's are.
    labels = [f"2021/06/01 {h:02d}:00" for h in range(24)] + \
        [f"2021/06/02 {h:02d}:00" for h in range(24)]
    labels[30] = labels[29]
    _, said = run_warned(day_flux(), URBAN, BOTH, labels=labels)
    assert any("repeats the one before it" in line for line in said), said


def test_run_in_memory_fails_where_qsf_batch_fails():
    # No set for any class of the run: headers only would be no success.
    for library in ({}, {"WATER": [(0.1, 0.1, -1)]}):
        with pytest.raises(qsf.QsfError) as e:
            run_warned(day_flux(), URBAN, library)
        assert e.value.messages == [
            "The parameter file holds no set for any land-cover class of the run.",
            "Fail in setting input file."]
    # strict: a warning stops the run, as --strict does.
    flux = day_flux(365)
    flux[3] = np.inf
    with pytest.raises(qsf.QsfError) as e:
        run_warned(flux, URBAN, BOTH, strict=True)
    assert "the run is strict" in str(e.value)
    result, said = run_warned(day_flux(365), URBAN, BOTH, strict=True)
    assert said == [] and result.annual_mean.size == 1


@pytest.mark.parametrize("fractions, library, strict, stop", [
    ({"pave_frac": 0.8}, BOTH, True, "the run is strict"),         # strict before the sum
    ({}, {"WATER": [(0.1, 0.1, -1)]}, True, "the run is strict"),  # strict before no set
    ({"pave_frac": 0.8}, {}, False, "Sum of landcover fraction"),  # the sum before no set
])
def test_run_in_memory_stops_at_the_check_a_run_of_files_stops_at(tmp_path, fractions, library,
                                                                    strict, stop):
    # The same values through both routes, one of them warned about (inf).
    flux = day_flux()
    labels = [f"2021/06/0{1 + t // 24} {t % 24:02d}:00" for t in range(48)]
    (tmp_path / "in.csv").write_text("Date,Q\n--,W m-2\n" + "".join(
        f"{label},{'inf' if t == 5 else flux[t]}\n" for t, label in enumerate(labels)))
    flux[5] = np.inf
    (tmp_path / "p.prm.txt").write_text("".join(
        f"{tag} {a1} {a2} {a3}\n" for tag, sets in library.items() for a1, a2, a3 in sets))
    settings = dataclass_replace(URBAN, **fractions)
    qsf.save_settings(dataclass_replace(settings, parameter_path=str(tmp_path / "p.prm.txt")),
                      tmp_path / "s.set.txt")
    stopped = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for run in (lambda: qsf.run(flux, settings, library, labels=labels, strict=strict),
                    lambda: qsf.run_files(tmp_path / "s.set.txt", tmp_path / "in.csv",
                                          strict=strict)):
            with pytest.raises(qsf.QsfError) as e:
                run()
            stopped.append(e.value.messages[-1])
    assert stopped[0] == stopped[1] and stop in stopped[0], stopped


def test_run_files_options_and_stages(tmp_path):
    (tmp_path / "p.prm.txt").write_text("PAVE 0.7 0.3 -30\nBLD 0.8 0.4 -50\n")
    text = "Date,Q\n--,W m-2\n" + "".join(
        f"2021/06/0{1 + t // 24} {t % 24}:00,{-9999 if t == 7 else 40}\n" for t in range(48))
    (tmp_path / "in.csv").write_text(text)
    (tmp_path / "s.set.txt").write_text(
        "PRM_file:%s\nVEG_FRAC:0\nPAVE_FRAC:0.6\nBUILD_FRAC:0.4\nSOIL_FRAC:0\n"
        "RunPerDayRadio:0\nBootstrapNum:5\n" % (tmp_path / "p.prm.txt"))
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(qsf.QsfError) as e:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            qsf.run_files(tmp_path / "s.set.txt", tmp_path / "in.csv", out, strict=True)
    assert e.value.stage == "check" and "the run is strict" in str(e.value)
    assert list(out.iterdir()) == []
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        result = qsf.run_files(tmp_path / "s.set.txt", tmp_path / "in.csv", out)
    assert any("read as a flux of -9999" in line for line in result.warnings)
    assert len(list(out.iterdir())) == 4

    # Which file a failure concerns comes from the stage the run ended in.
    with pytest.raises(qsf.QsfError) as e:
        qsf.run_files(tmp_path / "s.set.txt", tmp_path / "missing.csv")
    assert (e.value.path, e.value.stage) == (str(tmp_path / "missing.csv"), "read")
    assert e.value.messages[-1] == "Fail in opening input file."


def test_a_forcing_read_from_a_file_brings_what_only_its_text_shows(tmp_path):
    # "12abc" reads as 12 and "NA" as 0: the values cannot tell, the text can.
    (tmp_path / "p.prm.txt").write_text("PAVE 0.7 0.3 -30\nBLD 0.8 0.4 -50\n")
    rows = [f"2021/06/0{1 + t // 24} {t % 24}:00,{40 + t}\n" for t in range(48)]
    rows[5] = "2021/06/01 5:00,12abc\n"
    rows[9] = "2021/06/01 9:00,NA\n"
    (tmp_path / "in.csv").write_text("Date,Q\n--,W m-2\n" + "".join(rows))
    (tmp_path / "s.set.txt").write_text(
        "PRM_file:%s\nVEG_FRAC:0\nPAVE_FRAC:0.6\nBUILD_FRAC:0.4\nSOIL_FRAC:0\n"
        "RunPerDayRadio:0\nBootstrapNum:5\n" % (tmp_path / "p.prm.txt"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        from_files = qsf.run_files(tmp_path / "s.set.txt", tmp_path / "in.csv")
        forcing = qsf.read_forcing(tmp_path / "in.csv")
    read_said = [str(w.message) for w in caught[len(from_files.warnings):]
                 if issubclass(w.category, qsf.QsfWarning)]
    field_lines = [x for x in from_files.warnings if ":8:" in x or ":12:" in x]
    assert len(field_lines) == 2, from_files.warnings
    assert forcing.text_warnings == field_lines == read_said
    result, _ = run_warned(forcing, URBAN, tmp_path / "p.prm.txt")
    for line in field_lines:
        assert line in result.warnings
    assert np.array_equal(result.step_mean, from_files.step_mean)
    with pytest.raises(qsf.QsfError) as e:
        run_warned(forcing, URBAN, tmp_path / "p.prm.txt", strict=True)
    assert e.value.messages == field_lines


def test_run_files_refuses_a_network_file(tmp_path):
    (tmp_path / "flux.csv").write_text(
        "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n201901010000,201901010030,-50\n")
    (tmp_path / "s.set.txt").write_text("PRM_file:p.prm.txt\n")
    with pytest.raises(qsf.QsfError) as e:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            qsf.run_files(tmp_path / "s.set.txt", tmp_path / "flux.csv", tmp_path)
    assert e.value.path == str(tmp_path / "flux.csv")
    assert "FLUXNET2015/ONEFlux file, not a QSF input file" in str(e.value)
    assert "qsf-import --layout fluxnet" in str(e.value)
    # read_forcing too, so qsf.run never gets one (a G of 1e11 with warnings).
    with pytest.raises(qsf.QsfError) as read:
        qsf.read_forcing(tmp_path / "flux.csv")
    assert (read.value.path, read.value.messages) == (e.value.path, e.value.messages[-1:])

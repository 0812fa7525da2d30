"""QsfError crosses a process boundary whole: its messages, path and stage."""

import multiprocessing
import pickle

import pytest

import qsf


def fail_in_a_worker(path):
    qsf.run_files(path, path)  # a settings file that is not there


def test_qsf_error_pickles_whole(tmp_path):
    errors = [qsf.QsfError(["In consistent parameter num. [line : 3;  Num : 2]",
                            "Fail in setting input file."], "bad\udce9.prm.txt", "read"),
              qsf.QsfError(["Sum of landcover fraction is not 1.0.\n [Sum : 1.090000]"], None,
                           "check"),
              qsf.QsfError([])]
    for e in errors:
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is qsf.QsfError
        assert (back.messages, back.path, back.stage, str(back)) == \
            (e.messages, e.path, e.stage, str(e))
    # From a real run, through another process.
    missing = str(tmp_path / "none.set.txt")
    with pytest.raises(qsf.QsfError) as here:
        fail_in_a_worker(missing)
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        with pytest.raises(qsf.QsfError) as there:
            pool.apply(fail_in_a_worker, (missing,))
    assert (there.value.messages, there.value.path, there.value.stage, str(there.value)) == \
        (here.value.messages, here.value.path, here.value.stage, str(here.value))
    assert there.value.messages[0].startswith("Cannot open ")

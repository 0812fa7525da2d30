"""Runs qsf-batch with --provenance on the urban example and checks the record
against docs/provenance.schema.json (with Debian's python3-jsonschema), and
against the files themselves: every digest and size is that of the file on
disk, the generator starts at 1, the settings have the keys of the run's
settings echo, and a record missing a key is rejected.

    /usr/bin/python3 tests/check_provenance.py QSF_BATCH SOURCE_DIR
"""
import copy
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def file_names(batch, title):
    """The four files a run of `title` writes, as qsf-batch's help lists them."""
    text = subprocess.run([batch, "--help"], capture_output=True, text=True, check=True).stdout
    line = next(line for line in text.splitlines() if line.startswith("  TITLE"))
    return [name.replace("TITLE", title, 1) for name in line.split()]


def main():
    batch, source = sys.argv[1], sys.argv[2]
    schema = json.load(open(os.path.join(source, "docs", "provenance.schema.json")))
    validator = jsonschema.Draft202012Validator(schema)
    validator.check_schema(schema)
    example = os.path.join(source, "examples", "urban-year")
    with tempfile.TemporaryDirectory() as out:
        record_path = os.path.join(out, "run.json")
        args = [batch, "--quiet", "--bootstrap", "20", "--title", "site",
                "--provenance", record_path, "--provenance-dir", out,
                "--attribution", os.path.join(out, "a.csv"),
                "urban.set.txt", "urban-year.csv", out]
        subprocess.run(args, cwd=example, check=True)
        record = json.load(open(record_path))
        validator.validate(record)
        beside = json.load(open(os.path.join(out, "site.qsf.provenance.json")))
        validator.validate(beside)

        # The settings under the keys of the run's own settings echo, in its
        # order: the schema leaves the classes' keys to the program's table.
        names = file_names(batch, "site")
        echo = open(os.path.join(out, names[3]), encoding="latin-1").read()
        keys = [line.split(":", 1)[0] for line in echo.splitlines()]
        assert list(record["settings"]) == keys, (list(record["settings"]), keys)
        assert record["command_line"] == args, record["command_line"]
        assert record["generator_state"]["before"] == 1
        assert record["generator_state"]["after"] != 1
        assert (record["steps"], record["days"], record["years"]) == (17520, 365, 1)
        assert record["members"] == 20 and record["settings"]["BootstrapNum"] == 20
        assert record["outcome"] == "succeeded" and record["exit_status"] == 0
        assert record["start_time"] <= record["end_time"]
        read = [f["path"] for f in record["files_read"]]
        assert read == ["urban.set.txt", "urban-year.csv", "urban.prm.txt"], read
        written = [os.path.basename(f["path"]) for f in record["files_written"]]
        assert written == names + ["a.csv"], written
        for f in record["files_read"] + record["files_written"]:
            data = open(f["absolute_path"], "rb").read()
            assert hashlib.sha256(data).hexdigest() == f["sha256"], f
            assert len(data) == f["size"], f

        # The schema is strict: a record without a key, or with one it does
        # not know, does not pass.
        for change in ("drop", "add"):
            broken = copy.deepcopy(record)
            if change == "drop":
                del broken["files_written"]
            else:
                broken["colour"] = "blue"
            try:
                validator.validate(broken)
            except jsonschema.ValidationError:
                continue
            raise AssertionError("the schema accepted a record with a key %sped" % change)
    print("check_provenance: the record validates and names every file by its digest")


if __name__ == "__main__":
    main()

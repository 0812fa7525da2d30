"""Files that are pipes fed by another thread of the same interpreter: the
package's readers and runs wait on the pipe, never on the GIL."""

import subprocess

from conftest import EXAMPLES, subprocess_python

# In a child interpreter, so a reader that kept the GIL shows as a timeout
# here instead of hanging the test run.
FEED = r"""
import os, sys, threading
import qsf
folder, example = sys.argv[1], sys.argv[2]
def through_pipe(name, data, call):
    path = os.path.join(folder, name)
    os.mkfifo(path)
    def feed():
        with open(path, "wb") as f:
            f.write(data)
    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        return call(path)
    finally:
        feeder.join()
        os.remove(path)
read = lambda name: open(os.path.join(example, name), "rb").read()
settings = os.path.join(folder, "urban.set.txt")
with open(settings, "wb") as f:
    f.write(read("urban.set.txt").replace(b"PRM_file:urban.prm.txt",
            ("PRM_file:" + os.path.join(example, "urban.prm.txt")).encode())
            .replace(b"BootstrapNum:1000", b"BootstrapNum:3"))
forcing = through_pipe("in.csv", read("urban-year.csv"), qsf.read_forcing)
library = through_pipe("p.txt", read("urban.prm.txt"), qsf.read_parameters)
loaded = through_pipe("s.txt", open(settings, "rb").read(), qsf.load_settings)
ran = through_pipe("site.csv", read("urban-year.csv"), lambda p: qsf.run_files(settings, p))
print(len(forcing.flux), len(library) > 0, loaded.bootstrap_count, len(ran.step_mean))
"""


def test_readers_and_run_files_read_a_pipe_another_thread_feeds(tmp_path):
    example = EXAMPLES / "urban-year"
    code = FEED.replace("sys.argv[1], sys.argv[2]", f"{str(tmp_path)!r}, {str(example)!r}")
    try:
        done = subprocess_python(code, timeout=120)
    except subprocess.TimeoutExpired:
        raise AssertionError("a read through a pipe fed by a Python thread never ended")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["17520", "True", "3", "17520"]

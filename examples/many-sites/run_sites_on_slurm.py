"""qsf.run_sites on Dask workers that Slurm runs (examples/many-sites/dask-workers.sh).

    /usr/bin/python3 examples/many-sites/run_sites_on_slurm.py SCHEDULER_FILE TABLE FORCING \\
        PARAMETERS STORE

TABLE is the sites table (CSV, one row per site), FORCING the shared input
file, PARAMETERS the parameter file, STORE the Zarr store (NAME.zarr) or
folder the workers write into; all on a folder every node reads. Running it
again on the same store continues a run that was stopped. Exit status 0 when
every site is done, 1 when any failed (the failures are printed).
"""

import sys

from dask.distributed import Client

import qsf


def main(scheduler_file, table, forcing, parameters, store):
    with Client(scheduler_file=scheduler_file, timeout="300s") as client:
        client.wait_for_workers(1, timeout=600)
        run = qsf.run_sites(table, forcing, parameters, client=client, store=store)
    print(run)
    if len(run.failures):
        print(run.failures.to_string())
        return 1
    return 0


if __name__ == "__main__":  # Dask's workers may import this script again
    sys.exit(main(*sys.argv[1:6]))

#!/bin/bash
# Dask workers as a Slurm array, with Debian's packages alone (no
# dask-jobqueue): each task is one `dask worker` of one thread that joins
# the scheduler whose address is in SCHEDULER_FILE, on a shared folder.
#
#   /usr/bin/python3 -m distributed.cli.dask_scheduler --scheduler-file sched.json &
#   sbatch --array=1-N examples/many-sites/dask-workers.sh sched.json
#   /usr/bin/python3 examples/many-sites/run_sites_on_slurm.py sched.json ...
#
# The workers need the qsf package (sbatch hands on the submitting shell's
# PYTHONPATH) and the files the sites table names. A worker that is
# cancelled, or whose node fails, changes no result: its tasks run again on
# the others, and a site is stored whole or not at all. Cancel the array
# (scancel JOBID) when the run is done.
#SBATCH --job-name=qsf-dask-workers
#SBATCH --cpus-per-task=1
#SBATCH --mem=2G
#SBATCH --time=01:00:00
#SBATCH --output=dask-worker-%A_%a.log
set -euo pipefail
exec /usr/bin/python3 -m distributed.cli.dask_worker --scheduler-file "${1:?give the scheduler file}" \
  --nthreads 1 --nworkers 1 --no-dashboard --local-directory "${TMPDIR:-/tmp}"

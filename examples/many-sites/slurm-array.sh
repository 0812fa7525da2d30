#!/bin/bash
# A site list as a Slurm array of chunks: task I of N runs the I-th of N
# near-equal slices of the list with qsf-batch --sites, so a task costs
# seconds of scheduling once for many sites, not once per site.
#
#   sbatch --array=1-N examples/many-sites/slurm-array.sh LIST N
#
# Choose N (a few times the cores of the nodes the job may use is a good
# start; at most MaxArraySize - 1 of the cluster, 1000 by default). Each task
# keeps its own log, logs/LIST-I.tsv (line, input, outcome, seconds, a row as
# each site ends); a failed task, or one that was cancelled, is continued by
# submitting it again alone (sbatch --array=I ... LIST N): the sites its log
# shows done and whose files are all in place are left out. Each line of the
# list holds SETTINGS_FILE INPUT_FILE OUTPUT_DIR; relative paths, and a
# relative PRM_file inside a settings file, are taken from the folder sbatch
# was run in. Messages name the list's own lines.
#SBATCH --job-name=qsf-sites
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=01:00:00
#SBATCH --output=qsf-%A_%a.log
set -euo pipefail
list=${1:?give the site list}
chunks=${2:?give N, the number of array tasks}
task=${SLURM_ARRAY_TASK_ID:?run me through sbatch --array}
qsf_batch=${QSF_BATCH:-build/tools/qsf-batch}
mkdir -p logs
log=logs/$(basename "$list")-$task.tsv
# The sites at once are by default twice the task's CPUs (SLURM_CPUS_PER_TASK),
# as each also waits for its files to reach the disk. The exit status is the
# run's: 0 every site of the slice done, 1 one failed (the others still
# ran), 2 usage.
exec "$qsf_batch" --quiet --sites "$list" \
  --chunk "$task/$chunks" --skip-done "$log" --sites-log "$log"

#!/bin/bash
# One QSF run per Slurm array task; task i runs line i of the site list.
#
#   sbatch --array=1-$(wc -l < sites.txt) examples/many-sites/slurm-array.sh sites.txt
#
# Each line of the list holds SETTINGS_FILE INPUT_FILE OUTPUT_DIR, separated
# by blanks (no blanks inside the paths). Relative paths, and a relative
# PRM_file inside a settings file, are taken from the folder sbatch was run in.
#SBATCH --job-name=qsf-sites
#SBATCH --cpus-per-task=1
#SBATCH --mem=512M
#SBATCH --time=00:10:00
#SBATCH --output=qsf-%A_%a.log
set -euo pipefail
list=${1:-examples/many-sites/sites.txt}
qsf_batch=${QSF_BATCH:-build/tools/qsf-batch}
line=$(sed -n "${SLURM_ARRAY_TASK_ID:?run me through sbatch --array}p" "$list")
read -r settings input outdir <<<"$line"
if [ -z "${outdir:-}" ]; then
  echo "line $SLURM_ARRAY_TASK_ID of $list does not hold three fields" >&2
  exit 2
fi
mkdir -p "$outdir"
# The exit status is the run's: 0 done, 1 a check or a file failed, 2 usage.
exec "$qsf_batch" --quiet --threads "${SLURM_CPUS_PER_TASK:-1}" "$settings" "$input" "$outdir"

#!/bin/bash
# The month-end statements as a Slurm job array: each array task prints its share of the loans
# (task K of N takes the loans whose key's digest falls in share K, whatever other loans exist)
# into one shared folder, and keeps a manifest of its own there (kolva-manifest-K-of-N.jsonl). Resubmitting a task that failed or was
# killed (sbatch --array=K kolva-monthly.sbatch) keeps what it had finished and prints the rest.
#
#   export KOLVA_DB=postgresql://kolva@db.example/payroll   # the shared company database
#   export KOLVA_OUT=/shared/statements/2026-12             # a folder every node can write
#   export KOLVA_AS_OF=2026-12-31T18:00                     # the run's date and time
#   sbatch kolva-monthly.sbatch
#
# Keep the database password out of KOLVA_DB (and so out of the job's environment and logs): give
# it in ~/.pgpass or a PGPASSFILE that only the job's user can read; libpq reads it.
#SBATCH --job-name=kolva-monthly
#SBATCH --array=1-4
#SBATCH --cpus-per-task=8
#SBATCH --output=kolva-monthly-%A_%a.log
set -euo pipefail

: "${KOLVA_DB:?set KOLVA_DB to the postgresql:// URI of the company database}"
: "${KOLVA_OUT:?set KOLVA_OUT to the shared output folder}"
: "${KOLVA_AS_OF:?set KOLVA_AS_OF to the run date, YYYY-MM-DD[THH:MM[:SS]]}"
KOLVA="${KOLVA:-kolva}"

# The number of shares: the N of "--array=1-N" above. A task's share is its SLURM_ARRAY_TASK_ID, so
# that a task resubmitted on its own (--array=K) takes the same share. The same --as-of on every
# task gives the same bytes as one machine printing everything.
SHARES=4
exec "$KOLVA" batch --db "$KOLVA_DB" --out "$KOLVA_OUT" --as-of "$KOLVA_AS_OF" \
    --shard-count "$SHARES" --jobs "${SLURM_CPUS_PER_TASK:-1}" --resume

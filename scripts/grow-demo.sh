#!/bin/bash
# Grows the demo company (`kolva init --demo`) into many loans, for runs of `kolva batch` under
# load: every demo employee gets COPIES namesakes ("52345678-1", "52345678-2", ...) with the same
# record, loans, ledger movements and payroll deductions, so a demo of 7 loans becomes 7 * (1 +
# COPIES) loans.
# Usage: scripts/grow-demo.sh DB COPIES
#   DB: an SQLite file or a postgresql:// URI that holds the demo company and nothing else.
set -euo pipefail
if [ $# -ne 2 ] || ! [[ $2 =~ ^[1-9][0-9]{0,3}$ ]]; then
    echo "usage: $0 DB COPIES (COPIES from 1 to 9999)" >&2
    exit 2
fi
db=$1 copies=$2

case "$db" in
    postgresql://* | postgres://*)
        sql() { psql -X -q -v ON_ERROR_STOP=1 -At -d "$db" -c "$1"; }
        columns() {
            sql "SELECT column_name FROM information_schema.columns
                 WHERE table_schema = current_schema() AND table_name = lower('$1')
                 ORDER BY ordinal_position"
        }
        ;;
    *)
        file=${db#sqlite:}
        [ -f "$file" ] || { echo "$0: no database file $file" >&2; exit 1; }
        sql() { sqlite3 -bail "$file" "$1"; }
        columns() { sql "SELECT name FROM pragma_table_info('$1')"; }
        ;;
esac

# The employee's own tables; the master data (classes, payroll periods, concepts) is shared.
for table in EMP MSP LIB PCD; do
    list="" select=""
    while read -r column; do
        [ -n "$column" ] || continue
        list+="${list:+, }$column"
        if [ "${column^^}" = EMPLEADO ]; then
            select+="${select:+, }$table.EMPLEADO || '-' || k.n"
        else
            select+="${select:+, }$table.$column"
        fi
    done < <(columns "$table")
    [ -n "$list" ] || { echo "$0: table $table not found in $db" >&2; exit 1; }
    sql "INSERT INTO $table ($list)
         SELECT $select FROM $table,
             (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < $copies)
              SELECT n FROM c) AS k
         WHERE $table.EMPLEADO NOT LIKE '%-%'"
done
echo "grow-demo: $(sql "SELECT COUNT(*) FROM MSP") loans in $db"

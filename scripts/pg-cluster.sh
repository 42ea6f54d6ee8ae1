# Sourced by with-services.sh: starts a throwaway PostgreSQL cluster on a loopback port and exports
# KOLVA_TEST_PG_URL and KOLVA_PG_STOP. Runs the server as user postgres when started as root.
PG_BIN=""
for v in 17 16 15; do
    [ -x "/usr/lib/postgresql/$v/bin/initdb" ] && { PG_BIN="/usr/lib/postgresql/$v/bin"; break; }
done
if [ -z "$PG_BIN" ]; then
    echo "pg-cluster: PostgreSQL server binaries not found; PostgreSQL tests will be skipped" >&2
else
    KOLVA_PG_DIR="$(mktemp -d /tmp/kolva-pg.XXXXXX)"
    KOLVA_PG_PORT="${KOLVA_PG_PORT:-$((20000 + RANDOM % 20000))}"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$KOLVA_PG_DIR"
        pg_as() { runuser -u postgres -- "$@"; }
    else
        pg_as() { "$@"; }
    fi
    export KOLVA_PG_DIR KOLVA_PG_PORT PG_BIN
    if pg_as "$PG_BIN/initdb" -D "$KOLVA_PG_DIR/data" -U postgres -A trust -E UTF8 \
            --locale=C.UTF-8 --no-sync >"$KOLVA_PG_DIR/initdb.log" 2>&1 &&
       pg_as "$PG_BIN/pg_ctl" -D "$KOLVA_PG_DIR/data" -l "$KOLVA_PG_DIR/server.log" -w -t 30 \
            -o "-p $KOLVA_PG_PORT -k $KOLVA_PG_DIR -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
            start >/dev/null; then
        "$PG_BIN/psql" -h 127.0.0.1 -p "$KOLVA_PG_PORT" -U postgres -qc 'CREATE DATABASE kolva_test' >/dev/null
        export KOLVA_TEST_PG_URL="postgresql://postgres@127.0.0.1:$KOLVA_PG_PORT/kolva_test"
        KOLVA_PG_STOP="$KOLVA_PG_DIR/stop.sh"
        cat >"$KOLVA_PG_STOP" <<EOS
#!/bin/sh
$( [ "$(id -u)" -eq 0 ] && echo "runuser -u postgres -- " )"$PG_BIN/pg_ctl" -D "$KOLVA_PG_DIR/data" -m fast -w stop
rm -rf "$KOLVA_PG_DIR"
EOS
        chmod +x "$KOLVA_PG_STOP"; export KOLVA_PG_STOP
        echo "pg-cluster: PostgreSQL on 127.0.0.1:$KOLVA_PG_PORT" >&2
    else
        echo "pg-cluster: could not start PostgreSQL (see $KOLVA_PG_DIR)" >&2
        cat "$KOLVA_PG_DIR/initdb.log" >&2
    fi
fi

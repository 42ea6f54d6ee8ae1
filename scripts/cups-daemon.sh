# Sourced by scripts/with-services.sh: starts a private CUPS daemon listening only on a Unix
# socket, with two queues, and exports what the tests need:
#   CUPS_SERVER                  the socket (libcups and Qt's CUPS plugin read it)
#   KOLVA_TEST_CUPS_PDF_QUEUE    a cups-pdf virtual printer, the default destination
#   KOLVA_TEST_CUPS_PDF_DIR      where cups-pdf writes the printed PDF files
#   KOLVA_TEST_CUPS_RAW_QUEUE    a raw queue whose "savejob" backend saves each job as it arrives
#   KOLVA_TEST_CUPS_RAW_DIR      where savejob writes job-<id>.pdf and job-<id>.options
#   KOLVA_CUPS_STOP              a script that stops the daemon and removes its files
# Needs root (the cups-pdf backend runs only as root) and cupsd; otherwise prints why and sets
# nothing, and the printing tests skip.
# shellcheck shell=bash

kolva_cups_start() {
    if [ "$(id -u)" != 0 ]; then
        echo "cups-daemon: not root, no private CUPS daemon (printing tests will skip)" >&2
        return 0
    fi
    if [ ! -x /usr/sbin/cupsd ] || ! command -v lpadmin >/dev/null; then
        echo "cups-daemon: cupsd or lpadmin missing, no private CUPS daemon" >&2
        return 0
    fi
    local have_pdf=1
    if [ ! -e /usr/lib/cups/backend/cups-pdf ] || [ ! -f /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd ]; then
        echo "cups-daemon: printer-driver-cups-pdf missing, only the raw queue is set up" >&2
        have_pdf=0
    fi

    local d name
    d="$(mktemp -d /tmp/kolva-cups.XXXXXX)" || return 0
    # Filters and backends run as lp: the whole tree must be traversable.
    chmod 755 "$d"
    name="kolva$$"
    mkdir -p "$d"/etc/ppd "$d"/etc/ssl "$d"/spool/tmp "$d"/cache "$d"/state/certs "$d"/log \
        "$d"/run "$d"/pdf "$d"/raw "$d"/bin/backend
    chmod 1777 "$d/pdf" "$d/raw"

    # A private ServerBin: the system's filters and backends, plus our savejob backend.
    local f
    for f in /usr/lib/cups/*; do
        [ "$(basename "$f")" = backend ] && continue
        ln -s "$f" "$d/bin/$(basename "$f")"
    done
    for f in /usr/lib/cups/backend/*; do
        ln -s "$f" "$d/bin/backend/$(basename "$f")"
    done
    cat >"$d/bin/backend/savejob" <<'EOB'
#!/bin/sh
# savejob backend: saves each job's document and its attributes into the directory of the
# device URI (savejob:/DIR). Arguments: job-id user title copies options [file].
if [ $# -eq 0 ]; then
    echo 'file savejob "Unknown" "Save jobs to a directory"'
    exit 0
fi
dir="${DEVICE_URI#savejob:}"
out="$dir/job-$1"
printf 'copies=%s\noptions=%s\ntitle=%s\n' "$4" "$5" "$3" >"$out.options.part" || exit 1
if [ -n "$6" ]; then cp "$6" "$out.pdf.part"; else cat >"$out.pdf.part"; fi || exit 1
mv "$out.options.part" "$out.options" && mv "$out.pdf.part" "$out.pdf"
EOB
    chmod 755 "$d/bin/backend/savejob"

    cat >"$d/etc/cups-files.conf" <<EOC
ServerRoot $d/etc
RequestRoot $d/spool
TempDir $d/spool/tmp
CacheDir $d/cache
StateDir $d/state
AccessLog $d/log/access_log
ErrorLog $d/log/error_log
PageLog $d/log/page_log
Printcap $d/run/printcap
ServerBin $d/bin
DataDir /usr/share/cups
User lp
Group lp
SystemGroup root
EOC
    cat >"$d/etc/cupsd.conf" <<EOC
LogLevel warn
Listen $d/run/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOC
    # cups-pdf reads its configuration only from /etc/cups, by the name in the device URI.
    if [ "$have_pdf" = 1 ]; then
        printf 'Out %s\nAnonDirName %s\nLog %s\n' "$d/pdf" "$d/pdf" "$d/log" \
            >"/etc/cups/cups-pdf-$name.conf"
    fi

    /usr/sbin/cupsd -f -c "$d/etc/cupsd.conf" -s "$d/etc/cups-files.conf" &
    local pid=$!
    export CUPS_SERVER="$d/run/cups.sock"

    cat >"$d/stop.sh" <<EOS
#!/bin/sh
# Stops the private CUPS daemon and removes everything it used.
kill $pid 2>/dev/null
# The daemon is the child of the shell that sourced this file; until that shell reaps it, it
# lingers as a zombie, which counts as stopped here.
for i in \$(seq 100); do
    kill -0 $pid 2>/dev/null || break
    [ "\$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null)" = Z ] && break
    sleep 0.05
done
kill -9 $pid 2>/dev/null
rm -f "/etc/cups/cups-pdf-$name.conf"
rm -rf "$d"
EOS
    chmod 755 "$d/stop.sh"
    export KOLVA_CUPS_STOP="$d/stop.sh"

    local i ready=0
    for i in $(seq 200); do
        if lpstat -r 2>/dev/null | grep -q 'is running'; then ready=1; break; fi
        sleep 0.05
    done
    if [ "$ready" != 1 ]; then
        echo "cups-daemon: cupsd did not start; see $d/log/error_log" >&2
        return 0
    fi
    if [ "$have_pdf" = 1 ] &&
        lpadmin -p "pdf$name" -E -v "cups-pdf:/$name" -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd \
            2>/dev/null; then
        lpadmin -d "pdf$name" 2>/dev/null
        export KOLVA_TEST_CUPS_PDF_QUEUE="pdf$name" KOLVA_TEST_CUPS_PDF_DIR="$d/pdf"
    fi
    if lpadmin -p "raw$name" -E -v "savejob:$d/raw" -m raw 2>/dev/null; then
        export KOLVA_TEST_CUPS_RAW_QUEUE="raw$name" KOLVA_TEST_CUPS_RAW_DIR="$d/raw"
    fi
}

kolva_cups_start
unset -f kolva_cups_start

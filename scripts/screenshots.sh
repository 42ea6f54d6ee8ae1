#!/bin/bash
# Takes the pictures of the desktop face for the documentation, under a private X server, in the
# face's Spanish (the default) and once in English:
#   docs/img/gui-browser.png     the loan list with the selected loan's schedule and chart
#   docs/img/gui-dialog.png      the output-device dialog
#   docs/img/gui-progress.png    the progress window, as it stays beside the preview
#   docs/img/gui-preview.png     the preview of a demo statement
#   docs/img/gui-screen.png      the whole screen during the preview (progress window beside it)
#   docs/img/gui-browser-en.png  the loan list under an English locale
#   docs/img/statement-page-1.png   page 1 of a demo statement, from its PDF (--dest Disco)
#   docs/img/statement-page-15.png  the last page of a long statement (bench/report_bench --pdf)
# Usage: scripts/with-services.sh scripts/screenshots.sh [KOLVA_BINARY]
#        (default binary: build/debug/src/cli/kolva; with-services.sh gives the dialog the printers
#        of a private CUPS daemon, without it the dialog shows none)
# Needs Xvfb, xdotool, ImageMagick (import, convert), xdpyinfo and poppler-utils (pdftoppm); uses twm for title bars when it
# is installed. The demo database is made afresh in a temporary directory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KOLVA="${1:-$ROOT/build/debug/src/cli/kolva}"
OUT="$ROOT/docs/img"
# A display no other X server holds (another run of this script, a test under Xvfb).
N="${KOLVA_SHOT_DISPLAY:-99}"
while [ -z "${KOLVA_SHOT_DISPLAY:-}" ] && { [ -e "/tmp/.X11-unix/X$N" ] || [ -e "/tmp/.X$N-lock" ]; }; do
    N=$((N + 1))
done
DISPLAY_NO=":$N"
[ -x "$KOLVA" ] || { echo "screenshots: no kolva binary at $KOLVA" >&2; exit 1; }
for tool in Xvfb xdotool import convert xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed" >&2; exit 1; }
done

WORK="$(mktemp -d)"
XPID="" WMPID=""
cleanup() {
    [ -n "$WMPID" ] && kill "$WMPID" 2>/dev/null && wait "$WMPID" 2>/dev/null
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null && wait "$XPID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb "$DISPLAY_NO" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XPID=$!
for _ in $(seq 100); do xdpyinfo -display "$DISPLAY_NO" >/dev/null 2>&1 && break; sleep 0.05; done
export DISPLAY="$DISPLAY_NO" QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME LANGUAGE LC_ALL LC_MESSAGES
export LANG=es_CO.UTF-8
export XDG_RUNTIME_DIR="$WORK/run"; mkdir -m 700 "$XDG_RUNTIME_DIR"
if command -v twm >/dev/null; then
    # The system's settings (its fonts exist), placing new windows without asking.
    { cat /etc/X11/twm/system.twmrc 2>/dev/null; printf 'RandomPlacement\nNoTitleFocus\n'; } \
        >"$WORK/twmrc"
    twm -f "$WORK/twmrc" >/dev/null 2>&1 &
    WMPID=$!
    sleep 0.5
fi

DB="$WORK/demo.sqlite"
"$KOLVA" init --db "$DB" --demo >/dev/null
mkdir -p "$OUT"

# Waits for a window whose name matches $1, then returns its id.
wait_window() {
    local id=""
    for _ in $(seq 200); do
        id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05
    done
    echo "screenshots: no window named \"$1\" appeared" >&2
    return 1
}

# Shoots the window $1 (with its frame when a window manager drew one) into $2.
shoot() {
    local id="$1" out="$2" frame
    sleep 0.6
    frame="$(xwininfo -id "$id" -children 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')"
    if [ -n "$WMPID" ] && [ -n "$frame" ] && [ "$frame" != "$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')" ]; then
        id="$frame"
    fi
    import -window "$id" "$out"
    echo "screenshots: $out"
}

EMPLOYEE="${KOLVA_SHOT_EMPLOYEE:-52345678}" LOAN="${KOLVA_SHOT_LOAN:-V-22-014}"

# Types keys into the window under the pointer (X gives the keyboard to the window under the
# pointer when no window manager takes the focus; twm gives it to the window the pointer is in).
keys() {
    local id="$1"; shift
    xdotool mousemove --window "$id" 40 60 sleep 0.2 key --delay 80 "$@"
}

# The windows as a clerk meets them: the loan list with a loan's schedule, then Ctrl+P for the
# output-device dialog, then OK, the progress window and the preview, which stays with the
# progress window beside it until it is closed. Line 005 (an installment with its interest and
# insurance) is clicked so that its explanation shows under the table; the point is where that
# line sits in the window as laid out on this screen.
ROW_X="${KOLVA_SHOT_ROW_X:-520}" ROW_Y="${KOLVA_SHOT_ROW_Y:-175}"
"$KOLVA" gui --db "$DB" --employee "$EMPLOYEE" --loan "$LOAN" & APP=$!
ID="$(wait_window "Libranzas")"
sleep 0.6
xdotool mousemove --window "$ID" "$ROW_X" "$ROW_Y" click 1
shoot "$ID" "$OUT/gui-browser.png"

keys "$ID" ctrl+p
DIALOG="$(wait_window "Dispositivo de salida")"
shoot "$DIALOG" "$OUT/gui-dialog.png"
# The statement into a PDF: "Disco" and its file, typed as a clerk types them.
xdotool mousemove --window "$DIALOG" 10 10
xdotool key --delay 80 alt+d Down alt+a
xdotool type --delay 20 "$WORK/shot.pdf"
xdotool key Return
PREVIEW="$(wait_window "Vista previa")"
shoot "$PREVIEW" "$OUT/gui-preview.png"
PROGRESS="$(xdotool search --onlyvisible --name "^Generando" 2>/dev/null | tail -1 || true)"
if [ -n "$PROGRESS" ]; then
    echo "screenshots: the progress window is on the screen during the preview"
    shoot "$PROGRESS" "$OUT/gui-progress.png"
else
    echo "screenshots: the progress window is NOT on the screen during the preview" >&2
fi
import -window root "$OUT/gui-screen.png"
echo "screenshots: $OUT/gui-screen.png"
kill "$APP"; wait "$APP" 2>/dev/null || true

# The loan list in English (LANGUAGE decides the face's language; C.UTF-8 is there on every
# machine, so the window manager reads the title in UTF-8).
LANGUAGE=en LANG=C.UTF-8 "$KOLVA" gui --db "$DB" --employee "$EMPLOYEE" --loan "$LOAN" & APP=$!
ID="$(wait_window "Libranzas")"
sleep 0.6
xdotool mousemove --window "$ID" "$ROW_X" "$ROW_Y" click 1
shoot "$ID" "$OUT/gui-browser-en.png"
kill "$APP"; wait "$APP" 2>/dev/null || true

# The statement itself, rendered from the PDF the program writes.
"$KOLVA" print --db "$DB" --employee "${KOLVA_SHOT_EMPLOYEE:-52345678}" \
    --loan "${KOLVA_SHOT_LOAN:-V-22-014}" --dest Disco --file "$WORK/demo.pdf" >/dev/null
pdftoppm -r 100 -f 1 -l 1 -png -singlefile "$WORK/demo.pdf" "$OUT/statement-page-1"
echo "screenshots: $OUT/statement-page-1.png"
BENCH="${KOLVA_REPORT_BENCH:-$(dirname "$KOLVA")/../../bench/report_bench}"
if [ -x "$BENCH" ]; then
    "$BENCH" --pdf="$WORK/long.pdf" >/dev/null
    last="$(pdfinfo "$WORK/long.pdf" | sed -n 's/^Pages: *//p')"
    pdftoppm -r 110 -f "$last" -l "$last" -png -singlefile "$WORK/long.pdf" \
        "$OUT/statement-page-15"
    echo "screenshots: $OUT/statement-page-15.png (page $last of the long statement)"
else
    echo "screenshots: no report_bench at $BENCH: the long statement's picture is not retaken" >&2
fi

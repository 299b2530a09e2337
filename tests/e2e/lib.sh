# Shared by the end-to-end scripts: the real executable under Xvfb, printing to the
# built-in "Print to PDF" printer, driven with xdotool. Every wait is bounded.
set -euo pipefail

: "${PAGEPAIR_BINARY:?PAGEPAIR_BINARY must name the pagepair executable}"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE_DIR=${PAGEPAIR_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}

# One private X server for the whole script, with a deadline of its own.
if [ -z "${PAGEPAIR_E2E_XVFB:-}" ]; then
    for tool in Xvfb xdotool pdftotext pdfinfo; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
    done
    export PAGEPAIR_E2E_XVFB=1
    XVFB_SCREEN=${E2E_SCREEN:-1024x768x24} exec timeout --kill-after=10 300 \
        "$HERE/../support/with-xvfb" bash "$0" "$@"
fi

# No CUPS daemon may pick the default printer: "Print to PDF" is the default then.
unset PRINTER LPDEST
export CUPS_SERVER=/nonexistent/pagepair-e2e/cups.sock
export QT_QPA_PLATFORM=xcb LC_ALL=C TZ=UTC

E2E_TMP=$(mktemp -d)
APP_PID=
cleanup() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then kill "$APP_PID" 2>/dev/null || true; fi
    rm -rf "$E2E_TMP"
}
trap cleanup EXIT

# The executable reads Pagepair.cfg and Pagepair.txt beside itself: a fresh folder per run.
EXE_DIR=$E2E_TMP/exe
WORK=$E2E_TMP/work
mkdir -p "$EXE_DIR" "$WORK"
cp "$PAGEPAIR_BINARY" "$EXE_DIR/pagepair"
cp "$SOURCE_DIR/resources/Pagepair.txt" "$EXE_DIR/Pagepair.txt"

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$E2E_TMP/app.log" ]; then echo "--- program output" >&2; cat "$E2E_TMP/app.log" >&2; fi
    exit 1
}

# Starts the program in $WORK (where the PDFs land) with the arguments given.
start_app() {
    (cd "$WORK" && exec "$EXE_DIR/pagepair" "$@") >"$E2E_TMP/app.log" 2>&1 &
    APP_PID=$!
}

# Prints the id of the program's visible window whose title is exactly $1, waiting up to $2
# seconds. Only this run's windows count: one of a run just killed may still be listed.
# Assign its output (id=$(wait_window ...)) so that a failure ends the script.
wait_window() {
    local name=$1 deadline=$((SECONDS + ${2:-20})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --all --onlyvisible --pid "$APP_PID" --name "^${name}\$" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        kill -0 "$APP_PID" 2>/dev/null || fail "the program ended while waiting for \"$name\""
        sleep 0.2
    done
    fail "no window \"$name\" within ${2:-20} s"
}

# Gives the window the keyboard and types the keys, as a user would.
press() {
    local id=$1
    shift
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
    sleep 0.3
    xdotool key --clearmodifiers "$@"
}

# Waits up to $1 seconds for the program to end; sets APP_STATUS.
wait_exit() {
    local deadline=$((SECONDS + ${1:-60}))
    while kill -0 "$APP_PID" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "the program did not end within ${1:-60} s"
        sleep 0.2
    done
    APP_STATUS=0
    wait "$APP_PID" || APP_STATUS=$?
    APP_PID=
}

# The program is still running $1 seconds from now.
still_running() {
    sleep "${1:-1}"
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended by itself"
}

# Answers the printer set-up dialog with OK.
confirm_setup() {
    local id
    id=$(wait_window "Print Setup - .+")
    press "$id" Return
}

# The PDFs of the run named after $1 (a stem: "lf" for lf.txt), in the order the jobs wrote
# them: lf.pdf, lf-2.pdf, ... or, with a job for each sheet, lf-1.pdf, lf-2.pdf, ...
pdfs() {
    local f i stem=$1
    [ -e "$WORK/$stem.pdf" ] && echo "$WORK/$stem.pdf"
    for ((i = 1; ; i++)); do
        f=$WORK/$stem-$i.pdf
        [ $i = 1 ] && [ ! -e "$f" ] && continue
        [ -e "$f" ] || break
        echo "$f"
    done
    return 0
}

pdf_count() { find "$WORK" -maxdepth 1 -name '*.pdf' | wc -l; }

# One page, landscape.
check_sheet_shape() {
    local pdf=$1 info pages w h
    info=$(pdfinfo "$pdf") || fail "pdfinfo cannot read $pdf"
    pages=$(awk '/^Pages:/ {print $2}' <<<"$info")
    [ "$pages" = 1 ] || fail "$pdf has $pages pages, not 1"
    read -r w h < <(awk '/^Page size:/ {print $3, $5}' <<<"$info")
    awk -v w="$w" -v h="$h" 'BEGIN {exit !(w > h)}' || fail "$pdf is not landscape ($w x $h)"
}

# The sheet's rows as pdftotext lays them out.
sheet_text() { pdftotext -layout "$1" -; }

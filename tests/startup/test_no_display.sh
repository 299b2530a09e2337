# The real program outside a desktop: with no display it prints one line that says why and
# ends with status 1 at once (not Qt's abort with advice to reinstall); an unattended run on
# a platform that shows no windows says so instead of waiting for ever on its set-up dialog.
# Nothing is printed and no settings are written in any case.
set -euo pipefail
: "${PAGEPAIR_BINARY:?PAGEPAIR_BINARY must name the pagepair executable}"
SOURCE_DIR=${PAGEPAIR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

exe_dir=$tmp/exe
work=$tmp/work
mkdir -p "$exe_dir" "$work"
cp "$PAGEPAIR_BINARY" "$exe_dir/pagepair"
cp "$SOURCE_DIR/resources/Pagepair.txt" "$exe_dir/Pagepair.txt"
printf 'a line\r\n' >"$work/notes.txt"
# Qt warns on stderr when this is missing, as it is under cron; it is not the program's line.
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset PRINTER LPDEST
export CUPS_SERVER=/nonexistent/pagepair-startup/cups.sock

# name | environment (env arguments) | program arguments | the one line on stderr
offscreen='pagepair: cannot print unattended on the "offscreen" platform: it shows no printer set-up dialog; nothing was printed'
cases=(
    "no DISPLAY, a file|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|notes.txt|pagepair: cannot open a display (DISPLAY is not set)"
    "no DISPLAY, no file|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM||pagepair: cannot open a display (DISPLAY is not set)"
    "empty DISPLAY|-u QT_QPA_PLATFORM DISPLAY=|notes.txt|pagepair: cannot open a display (DISPLAY is not set)"
    "no X server at DISPLAY|-u QT_QPA_PLATFORM DISPLAY=:987|notes.txt|pagepair: cannot open a display (could not connect to display :987)"
    "-display names no X server|-u DISPLAY -u QT_QPA_PLATFORM|-display :986 notes.txt|pagepair: cannot open a display (could not connect to display :986)"
    "-platform offscreen|-u DISPLAY|-platform offscreen notes.txt|$offscreen"
    "QT_QPA_PLATFORM=offscreen|QT_QPA_PLATFORM=offscreen|notes.txt|$offscreen"
    "QT_QPA_PLATFORM=minimal|QT_QPA_PLATFORM=minimal|notes.txt|${offscreen/offscreen/minimal}"
)

for entry in "${cases[@]}"; do
    IFS='|' read -r name environment arguments want <<<"$entry"
    status=0
    # shellcheck disable=SC2086 # the fields are word lists
    (cd "$work" && exec timeout -k 5 20 env $environment "$exe_dir/pagepair" $arguments) \
        >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "$name: exit status $status, not 1: $(cat "$tmp/err")"
    [ ! -s "$tmp/out" ] || fail "$name: wrote to stdout: $(cat "$tmp/out")"
    [ "$(grep -c '' "$tmp/err")" -eq 1 ] || fail "$name: not one line on stderr: $(cat "$tmp/err")"
    [ "$(cat "$tmp/err")" = "$want" ] || fail "$name: stderr: $(cat "$tmp/err"), wanted: $want"
    [ -z "$(ls -A "$work" | grep -v '^notes.txt$' || true)" ] || fail "$name: left $(ls -A "$work")"
    [ ! -e "$exe_dir/Pagepair.cfg" ] || fail "$name: the settings were written"
done

# Without a file the offscreen platform is no obstacle: the program starts and runs (the
# in-process tests rely on it); it is ended here after a moment.
status=0
(cd "$work" && exec timeout -s TERM 3 env QT_QPA_PLATFORM=offscreen "$exe_dir/pagepair") \
    >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
[ "$status" -eq 124 ] || fail "offscreen without a file: ended by itself with $status: $(cat "$tmp/err")"
echo "PASS"

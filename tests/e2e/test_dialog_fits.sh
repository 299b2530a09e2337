#!/usr/bin/env bash
# At twice the scale on a 1280x1024 screen the set-up dialog (and so the print dialog, the
# same form) fits the screen: its preview gives way. At the normal scale it keeps its size.
export E2E_SCREEN=1280x1024x24
source "$(dirname "$0")/lib.sh"

printf 'Quarterly report\r\nsecond line\r\n' >"$WORK/report.txt"

# size SCALE: the set-up dialog's width and height on the screen at that scale.
size() {
    QT_SCALE_FACTOR=$1 start_app "$WORK/report.txt"
    local id
    id=$(wait_window "Print Setup - report.txt")
    sleep 0.5
    xdotool getwindowgeometry "$id" | awk '/Geometry:/ { sub("x", " ", $2); print $2 }'
    if [ -n "${SHOT:-}" ]; then import -window root "$SHOT"; fi
    kill "$APP_PID"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
}

read -r w1 h1 < <(size 1)
echo "scale 1: ${w1}x$h1"
read -r w2 h2 < <(size 2)
echo "scale 2: ${w2}x$h2"
[ "$w2" -le 1280 ] && [ "$h2" -le 1024 ] || fail "at scale 2 the dialog is ${w2}x$h2 on a 1280x1024 screen"
# Had nothing given way, the dialog would be twice as wide as at scale 1.
[ "$w2" -lt $((2 * w1)) ] || fail "nothing gave way: ${w2} is twice ${w1}"
# At the normal scale the whole preview shows: the dialog is wider than its form alone.
[ "$w1" -ge 700 ] || fail "at scale 1 the dialog is only $w1 wide"
echo "PASS"

# A file that cannot be opened: "File Error", then the main window stays open, and the
# run that printed nothing ends with status 1 when the user closes the window.
source "$(dirname "$0")/lib.sh"

start_app missing.txt
confirm_setup
box=$(wait_window pagepair)
if [ -n "${PAGEPAIR_E2E_SHOTS:-}" ]; then import -window root "$PAGEPAIR_E2E_SHOTS/file-error.png"; fi
press "$box" Return
main=$(wait_window 'Pagepair\+')
still_running 2
[ "$(pdf_count)" = 0 ] || fail "something printed: $(ls "$WORK")"
press "$main" alt+c
wait_exit 20
[ "$APP_STATUS" = 1 ] || fail "ended with status $APP_STATUS, not 1"
echo "PASS"

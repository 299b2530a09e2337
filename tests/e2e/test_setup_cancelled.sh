# Cancelling the printer set-up prints nothing; the main window opens and the program
# stays until the user closes it.
source "$(dirname "$0")/lib.sh"

printf 'one\r\ntwo\r\n' >"$WORK/f.txt"
start_app f.txt
setup=$(wait_window "Print Setup - f\\.txt")
press "$setup" Escape
main=$(wait_window 'Pagepair\+')
still_running 2
[ "$(pdf_count)" = 0 ] || fail "something printed: $(ls "$WORK")"
press "$main" alt+c
wait_exit 20
[ "$APP_STATUS" = 0 ] || fail "ended with status $APP_STATUS"
echo "PASS"

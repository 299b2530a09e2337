# An empty file prints nothing, and the unattended run still ends by itself with 0.
source "$(dirname "$0")/lib.sh"

: >"$WORK/empty.txt"
start_app empty.txt
confirm_setup
wait_exit 30
[ "$APP_STATUS" = 0 ] || fail "ended with status $APP_STATUS"
[ "$(pdf_count)" = 0 ] || fail "an empty file printed: $(ls "$WORK")"
echo "PASS"

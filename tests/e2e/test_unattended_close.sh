#!/usr/bin/env bash
# "pagepair FILE" on a long file: its main window shows while the job runs, and Close there
# cancels the job. The bound PDF is never published, nothing else is left in the folder (no
# temporary either), and the program ends with status 1 (the job did not run to its end).
source "$(dirname "$0")/lib.sh"

lines=1500000
awk -v n=$lines 'BEGIN { for (i = 1; i <= n; i++) printf "line %07d of a long file\r\n", i }' \
    >"$E2E_TMP/long.txt"
start_app "$E2E_TMP/long.txt"
confirm_setup
main=$(wait_window 'Pagepair\+' 20)
# Under way: the job's hidden temporary is there.
deadline=$((SECONDS + 30))
until [ -n "$(ls -A "$WORK")" ]; do
    [ $SECONDS -lt $deadline ] || fail "the job did not start"
    sleep 0.1
done
press "$main" alt+c
wait_exit 120
[ "$APP_STATUS" = 1 ] || fail "ended with status $APP_STATUS"
left=$(ls -A "$WORK")
[ -z "$left" ] || fail "the folder holds: $left"
echo "PASS"

#!/usr/bin/env bash
# "pagepair FILE" on a long file: its main window shows while the job runs, and Close there
# stops the job after the sheet in progress. The sheets printed so far are one whole PDF,
# nothing else is left in the folder, and the program ends with status 1 (the job did not
# run to its end).
source "$(dirname "$0")/lib.sh"

lines=1500000
awk -v n=$lines 'BEGIN { for (i = 1; i <= n; i++) printf "line %07d of a long file\r\n", i }' \
    >"$E2E_TMP/long.txt"
start_app "$E2E_TMP/long.txt"
confirm_setup
main=$(wait_window 'Pagepair\+' 20)
press "$main" alt+c
wait_exit 120
[ "$APP_STATUS" = 1 ] || fail "ended with status $APP_STATUS"
left=$(ls -A "$WORK")
[ "$left" = Pagepair.pdf ] || fail "the folder holds: $left"
pages=$(pdfinfo "$WORK/Pagepair.pdf" | awk '/^Pages:/ {print $2}')
# A full job is some 12,000 sheets; Close came long before its end.
echo "stopped after $pages sheets"
[ "$pages" -ge 1 ] && [ "$pages" -lt 10000 ] || fail "$pages sheets printed"
last=$(pdftotext -f "$pages" -l "$pages" "$WORK/Pagepair.pdf" - | grep -o "Page [0-9]*" | tail -n 1)
[ "$last" = "Page $pages" ] || fail "the last page's footer reads '$last'"
echo "PASS"

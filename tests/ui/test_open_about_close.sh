# A normal start shows no message; Open through the real file dialog, Print through the real
# print dialog, the About window, then Close while About is open ends the program.
source "$(dirname "$0")/../e2e/lib.sh"

printf 'first line\r\nsecond line\r\n' >"$WORK/letter.txt"
start_app
main=$(wait_window 'Pagepair\+')
sleep 1
# The help text sits beside the program: no "Help File not found" box.
if xdotool search --all --onlyvisible --pid "$APP_PID" --name '^pagepair$' >/dev/null 2>&1; then
    fail "a message box opened at start-up"
fi

press "$main" alt+o
open=$(wait_window "Open")
# The file-name box has the focus: type the path and confirm.
xdotool type --delay 20 "$WORK/letter.txt"
press "$open" Return
still_running 1
xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Open$' >/dev/null 2>&1 && fail "the open dialog stayed open"

press "$main" alt+p
print=$(wait_window "Print")
press "$print" Return
deadline=$((SECONDS + 30))
until [ -s "$WORK/letter.pdf" ]; do
    [ $SECONDS -lt $deadline ] || fail "no letter.pdf after Print"
    sleep 0.2
done
sleep 1
pdftotext "$WORK/letter.pdf" - | grep -q "second line" || fail "the sheet lacks the file's text"
pdftotext "$WORK/letter.pdf" - | grep -q "letter.txt" || fail "the footer lacks the file name"

press "$main" alt+a
about=$(wait_window "ForAbout")
# OK hides it; About shows it again.
press "$about" Return
sleep 0.5
xdotool search --all --onlyvisible --pid "$APP_PID" --name '^ForAbout$' >/dev/null 2>&1 && fail "OK did not hide the About window"
press "$main" alt+a
about=$(wait_window "ForAbout")

press "$main" alt+c
wait_exit 20
[ "$APP_STATUS" = 0 ] || fail "ended with status $APP_STATUS"
echo "PASS"

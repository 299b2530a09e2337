# SIGKILL at moments across the start-up, the set-up dialog, the first settings save and
# the first sheets of "pagepair FILE": whatever the moment, no visible temporary is left,
# beside the executable or where the PDF goes, and every PDF under its final name is whole.
# Then a later start removes a hidden temporary an hour old and keeps a fresh one.
source "$(dirname "$0")/lib.sh"

seq 1 400000 | awk '{ printf "line %05d of the text\r\n", $1 }' >"$WORK/long.txt"

# The names in a folder that are not hidden and not one of `allowed`.
visible_others() {
    local dir=$1 name
    shift
    for name in $(ls "$dir"); do
        local ok=
        for allowed in "$@"; do [ "$name" = "$allowed" ] && ok=1; done
        [ -n "$ok" ] || echo "$name"
    done
}

check_nothing_visible() {
    local moment=$1 extra pdf
    extra=$(visible_others "$EXE_DIR" pagepair Pagepair.txt Pagepair.cfg)
    [ -z "$extra" ] || fail "$moment: left beside the executable: $extra"
    for pdf in "$WORK"/*.pdf; do
        [ -e "$pdf" ] || continue
        pdfinfo "$pdf" >/dev/null 2>&1 || fail "$moment: $(basename "$pdf") is not a whole PDF"
    done
    extra=$(visible_others "$WORK" long.txt $(cd "$WORK" && ls -- *.pdf 2>/dev/null))
    [ -z "$extra" ] || fail "$moment: left in the current folder: $extra"
    if [ -f "$EXE_DIR/Pagepair.cfg" ]; then
        [ "$(wc -l <"$EXE_DIR/Pagepair.cfg")" = 3 ] || fail "$moment: the settings file is not whole"
    fi
}

kill_now() {
    kill -KILL "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
}

# Before the set-up dialog: the start-up itself.
for delay in 0 0.02 0.05 0.1 0.2; do
    start_app long.txt
    sleep "$delay"
    kill_now
    check_nothing_visible "killed ${delay} s after the start"
done

# After the set-up dialog's OK, while the first save and the first sheets are under way.
# The first save creates the settings file: it is removed before every other run.
n=0
saved=0
for delay in 0 0 0.01 0.02 0.03 0.05 0.08 0.12 0.2 0.3 0.5 0.8 1.2; do
    n=$((n + 1))
    ((n % 2)) && rm -f "$EXE_DIR/Pagepair.cfg"
    start_app long.txt
    id=$(wait_window "Print Setup - .+")
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
    xdotool key --clearmodifiers Return
    sleep "$delay"
    kill_now
    check_nothing_visible "killed ${delay} s after the set-up OK"
    [ -f "$EXE_DIR/Pagepair.cfg" ] && saved=$((saved + 1))
done
# The moments reached the save and the sheets: some runs saved the settings, and a job killed
# while writing leaves its hidden temporary (a later job there removes it once it is old).
[ "$saved" -gt 0 ] || fail "no run got as far as saving the settings"
parts=$(find "$WORK" -maxdepth 1 -name '.pagepair-*.pdf.part' | wc -l)
[ "$parts" -gt 0 ] || fail "no run was killed while a sheet was written"
echo "settings saved before $saved of the kills; $parts jobs killed while writing"

# A hidden temporary of a save two hours old is removed by the next start; a fresh one, which
# may be a save in progress, stays.
printf 'partial' >"$EXE_DIR/.Pagepair.cfg.OLD123"
printf 'partial' >"$EXE_DIR/.Pagepair.cfg.NEW123"
touch -d '2 hours ago' "$EXE_DIR/.Pagepair.cfg.OLD123"
start_app
main=$(wait_window 'Pagepair\+')
[ ! -e "$EXE_DIR/.Pagepair.cfg.OLD123" ] || fail "the old temporary was not removed"
[ -e "$EXE_DIR/.Pagepair.cfg.NEW123" ] || fail "the fresh temporary was removed"
press "$main" alt+c
wait_exit 20
echo "PASS"

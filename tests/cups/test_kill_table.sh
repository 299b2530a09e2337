#!/usr/bin/env bash
# A signal in the middle of a long job: a two-up job to PDF (bound, and a job for each
# sheet), a listing to PDF, and a two-up job to a CUPS queue. After TERM, INT or HUP the
# program ends with status 1, its temporaries removed and its CUPS job cancelled; after KILL
# only a hidden temporary may remain. Either way every file under a final name is a whole
# PDF, and no broken job reaches the backend.
PP_TEST_TIMEOUT=500
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_set_default pp-a

lines=2000000
seq 1 "$lines" | awk '{ printf "line %03d of the text\r\n", $1 }' >"$PP_DIR/long.txt"

temporaries() { find "$1" -maxdepth 1 -name '.pagepair-*.part' | wc -l; }
finals() { find "$1" -maxdepth 1 -name '*.pdf' ! -name '.*'; }
whole_pdfs() {
    local f
    for f in $(finals "$1"); do pdfinfo "$f" >/dev/null 2>&1 || { echo "broken: $f"; return 1; }; done
}
has_temporary() { [ "$(temporaries "$1")" -gt 0 ]; }
has_finals() { [ "$(finals "$1" | wc -l)" -ge "$2" ]; }
has_job() { [ -n "$(lpstat -o pp-a)" ]; }

# start MODE OUT: starts the job of that mode with OUT as the current folder, answers the
# dialogs, and returns once the job is well under way.
start() {
    local mode=$1 out=$2 exe id main
    exe=$(pp_new_exe)
    local args=("$PP_DIR/long.txt")
    [ "$mode" = listing-pdf ] && args=()
    (cd "$out" && exec "$exe" "${args[@]}") >>"$PP_DIR/program.log" 2>&1 &
    PP_PROGRAM_PID=$!
    case $mode in
    twoup-pdf | each-pdf)
        id=$(pp_window "Print Setup - long.txt") || return 1
        # "Print to PDF" is the last printer of the list.
        pp_keys "$id" alt+p End
        [ "$mode" = each-pdf ] && pp_keys "$id" alt+j
        pp_keys "$id" Return
        ;;
    twoup-cups)
        id=$(pp_window "Print Setup - long.txt") || return 1
        pp_keys "$id" Return
        ;;
    listing-pdf)
        main=$(pp_window "Pagepair+") || return 1
        pp_open_file "$main" "$PP_DIR/long.txt" || return 1
        # "Print 2 Pages on 1" off.
        pp_click "$main" 270 73 || return 1
        sleep 0.5
        pp_keys "$main" alt+p
        id=$(pp_window Print) || return 1
        pp_keys "$id" alt+p End
        pp_keys "$id" Return
        ;;
    esac
    case $mode in
    each-pdf) pp_wait 60 has_finals "$out" 3 ;;
    twoup-cups) pp_wait 60 has_job && sleep 0.5 ;;
    *) pp_wait 60 has_temporary "$out" && sleep 0.3 ;;
    esac
}

while read -r mode signal; do
    out=$(mktemp -d "$PP_DIR/out.XXXXXX")
    before=$(pp_count_files pp-a)
    if ! start "$mode" "$out"; then
        pp_fail "$mode: the job did not get under way"
        kill -KILL "$PP_PROGRAM_PID" 2>/dev/null
        pp_wait_program 10
        continue
    fi
    pp_check "$mode, $signal: the program is still printing" pp_program_running
    kill -"$signal" "$PP_PROGRAM_PID"
    pp_wait_program 30
    want=1
    [ "$signal" = KILL ] && want=137
    pp_check "$mode, $signal: exit status $want (was: $PP_EXIT)" [ "$PP_EXIT" = "$want" ]
    pp_check "$mode, $signal: every file under a final name is a whole PDF" whole_pdfs "$out"
    if [ "$signal" = KILL ]; then
        pp_check "$mode, $signal: whatever else is left is hidden" \
            [ -z "$(find "$out" -maxdepth 1 -type f ! -name '.*' ! -name '*.pdf')" ]
    else
        pp_check "$mode, $signal: no temporary is left" [ "$(temporaries "$out")" = 0 ]
    fi
    if [ "$mode" = twoup-cups ]; then
        # A job killed midway never ends its document: the server holds it, unprinted.
        [ "$signal" = KILL ] && cancel -a pp-a 2>/dev/null
        pp_check "$mode, $signal: no job is left on the server" pp_wait_idle 30
        pp_check "$mode, $signal: the unfinished job never reached the backend" \
            [ "$(pp_count_files pp-a)" = "$before" ]
    fi
    [ "$mode" = each-pdf ] && pp_check "$mode, $signal: the sheets before the signal are there" has_finals "$out" 3
done <<'CASES'
twoup-pdf TERM
twoup-pdf INT
twoup-pdf KILL
each-pdf TERM
each-pdf HUP
each-pdf KILL
listing-pdf TERM
listing-pdf KILL
twoup-cups TERM
twoup-cups INT
twoup-cups KILL
CASES

pp_finish

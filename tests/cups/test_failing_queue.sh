#!/usr/bin/env bash
# A queue that rejects jobs, one that is stopped, and one that refuses this user: each time
# the program shows the printer's error in its error box, keeps running, nothing hangs and
# nothing is queued; the next job, on a working queue, prints.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_add_queue pp-rejecting
pp_add_queue pp-stopped
pp_add_queue pp-refusing
pp_set_default pp-a
cupsreject -r "paper jam" pp-rejecting
cupsdisable -r "out of toner" pp-stopped
# Asked about itself, this queue looks ready; only the job is turned away.
lpadmin -p pp-refusing -u deny:root

pp_make_text "$PP_DIR/text.txt" 40
exe=$(pp_new_exe)
pp_start_program "$exe"
main=$(pp_window "Pagepair+")

# print_on QUEUE: Open, Print, the queue picked in the print dialog, OK.
print_on() {
    pp_open_file "$main" "$PP_DIR/text.txt" || return 1
    pp_keys "$main" alt+p
    local id
    id=$(pp_window Print) || return 1
    pp_keys "$id" alt+p
    pp_type "$id" "$1"
    pp_keys "$id" Return
    pp_wait 10 pp_window_closed Print
}

while read -r queue expected; do
    pp_check "printing on $queue is started" print_on "$queue"
    text=$(pp_error_box 20 | head -n 1) || text=
    echo "error box on $queue: $text"
    pp_check "the error box names the printer's error" [ "$text" = "$expected" ]
    pp_check "the program keeps running" pp_program_running
    pp_check "the main window is still there" pp_has_window "Pagepair+" 5
    pp_check "nothing is queued on $queue" [ -z "$(lpstat -o "$queue")" ]
    pp_check "nothing was printed on $queue" [ -z "$(pp_completed "$queue")$(pp_job_files "$queue")" ]
done <<'CASES'
pp-rejecting Printer "pp-rejecting" is not accepting jobs.
pp-stopped Printer "pp-stopped" is stopped.
pp-refusing Printer error: "pp-refusing" did not take the job: Not allowed to print.
CASES

pp_check "printing on the working queue is started" print_on pp-a
pp_check "its job reaches the spooler" pp_wait 30 pp_count_is pp-a 1
pp_check "no error box" pp_no_window pagepair 2
f=$(pp_job_files pp-a | head -n 1)
pp_check "the job is one two-up sheet of the whole file" diff <(pp_line_numbers "${f:-/nonexistent}") <(seq 1 40)
# The refused hand-over came after the sheet was counted; the sheets before never started.
pp_check "its footer counts on from the refused sheet" grep -Eq "^ *Page 2 .* text\.txt *\$" <(pp_text "${f:-/nonexistent}")

pp_keys "$main" alt+c
pp_wait_program 20
pp_check "Close ends the program with status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]
pp_finish

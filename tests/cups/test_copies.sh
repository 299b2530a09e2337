#!/usr/bin/env bash
# Copies set in the print dialog reach the command's job: the queue is asked for two copies
# of the one job that binds both sheets (the spooler makes them, nothing is drawn twice).
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_set_default pp-a

# 160 lines: two sheets, the second one short.
pp_make_text "$PP_DIR/two.txt" 160
exe=$(pp_new_exe)
pp_start_program "$exe"
main=$(pp_window "Pagepair+")
pp_check "the file is opened" pp_open_file "$main" "$PP_DIR/two.txt"
pp_keys "$main" alt+p
id=$(pp_window Print)
pp_keys "$id" alt+c ctrl+a
pp_type "$id" 2
pp_keys "$id" Return
pp_check "the print dialog is answered OK" pp_wait 10 pp_window_closed Print

pp_check "the job reaches the spooler while the program runs" pp_wait 30 pp_count_is pp-a 1
pp_check "no job is left waiting" pp_wait_idle 30
mapfile -t jobs < <(pp_completed pp-a)
pp_check "one job completed (${jobs[*]:-none})" [ "${#jobs[@]}" -eq 1 ]
id=$(pp_job_id "${jobs[0]:-pp-a-0}")
f=$PP_JOBS/pp-a/job-$id.pdf
pp_check "the job asks for 2 copies (was: $(pp_job_arg pp-a copies "$id"))" \
    [ "$(pp_job_arg pp-a copies "$id")" = 2 ]
pp_check "each sheet is drawn once (was: $(pp_pages "$f") pages)" [ "$(pp_pages "$f")" = 2 ]
for k in 1 2; do
    pp_check "sheet $k carries its footer" \
        grep -Eq "^ *Page $k .* two\.txt *\$" <(pdftotext -f $k -l $k -layout "$f" -)
done

pp_keys "$main" alt+c
pp_wait_program 20
pp_check "Close ends the program with status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]
pp_finish
